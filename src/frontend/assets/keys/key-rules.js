// Keyboard rules, DOM-free: the hotkey table and its stored form, the combination text of a
// key event, the fixed keys and the Escape chain.

export const HOTKEY_STORAGE_KEY = 'quillbeat-hotkey-settings-v1';

export const HOTKEY_ACTIONS = [
  { action: 'togglePlay', label: '播放 / 暂停', category: '播放', local: 'Space', global: 'Ctrl+Alt+Space' },
  { action: 'prevTrack', label: '上一首', category: '播放', local: 'ArrowLeft', global: 'Ctrl+Alt+ArrowLeft' },
  { action: 'nextTrack', label: '下一首', category: '播放', local: 'ArrowRight', global: 'Ctrl+Alt+ArrowRight' },
  { action: 'volumeUp', label: '音量增加', category: '音量', local: 'ArrowUp', global: 'Ctrl+Alt+ArrowUp' },
  { action: 'volumeDown', label: '音量降低', category: '音量', local: 'ArrowDown', global: 'Ctrl+Alt+ArrowDown' },
  { action: 'toggleFullscreen', label: '全屏', category: '窗口', local: 'KeyF', global: 'Ctrl+Alt+KeyF' },
  { action: 'toggleDesktopLyrics', label: '桌面歌词', category: '歌词', local: 'Alt+KeyL', global: 'Ctrl+Alt+KeyL' },
];

const MODIFIER_CODES = /^(Control|Alt|Shift|Meta|OS)(Left|Right)?$/;
const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta', 'OS']);

/** "Ctrl+Alt+KeyL"; the empty text for a lone modifier. */
export function comboOf(event) {
  const key = String(event.key ?? '');
  let code = String(event.code ?? '');
  if (MODIFIER_KEYS.has(key) || MODIFIER_CODES.test(code)) return '';
  if (!code) {
    if (key.length !== 1) return '';
    code = `Key${key.toUpperCase()}`;
  }
  const parts = [];
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  if (event.metaKey) parts.push('Meta');
  parts.push(code);
  return parts.join('+');
}

export function defaultHotkeys() {
  const local = {};
  const global = {};
  for (const row of HOTKEY_ACTIONS) {
    local[row.action] = row.local;
    global[row.action] = row.global;
  }
  return { local, global };
}

/** The stored table merged over the defaults; unknown actions and non-text values are dropped. */
export function readHotkeys(storage) {
  const table = defaultHotkeys();
  let stored = null;
  try {
    stored = JSON.parse(storage.getItem(HOTKEY_STORAGE_KEY) || 'null');
  } catch {
    stored = null;
  }
  if (!stored || typeof stored !== 'object') return table;
  for (const scope of ['local', 'global']) {
    const values = stored[scope];
    if (!values || typeof values !== 'object') continue;
    for (const action of Object.keys(table[scope])) {
      if (typeof values[action] === 'string') table[scope][action] = values[action];
    }
  }
  return table;
}

/** Default local combinations that the user gave to another combination. */
export function movedDefaultCombos(hotkeys) {
  const moved = new Set();
  for (const row of HOTKEY_ACTIONS) {
    if (hotkeys.local[row.action] !== row.local) moved.add(row.local);
  }
  return moved;
}

// Fixed keys by code: what they do and whether immersive mode stops them.
const FIXED_KEYS = {
  Space: { effect: 'togglePlay' },
  Home: { effect: 'goHome' },
  ArrowUp: { effect: 'volumeUp' },
  ArrowDown: { effect: 'volumeDown' },
  ArrowRight: { effect: 'nextTrack' },
  ArrowLeft: { effect: 'prevTrack' },
  Escape: { effect: 'escape' },
  KeyL: { effect: 'toggleLyrics', notImmersive: true },
  KeyP: { effect: 'openSettings', notImmersive: true },
  KeyI: { effect: 'toggleImmersive' },
  KeyF: { effect: 'toggleFullscreen' },
  // The desktop's player-mode switch; the free camera flies with D.
  KeyD: { effect: 'togglePlayerMode', notFreeCamera: true },
};

/**
 * The fixed key's effect for an event, or null.
 * @param {object} event    {code, key, ctrlKey, altKey, shiftKey, metaKey}
 * @param {object} context  {typing, immersive, freeCamera, moved: Set of combos}
 */
export function fixedKeyEffect(event, context) {
  if (context.typing) return null;
  if (event.ctrlKey || event.altKey || event.metaKey) return null;
  const rule = FIXED_KEYS[event.code];
  if (!rule) return null;
  if (context.moved?.has(comboOf(event))) return null;
  if (rule.notImmersive && context.immersive) return null;
  if ((rule.effect === 'togglePlay' || rule.notFreeCamera) && context.freeCamera) return null;
  return rule.effect;
}

/** Whether the focus is somewhere keys type into. */
export function isTypingTarget(el) {
  if (!el || el.nodeType !== 1) return false;
  const tag = String(el.tagName).toUpperCase();
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') return true;
  return Boolean(el.isContentEditable);
}

// The Escape chain, first that applies; the last step closes the remaining sheets together.
export const ESCAPE_CHAIN = [
  'immersive', 'fullscreen', 'localBeatRunning', 'localBeat', 'lyricEditor', 'trackDetail', 'miniQueue', 'shelfContent',
];

export function escapeStep(open) {
  for (const step of ESCAPE_CHAIN) if (open[step]) return step;
  return 'sheets';
}

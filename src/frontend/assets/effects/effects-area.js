// The effects area of the page: the effects panel over the stage system, its actions and its test snapshot.
import { registerActions, runAction } from '../core/actions.js';
import { onBootPhase } from '../core/boot-phases.js';
import { quillbeatEventOptions } from '../core/lifecycle.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { showToast } from '../core/toast.js';
import { setSettingsVisible } from '../ui/shell-actions.js';
import { whenStage } from '../stage/stage-area.js';
import { DEFAULT_VISUAL_SETTINGS } from '../stage/visual-settings.mjs';
import { PRESET_LIST } from '../stage/presets/index.mjs';
import { lazyAreas } from '../core/lazy-area.js';

let panel = null;
let closingTimer = 0;

function isOpen() { return !!document.getElementById('fx-panel')?.classList.contains('show'); }

export function openEffectsPanel(show) {
  const el = document.getElementById('fx-panel');
  if (!el) return;
  // Immersive mode keeps the stage clear; asking for the sheet there does nothing.
  if (show && document.body.classList.contains('immersive-mode')) return;
  clearTimeout(closingTimer);
  if (show) {
    el.classList.remove('show', 'closing');
    panel?.build();
    panel?.sync();
    setSettingsVisible(true);
    return;
  }
  setSettingsVisible(false);
  el.classList.add('closing');
  closingTimer = setTimeout(() => el.classList.remove('closing'), 280);
}

export function toggleEffectsPanel() { openEffectsPanel(!isOpen()); }

// The floating button's press keeps the sheet from closing itself (an outside click on the phone)
// for a moment and keeps the button itself peeking meanwhile.
const FAB_PRESS_MS = 900;
let protectTimer = 0;
export function protectPanel(ms = 760) {
  clearTimeout(protectTimer);
  document.body.classList.add('fx-fab-pressed');
  protectTimer = setTimeout(() => document.body.classList.remove('fx-fab-pressed'), ms);
}

function openFxPanelFromFab() {
  if (isOpen()) {
    openEffectsPanel(false);
    return;
  }
  protectPanel(FAB_PRESS_MS);
  openEffectsPanel(true);
}

// Hand gestures load on first use: a camera mode goes through their action, and turning the
// camera off needs no load while they are not in.
function setCameraMode(mode) {
  if (mode === 'off' && !lazyAreas().get('gestures')?.loaded) return undefined;
  return runAction('setCameraMode', mode);
}

// The panel works on the stage system, so it is built with the stage (its module loads then).
onBootPhase('interface', () => whenStage(async (system) => {
  const { createEffectsPanel } = await import('./effects-panel.js');
  panel = createEffectsPanel({ document, window, system, settings: system.settings, storage: localStorage,
    toast: showToast, setCameraMode });
  panel.build();
  panel.sync();
  registerTestSnapshot('effects', () => ({ ...panel.snapshot(), stage: system.effects?.snapshot() ?? null }));
  // AI depth turns itself off where its model cannot be loaded.
  document.addEventListener('quillbeat:ai-depth', () => panel?.sync(), quillbeatEventOptions({}));
}));

onBootPhase('binding', () => {
  document.getElementById('fx-fab')?.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    protectPanel(FAB_PRESS_MS);
    document.body.classList.add('fx-fab-peek');
  }, quillbeatEventOptions());
});

const withPanel = (fn) => (...args) => (panel ? fn(panel, ...args) : undefined);

registerActions('none', {
  openSettingsPanel: toggleEffectsPanel,
  openFxPanelFromFab,
  closeSettingsPanel: () => { openEffectsPanel(false); document.getElementById('fullscreen-diy-btn')?.focus(); },
  resetFx: withPanel((p) => p.resetFx()),
  setLyricColorAuto: withPanel((p) => p.lyric.colorAuto()),
  setLyricHighlightAuto: withPanel((p) => p.lyric.highlightAuto()),
  resetUiAccentColor: withPanel((p) => p.resetColor('uiAccentColor', DEFAULT_VISUAL_SETTINGS.uiAccentColor)),
  resetHomeAccentColor: withPanel((p) => p.resetColor('homeAccentColor', '#00f5d4')),
  resetHomeIconColor: withPanel((p) => p.resetColor('homeIconColor', '#f4d28a')),
  resetVisualIconColor: withPanel((p) => p.resetColor('visualIconColor', '#7fd8ff')),
  resetShelfAccentColor: withPanel((p) => p.resetColor('shelfAccentColor', DEFAULT_VISUAL_SETTINGS.shelfAccentColor)),
  createUserFxArchive: withPanel((p) => p.archives.create()),
  cancelUserFxArchiveRename: withPanel((p) => p.archives.cancelRename()),
  importUserFxArchiveFromDialog: withPanel((p) => p.archives.importFromDialog()),
});

// The presets' sub-panels name their own actions (the strobe's background switch).
registerActions('none', Object.fromEntries(PRESET_LIST.flatMap((preset) => Object.keys(preset.panel?.actions ?? {}))
  .map((name) => [name, withPanel((p) => p.presetAction(name))])));

registerActions('value', {
  toggleFx: withPanel((p, field) => p.toggleFx(field)),
  setLyricFont: withPanel((p, key) => p.lyric.font(key)),
});

registerActions('index', {
  setLyricColorPreset: withPanel((p, i) => p.lyric.colorPreset(i)),
  saveUserFxArchive: withPanel((p, i) => p.archives.save(i)),
  applyUserFxArchive: withPanel((p, i) => p.archives.apply(i)),
  renameUserFxArchive: withPanel((p, i) => p.archives.rename(i)),
  commitUserFxArchiveRename: withPanel((p, i) => p.archives.commitRename(i)),
  exportUserFxArchive: withPanel((p, i) => p.archives.exportFile(i)),
  removeUserFxArchive: withPanel((p, i) => p.archives.remove(i)),
});

registerActions('event', {
  toggleLyricGlowLink: withPanel((p, e) => p.lyric.toggleGlowLink(e)),
  handleLyricGlowRowClick: withPanel((p, e) => p.lyric.glowRowClick(e)),
});

registerActions('keydown', {
  handleUserFxArchiveRenameKey: withPanel((p, e, el) => p.archives.renameKey(e, el)),
});

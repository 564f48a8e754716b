// Rules of the self-hiding player bar, the corner buttons and the idle cursor, on plain
// rectangles ({left, top, right, bottom}) and pointer positions: no DOM here.

export const CURSOR_IDLE_MS = 2500;
export const CURSOR_IDLE_IMMERSIVE_MS = 5000;
export const HANDLE_HIGHLIGHT_MS = 2000;

export const STORAGE_KEYS = Object.freeze({
  controlsAutoHide: 'quillbeat-controls-auto-hide-v1',
  capsuleAutoHide: 'quillbeat-user-capsule-auto-hide-v1',
  fxFabAutoHide: 'quillbeat-fx-fab-auto-hide-v1',
});

/** A rectangle grown by the given margins; null stays null (an element without a size). */
export function widen(rect, { left = 0, top = 0, right = 0, bottom = 0 }) {
  if (!rect) return null;
  return { left: rect.left - left, top: rect.top - top, right: rect.right + right, bottom: rect.bottom + bottom };
}

export function contains(rect, x, y) {
  return Boolean(rect) && x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
}

/** A DOM rectangle with no size counts as absent. */
export function sized(rect) {
  return rect && rect.right - rect.left > 0 && rect.bottom - rect.top > 0 ? rect : null;
}

/**
 * What a pointer move near the bar does. `rects` holds handle, bar, miniQueue (only while the
 * pop-over is open) and fx (the settings sheet and its round button, DIY mode only).
 * Answers { kind: 'show', hold, handle } | { kind: 'softHide', delay } | { kind: 'reveal' }.
 */
export function barPointerVerdict({ x, y, autoHide, diyMode = false, rects = {} }) {
  if (!autoHide) return { kind: 'reveal' };
  if (diyMode && (rects.fx ?? []).some((r) => contains(widen(sized(r), { left: 18, top: 18, right: 18, bottom: 18 }), x, y))) {
    return { kind: 'softHide', delay: 80 };
  }
  const nearHandle = contains(widen(sized(rects.handle), { left: 18, right: 18, top: 12, bottom: 14 }), x, y);
  const nearBar = contains(widen(sized(rects.bar), { left: 18, right: 18, top: 18, bottom: 14 }), x, y);
  const nearQueue = contains(widen(sized(rects.miniQueue), { left: 16, right: 16, top: 16, bottom: 16 }), x, y);
  if (nearHandle) return { kind: 'show', hold: 900, handle: true };
  if (nearBar || nearQueue) return { kind: 'show', hold: 520, handle: false };
  return { kind: 'softHide', delay: 70 };
}

/** The account capsule peeks while the pointer is in the window's top-right corner. */
export function capsuleCornerHit(x, y, width) {
  return x >= width - 112 && y <= 126;
}

/** The settings button's corner zone at the bottom right. */
export function fxFabCornerHit(x, y, width, height) {
  return x >= width - 126 && y >= height - 158;
}

/**
 * The settings button's peek on a pointer move: { peek, armed }. `sheetOpen` covers the sheet
 * peeking or showing and the button's press protection.
 */
export function fxFabPeek({ enabled, diyMode, immersive, armed, sheetOpen, inCorner }) {
  if (!enabled || !diyMode || immersive) return { peek: false, armed: true };
  if (!inCorner) return { peek: sheetOpen, armed: true };
  return { peek: sheetOpen || armed, armed };
}

export function cursorIdleMs(immersive) {
  return immersive ? CURSOR_IDLE_IMMERSIVE_MS : CURSOR_IDLE_MS;
}

/** Stored 1/0 flags; anything unreadable is off. */
export function readFlag(storage, key) {
  try {
    return storage?.getItem(key) === '1';
  } catch {
    return false;
  }
}

export function writeFlag(storage, key, on) {
  try {
    storage?.setItem(key, on ? '1' : '0');
  } catch {
    // a full or blocked storage keeps the flag for this page only
  }
}

/** Texts of the two corner buttons' hide toggles. */
export function capsuleHideButton(on) {
  return on ? { text: '‹', title: '取消自动隐藏账号胶囊' } : { text: '›', title: '自动隐藏账号胶囊' };
}

export function fxFabHideButton(on) {
  return on ? { text: '›', title: '取消自动隐藏视觉控制台' } : { text: '‹', title: '自动隐藏视觉控制台' };
}

export function immersiveButton(on) {
  return on ? { label: '退出全沉浸式', pressed: 'true' } : { label: '全沉浸式', pressed: 'false' };
}

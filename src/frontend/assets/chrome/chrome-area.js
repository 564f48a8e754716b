// The self-hiding player bar, the corner buttons' auto-hide, the idle cursor and immersive
// mode. Other areas take part through `registerImmersiveParticipant` (the shelf's mode and pin,
// the 3D lyrics) and `lockControlsUntil` (the shelf keeps the bar away while it is in use).

import { hasActionHandler, registerActions, runAction } from '../core/actions.js';
import { onBootPhase } from '../core/boot-phases.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { closeGsapModal } from '../ui/modal.js';
import { isDiyMode } from '../ui/player-mode.js';
import { setSettingsVisible } from '../ui/shell-actions.js';
import { showToast } from '../core/toast.js';
import { player } from '../player/index.js';
import {
  HANDLE_HIGHLIGHT_MS, STORAGE_KEYS, barPointerVerdict, capsuleCornerHit, capsuleHideButton, cursorIdleMs,
  fxFabCornerHit, fxFabHideButton, fxFabPeek, immersiveButton, readFlag, writeFlag,
} from './chrome-rules.mjs';

const $ = (id) => document.getElementById(id);
const body = () => document.body;
const storage = () => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

const state = {
  autoHide: false,
  capsuleAutoHide: false,
  fxFabAutoHide: false,
  fxFabArmed: true,
  pointerOver: false,
  lockUntil: 0,
  immersive: false,
  saved: null,
  hideTimer: 0,
  handleTimer: 0,
  cursorTimer: 0,
  immersiveTimer: 0,
  lastPointer: null,
};

const participants = new Set();
const barLocks = new Set();

/**
 * A part of the page that immersive mode clears and restores: `save()` answers what to
 * restore, `enter()` clears it for the mode, `restore(saved)` puts it back.
 */
export function registerImmersiveParticipant(participant) {
  participants.add(participant);
  return () => participants.delete(participant);
}

/** `locked()` true keeps the bar hidden (the shelf's pinned panel or open content). */
export function registerBarLock(locked) {
  barLocks.add(locked);
  return () => barLocks.delete(locked);
}

export function lockControlsUntil(time) {
  state.lockUntil = Math.max(state.lockUntil, time);
}

export const isImmersive = () => state.immersive;

const miniQueueOpen = () => $('mini-queue-popover')?.classList.contains('show') ?? false;
const closeMiniQueue = () => $('mini-queue-popover')?.classList.remove('show');

function barLocked() {
  if (performance.now() < state.lockUntil) return true;
  for (const locked of barLocks) {
    try {
      if (locked()) return true;
    } catch {
      // a participant that fails does not lock the bar
    }
  }
  return false;
}

function syncBarClasses() {
  const bar = $('bottom-bar');
  const shown = Boolean(bar?.classList.contains('visible') && !bar.classList.contains('soft-hidden'));
  body().classList.toggle('controls-visible', shown);
  $('bottom-handle')?.classList.toggle('active', shown);
}

function highlightHandle(ms) {
  clearTimeout(state.handleTimer);
  body().classList.add('controls-handle-awake');
  state.handleTimer = setTimeout(() => body().classList.remove('controls-handle-awake'), ms);
}

// A faded bar takes no pointer events, so a pointer resting on it is known by position too.
function pointerOverBar() {
  if (state.pointerOver) return true;
  const p = state.lastPointer;
  const bar = $('bottom-bar');
  if (!p || !bar) return false;
  const r = bar.getBoundingClientRect();
  return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}

function cancelHide() {
  clearTimeout(state.hideTimer);
  state.hideTimer = 0;
}

export function softHidePlayerBar(delay = 480) {
  cancelHide();
  if (!state.autoHide) return;
  state.hideTimer = setTimeout(() => {
    state.hideTimer = 0;
    const bar = $('bottom-bar');
    if (!state.autoHide || pointerOverBar() || miniQueueOpen() || !bar?.classList.contains('visible')) return;
    bar.classList.add('soft-hidden');
    syncBarClasses();
  }, delay);
}

export function showPlayerBar(hold = 520) {
  const bar = $('bottom-bar');
  if (!bar || body().classList.contains('home-controls-locked') || barLocked()) return;
  bar.classList.add('visible');
  bar.classList.remove('soft-hidden');
  highlightHandle(HANDLE_HIGHLIGHT_MS);
  syncBarClasses();
  if (state.autoHide) softHidePlayerBar(hold);
  else cancelHide();
}

export function lockPlayerBar(ms = 900) {
  const bar = $('bottom-bar');
  bar?.classList.remove('visible', 'soft-hidden');
  clearTimeout(state.handleTimer);
  body().classList.remove('controls-handle-awake');
  closeMiniQueue();
  state.pointerOver = false;
  cancelHide();
  lockControlsUntil(performance.now() + ms);
  syncBarClasses();
}

const rectOf = (el) => {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
};

function onBarPointer(x, y) {
  const bar = $('bottom-bar');
  if (!bar?.classList.contains('visible') || barLocked() || body().classList.contains('home-controls-locked')) return;
  const fxPanel = $('fx-panel');
  const fxOpen = fxPanel && (fxPanel.classList.contains('peek') || fxPanel.classList.contains('show'));
  const verdict = barPointerVerdict({
    x,
    y,
    autoHide: state.autoHide,
    diyMode: isDiyMode(),
    rects: {
      handle: rectOf($('bottom-handle')),
      bar: rectOf(bar),
      miniQueue: miniQueueOpen() ? rectOf($('mini-queue-popover')) : null,
      fx: [fxOpen ? rectOf(fxPanel) : null, rectOf($('fx-fab'))],
    },
  });
  if (verdict.kind === 'reveal') {
    bar.classList.remove('soft-hidden');
    syncBarClasses();
  } else if (verdict.kind === 'show') {
    if (verdict.handle) highlightHandle(HANDLE_HIGHLIGHT_MS);
    showPlayerBar(verdict.hold);
  } else if (!pointerOverBar()) {
    softHidePlayerBar(verdict.delay);
  }
}

function onCornerPointer(x, y) {
  const b = body();
  const capsulePeek = state.capsuleAutoHide && !state.immersive && !b.classList.contains('mobile-account-hold')
    && capsuleCornerHit(x, y, window.innerWidth);
  if (!state.capsuleAutoHide || state.immersive) b.classList.remove('user-capsule-peek');
  else if (!b.classList.contains('mobile-account-hold')) b.classList.toggle('user-capsule-peek', capsulePeek);

  const fxPanel = $('fx-panel');
  const sheetOpen = Boolean(fxPanel && (fxPanel.classList.contains('peek') || fxPanel.classList.contains('show')))
    || b.classList.contains('fx-fab-pressed');
  const verdict = fxFabPeek({
    enabled: state.fxFabAutoHide,
    diyMode: isDiyMode(),
    immersive: state.immersive,
    armed: state.fxFabArmed,
    sheetOpen,
    inCorner: fxFabCornerHit(x, y, window.innerWidth, window.innerHeight),
  });
  state.fxFabArmed = verdict.armed;
  b.classList.toggle('fx-fab-peek', verdict.peek);
}

// ---- cursor ----

function restartCursorTimer() {
  clearTimeout(state.cursorTimer);
  body().classList.remove('cursor-hidden');
  state.cursorTimer = setTimeout(() => {
    if (document.visibilityState !== 'hidden') body().classList.add('cursor-hidden');
  }, cursorIdleMs(state.immersive));
}

// ---- buttons ----

function updateButtons() {
  const hideBtn = $('controls-hide-btn');
  hideBtn?.classList.toggle('active', state.autoHide);
  hideBtn?.setAttribute('aria-pressed', String(state.autoHide));

  const immersiveBtn = $('immersive-btn');
  if (immersiveBtn) {
    const look = immersiveButton(state.immersive);
    immersiveBtn.classList.toggle('active', state.immersive);
    immersiveBtn.setAttribute('aria-pressed', look.pressed);
    immersiveBtn.title = look.label;
    immersiveBtn.setAttribute('aria-label', look.label);
  }

  applyHideButton($('user-capsule-hide-btn'), state.capsuleAutoHide, capsuleHideButton(state.capsuleAutoHide));
  body().classList.toggle('user-capsule-auto-hide', state.capsuleAutoHide);
  applyHideButton($('fx-fab-hide-btn'), state.fxFabAutoHide, fxFabHideButton(state.fxFabAutoHide));
  body().classList.toggle('fx-fab-auto-hide', state.fxFabAutoHide);
}

function applyHideButton(button, on, look) {
  if (!button) return;
  button.classList.toggle('on', on);
  button.textContent = look.text;
  button.title = look.title;
  button.setAttribute('aria-label', look.title);
}

export function toggleControlsAutoHide() {
  state.autoHide = !state.autoHide;
  writeFlag(storage(), STORAGE_KEYS.controlsAutoHide, state.autoHide);
  updateButtons();
  $('bottom-bar')?.classList.remove('soft-hidden');
  syncBarClasses();
  if (state.autoHide) {
    softHidePlayerBar(520);
    showToast('控制条自动隐藏已开启');
  } else {
    cancelHide();
    showToast('控制条保持显示');
  }
}

function toggleUserCapsuleAutoHide() {
  state.capsuleAutoHide = !state.capsuleAutoHide;
  writeFlag(storage(), STORAGE_KEYS.capsuleAutoHide, state.capsuleAutoHide);
  if (!state.capsuleAutoHide) body().classList.remove('user-capsule-peek');
  updateButtons();
  showToast(state.capsuleAutoHide ? '账号胶囊已自动隐藏' : '账号胶囊已固定显示');
}

function toggleFxFabAutoHide() {
  state.fxFabAutoHide = !state.fxFabAutoHide;
  writeFlag(storage(), STORAGE_KEYS.fxFabAutoHide, state.fxFabAutoHide);
  body().classList.remove('fx-fab-peek');
  // On: hidden until the pointer has left the corner once.
  state.fxFabArmed = !state.fxFabAutoHide;
  updateButtons();
  showToast(state.fxFabAutoHide ? '视觉控制台按钮已自动隐藏' : '视觉控制台按钮已固定显示');
}

// ---- immersive mode ----

// Each dialog closes through its own area's action (which also ends its work: QR polling, a crop),
// or, where none is registered, through the modal animation alone.
const IMMERSIVE_DIALOGS = [['login-modal', 'closeLoginModal'], ['user-modal', 'closeUserModal'],
  ['collect-modal', 'closeCollectModal'], ['cover-crop-modal', 'closeCoverCropModal'],
  ['custom-lyric-modal', 'closeCustomLyricModal'], ['track-detail-modal', 'closeTrackDetailModal']];
const IMMERSIVE_PEEKERS = ['search-area', 'fx-panel', 'trial-banner', 'ai-depth-chip', 'beat-chip'];

function closeDialog(id, action) {
  const mask = $(id);
  if (!mask?.classList.contains('show')) return;
  if (hasActionHandler(action)) runAction(action);
  else closeGsapModal(mask);
}

// The local beat dialog marks its panel while an analysis runs; that one stays open.
const localAnalysisRunning = () => Boolean($('local-beat-modal')?.querySelector('.modal.analyzing'));

function clearStageForImmersive() {
  closeMiniQueue();
  if ($('fx-panel')?.classList.contains('show')) setSettingsVisible(false);
  for (const [id, action] of IMMERSIVE_DIALOGS) closeDialog(id, action);
  if (!localAnalysisRunning()) closeDialog('local-beat-modal', 'closeLocalBeatModal');
  for (const id of IMMERSIVE_PEEKERS) $(id)?.classList.remove('peek', 'show', 'closing');
  $('fx-fab')?.classList.remove('active');
  body().classList.remove('login-guide-active');
}

export function enterImmersiveMode() {
  if (state.immersive) return;
  const bar = $('bottom-bar');
  const saved = { autoHide: state.autoHide, barVisible: Boolean(bar?.classList.contains('visible')), parts: new Map() };
  for (const p of participants) {
    try {
      saved.parts.set(p, p.save?.());
    } catch (error) {
      console.warn('[Chrome] immersive save failed:', error);
    }
  }
  state.saved = saved;
  state.immersive = true;
  body().classList.add('immersive-mode');
  bar?.classList.add('visible');
  clearStageForImmersive();
  for (const p of participants) {
    try {
      p.enter?.();
    } catch (error) {
      console.warn('[Chrome] immersive enter failed:', error);
    }
  }
  state.autoHide = true; // not stored: leaving restores the user's own choice
  updateButtons();
  restartCursorTimer();
  showPlayerBar(720);
  clearTimeout(state.immersiveTimer);
  state.immersiveTimer = setTimeout(() => {
    if (state.immersive && !pointerOverBar()) softHidePlayerBar(0);
  }, 980);
}

export function leaveImmersiveMode() {
  if (!state.immersive) return;
  const saved = state.saved ?? { autoHide: state.autoHide, barVisible: true, parts: new Map() };
  state.immersive = false;
  state.saved = null;
  clearTimeout(state.immersiveTimer);
  body().classList.remove('immersive-mode');
  closeMiniQueue();
  for (const p of participants) {
    try {
      if (saved.parts.has(p)) p.restore?.(saved.parts.get(p));
    } catch (error) {
      console.warn('[Chrome] immersive restore failed:', error);
    }
  }
  state.autoHide = saved.autoHide;
  updateButtons();
  restartCursorTimer();
  const bar = $('bottom-bar');
  if (saved.barVisible) {
    showPlayerBar(900);
  } else {
    bar?.classList.remove('visible', 'soft-hidden');
    syncBarClasses();
  }
  showToast('已退出全沉浸式');
}

export function toggleImmersiveMode() {
  if (state.immersive) leaveImmersiveMode();
  else enterImmersiveMode();
}

registerActions('none', { toggleControlsAutoHide, toggleFxFabAutoHide, toggleImmersiveMode });

// The player's moments that concern the bar: a pause lets it go soon; a dialog the player opens
// (the song detail) first ends immersive mode.
player.hooks.hideControlsSoon = (ms) => softHidePlayerBar(ms);
player.hooks.leaveImmersive = () => leaveImmersiveMode();
registerActions('event', { toggleUserCapsuleAutoHide: () => toggleUserCapsuleAutoHide() });

registerTestSnapshot('chrome', () => ({
  autoHide: state.autoHide,
  immersive: state.immersive,
  pointerOver: state.pointerOver,
  barClasses: [...($('bottom-bar')?.classList ?? [])].sort(),
  cursorHidden: body().classList.contains('cursor-hidden'),
}));

// ---- binding ----

function bindBar() {
  const bar = $('bottom-bar');
  const handle = $('bottom-handle');
  for (const el of [bar, handle]) {
    if (!el) continue;
    el.addEventListener('pointerenter', () => {
      state.pointerOver = true;
      highlightHandle(HANDLE_HIGHLIGHT_MS);
      cancelHide();
      if (el === handle) showPlayerBar(900);
      bar?.classList.remove('soft-hidden');
      syncBarClasses();
    });
    el.addEventListener('pointerleave', () => {
      state.pointerOver = false;
      highlightHandle(900);
      softHidePlayerBar(70);
    });
  }
  handle?.addEventListener('click', () => showPlayerBar(900));
}

onBootPhase('binding', () => {
  const s = storage();
  state.autoHide = readFlag(s, STORAGE_KEYS.controlsAutoHide);
  state.capsuleAutoHide = readFlag(s, STORAGE_KEYS.capsuleAutoHide);
  state.fxFabAutoHide = readFlag(s, STORAGE_KEYS.fxFabAutoHide);
  // The bar starts shown: it is the way in to playing anything.
  $('bottom-bar')?.classList.add('visible');
  syncBarClasses();
  updateButtons();
  bindBar();

  window.addEventListener('pointermove', (event) => {
    state.lastPointer = { x: event.clientX, y: event.clientY };
    onBarPointer(event.clientX, event.clientY);
    onCornerPointer(event.clientX, event.clientY);
  }, { passive: true });
  for (const type of ['mousemove', 'pointermove', 'mousedown', 'wheel', 'touchstart']) {
    window.addEventListener(type, restartCursorTimer, { passive: true, capture: true });
  }
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') body().classList.remove('cursor-hidden');
    else restartCursorTimer();
  });
  restartCursorTimer();
});

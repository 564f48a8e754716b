// The mobile shell (iPhone and iPad): the stage fills the screen, the chrome hides itself and
// comes back through small edge controls; on the iPhone only one sheet is open at a time.

import { runAction } from '../core/actions.js';
import { onBootPhase } from '../core/boot-phases.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { setSettingsVisible } from '../ui/shell-actions.js';

export const EDGE_IDLE_MS = 2000;
export const ACCOUNT_HOLD_MS = 4200;
export const SEARCH_HIDE_MS = 4000;
export const SEARCH_RECHECK_MS = 1800;
export const PLAYER_HIDE_MS = 4000;

const timers = { idle: null, account: null, search: null, player: null };
let initialized = false;
let gesturesSuppressed = false;

const $ = (id) => document.getElementById(id);
const body = () => document.body;
const isPhone = () => document.documentElement.classList.contains('ios-phone');

function setTimer(name, fn, ms) {
  clearTimeout(timers[name]);
  timers[name] = setTimeout(() => {
    timers[name] = null;
    fn();
  }, ms);
}

function clearTimer(name) {
  clearTimeout(timers[name]);
  timers[name] = null;
}

const playlistVisible = () => body().classList.contains('mobile-playlist-visible');

function markActive() {
  body().classList.remove('mobile-edge-controls-idle');
  setTimer('idle', () => body().classList.add('mobile-edge-controls-idle'), EDGE_IDLE_MS);
}

function showSearch() {
  body().classList.remove('mobile-search-hidden');
  $('search-area')?.classList.add('peek');
  clearTimer('search');
}

function hideSearch() {
  if (playlistVisible()) return;
  clearTimer('search');
  body().classList.add('mobile-search-hidden');
  $('search-area')?.classList.remove('peek');
}

function scheduleSearchHide(ms = SEARCH_HIDE_MS) {
  setTimer('search', () => {
    const area = $('search-area');
    if (area && area.contains(document.activeElement)) {
      scheduleSearchHide(SEARCH_RECHECK_MS);
      return;
    }
    hideSearch();
  }, ms);
}

function showPlayer() {
  body().classList.remove('mobile-player-hidden');
  const bar = $('bottom-bar');
  bar?.classList.add('visible');
  bar?.classList.remove('soft-hidden');
}

function hidePlayer() {
  if (playlistVisible()) return;
  clearTimer('player');
  body().classList.add('mobile-player-hidden');
  $('bottom-bar')?.classList.remove('visible');
}

function schedulePlayerHide() {
  setTimer('player', hidePlayer, PLAYER_HIDE_MS);
}

const settingsOpen = () => {
  const panel = $('fx-panel');
  return Boolean(panel && (panel.classList.contains('show') || panel.classList.contains('peek')));
};
const loginOpen = () => Boolean($('login-modal')?.classList.contains('show'));

function syncSheetState() {
  body().classList.toggle('mobile-sheet-open', playlistVisible() || settingsOpen() || loginOpen());
}

function closeLogin() {
  if (!loginOpen()) return;
  const button = document.querySelector('#login-modal [data-action="closeLoginModal"]');
  if (button) button.click();
  else runAction('closeLoginModal');
}

function applyPlaylistState(visible) {
  body().classList.toggle('mobile-playlist-visible', visible);
  const panel = $('playlist-panel');
  if (panel) {
    panel.classList.toggle('mobile-open', visible);
    panel.classList.toggle('peek', visible);
    panel.setAttribute('aria-hidden', visible ? 'false' : 'true');
    panel.toggleAttribute('inert', !visible);
  }
  const toggle = $('mobile-playlist-toggle');
  if (toggle) {
    const label = visible ? '隐藏歌单' : '显示歌单';
    toggle.textContent = visible ? '‹' : '›';
    toggle.setAttribute('aria-expanded', visible ? 'true' : 'false');
    toggle.setAttribute('aria-label', label);
    toggle.setAttribute('title', label);
  }
}

export function setPlaylistVisible(visible) {
  if (visible && isPhone()) {
    setSettingsVisible(false);
    closeLogin();
  }
  applyPlaylistState(visible);
  if (visible) {
    clearTimer('search');
    clearTimer('player');
    showSearch();
    showPlayer();
  } else {
    hideSearch();
    hidePlayer();
  }
  syncSheetState();
}

function closePhoneSheet() {
  if (playlistVisible()) {
    setPlaylistVisible(false);
    $('mobile-playlist-toggle')?.focus();
  } else if (settingsOpen()) {
    setSettingsVisible(false);
    $('fullscreen-diy-btn')?.focus();
  } else if (loginOpen()) {
    closeLogin();
    $('user-btn')?.focus();
  }
  syncSheetState();
}

function endAccountHold() {
  clearTimer('account');
  body().classList.remove('user-capsule-peek', 'mobile-account-hold');
  $('mobile-account-reveal-zone')?.setAttribute('aria-expanded', 'false');
}

function holdAccount() {
  body().classList.add('user-capsule-peek', 'mobile-account-hold');
  $('mobile-account-reveal-zone')?.setAttribute('aria-expanded', 'true');
  $('user-btn')?.focus();
  setTimer('account', endAccountHold, ACCOUNT_HOLD_MS);
}

// An edge control answers before anything else and nothing else sees its click.
function bindEdgeControl(id, fn) {
  const el = $(id);
  if (!el || el.dataset.mobileEdgeBound === 'true') return;
  el.dataset.mobileEdgeBound = 'true';
  document.addEventListener('click', (event) => {
    if (!el.contains(event.target)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    fn(event);
  }, true);
}

const inside = (id, target) => Boolean($(id)?.contains(target));

function onOutsideClick(event) {
  const target = event.target;
  if (playlistVisible() && !inside('playlist-panel', target) && !inside('mobile-playlist-toggle', target)) {
    setPlaylistVisible(false);
  }
  if (settingsOpen() && !inside('fx-panel', target) && !body().classList.contains('mobile-color-lab-open')
      && !target.closest?.('.settings-entry-btn') && !target.closest?.('#mobile-color-backdrop')) {
    setSettingsVisible(false);
    syncSheetState();
  }
  if (!inside('search-area', target) && !inside('mobile-chrome-reveal-zone', target)) hideSearch();
  if (body().classList.contains('mobile-account-hold') && !inside('top-right', target)
      && !inside('mobile-account-reveal-zone', target)) {
    endAccountHold();
  }
}

function observeSheets() {
  const watch = (id, isOpen, closeOthers) => {
    const el = $(id);
    if (!el || typeof MutationObserver !== 'function') return;
    let wasOpen = isOpen();
    new MutationObserver(() => {
      const open = isOpen();
      if (open && !wasOpen && isPhone()) closeOthers();
      wasOpen = open;
      syncSheetState();
    }).observe(el, { attributes: true, attributeFilter: ['class'] });
  };
  watch('fx-panel', settingsOpen, () => {
    if (playlistVisible()) setPlaylistVisible(false);
    closeLogin();
  });
  watch('login-modal', loginOpen, () => {
    if (playlistVisible()) setPlaylistVisible(false);
    if (settingsOpen()) setSettingsVisible(false);
  });
}

export function initializeMobileLibraryHome() {
  if (initialized || !document.documentElement.classList.contains('mobile-runtime')) return;
  initialized = true;
  body().classList.add('mobile-library-home', 'home-disabled');
  $('empty-home')?.setAttribute('aria-hidden', 'true');
  $('fullscreen-diy-zone')?.setAttribute('aria-hidden', 'false');
  const panel = $('playlist-panel');
  if (panel) {
    panel.dataset.preserveTabOnOpen = '1';
    panel.classList.add('peek');
    const subtitle = panel.querySelector('.queue-head .fx-sub');
    if (subtitle) subtitle.textContent = 'LIBRARY · 选择歌单开始播放';
  }
  $('tab-pl')?.click();
  // The library starts closed; search and player bar stay in view until the user moves on.
  applyPlaylistState(false);
  showPlayer();

  document.addEventListener('pointerdown', markActive, { capture: true, passive: true });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') markActive();
  });
  markActive();

  bindEdgeControl('mobile-playlist-toggle', () => setPlaylistVisible(!playlistVisible()));
  bindEdgeControl('mobile-chrome-reveal-zone', showSearch);
  bindEdgeControl('mobile-player-reveal-zone', () => {
    showPlayer();
    schedulePlayerHide();
  });
  bindEdgeControl('mobile-account-reveal-zone', holdAccount);
  bindEdgeControl('mobile-sheet-backdrop', closePhoneSheet);
  const colorBackdrop = $('mobile-color-backdrop');
  colorBackdrop?.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    document.querySelector('.color-lab-close')?.click();
  }, { capture: true, passive: false });

  document.addEventListener('click', onOutsideClick, true);
  document.addEventListener('pointerdown', (event) => {
    if (playlistVisible()) return;
    if (inside('search-area', event.target)) scheduleSearchHide();
    if (inside('bottom-bar', event.target)) schedulePlayerHide();
  }, { capture: true, passive: true });
  observeSheets();
  syncSheetState();
}

export function suppressMobileBrowserGestures() {
  if (gesturesSuppressed || !document.documentElement.classList.contains('mobile-runtime')) return;
  gesturesSuppressed = true;
  const prevent = (event) => event.preventDefault();
  for (const type of ['contextmenu', 'dragstart', 'dblclick']) document.addEventListener(type, prevent, { capture: true });
  document.addEventListener('selectstart', (event) => {
    const el = event.target?.nodeType === 1 ? event.target : event.target?.parentElement;
    if (el?.closest('input, textarea, [contenteditable="true"]')) return;
    event.preventDefault();
  }, { capture: true });
}

onBootPhase('ios-integration', () => {
  initializeMobileLibraryHome();
  suppressMobileBrowserGestures();
});

registerTestSnapshot('mobileShell', () => ({
  initialized,
  playlistVisible: playlistVisible(),
  timers: Object.fromEntries(Object.entries(timers).map(([k, v]) => [k, v !== null])),
}));

// The page's side of the native plug-in: `window.quillbeatMobile`, the playback and chrome
// snapshots, lock-screen transport, the background hand-off and hand-back, the native search bar,
// the viewport bookkeeping, haptics and the QR-login monitor. Active on the mobile runtime, and
// in the desktop window (the shell's bridge is there) whatever its touch support: there the
// plug-in's desktop equivalents serve (MPRIS, the file chooser, the QQ login window, the QR
// monitor) and the phone-only parts (sheets, native search bar, hand-off, haptics) stay off.
import { onBootPhase } from '../core/boot-phases.js';
import { quillbeatEventOptions as withLifecycle } from '../core/lifecycle.js';
import { registerLoginBridge } from '../core/page-api.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { initializeMobileLibraryHome, suppressMobileBrowserGestures } from '../mobile/mobile-shell.js';
import { player } from '../player/index.js';
import { safeImageAddress } from '../player/safe-address.js';
import {
  CHROME_SNAPSHOT_MS, LOGIN_EVENT_STATUSES, PLAYBACK_SNAPSHOT_MS, chromeSnapshot, createHandBack, createMobileInvoker,
  createQuillbeatMobile, hapticKind, makePageToken, searchLayoutValues, transportEffect, viewportValues,
} from './native-rules.js';
import { createQrLoginMonitor } from './qr-login.js';

const VIEWPORT_SETTLE_MS = 180;

const $ = (id) => document.getElementById(id);
const root = () => document.documentElement;
const warn = (...args) => console.warn(...args);
const page = () => window.Quillbeat || {};
const mobile = () => window.quillbeatMobile;

function shellInvoke() {
  const core = window.quillbeatShell?.core;
  return typeof core?.invoke === 'function' ? (cmd, args) => core.invoke(cmd, args) : undefined;
}

const mobileRuntime = () => root().classList.contains('mobile-runtime');

/** Whether the page runs with a native side: the phone's web view or the desktop window. */
export function nativeIntegrationActive() {
  return state.initialized;
}

export const { invokeMobile, invokeMobileResult } = createMobileInvoker(shellInvoke, warn);

let dialogPort = {};
/** The login dialog hands its port over here (see qr-login.js for the members). */
export function registerQrLoginDialog(port) {
  dialogPort = port || {};
}

export const qrLoginMonitor = createQrLoginMonitor({
  mobile,
  storage: { getItem: (k) => localStorage.getItem(k), setItem: (k, v) => localStorage.setItem(k, v),
    removeItem: (k) => localStorage.removeItem(k) },
  now: () => Date.now(),
  origin: location.origin,
  dialog: () => dialogPort,
  warn,
});

const handBack = createHandBack({ mobile: () => mobile() || {}, page, now: () => Date.now(), warn });
const state = { initialized: false, desktop: false, pageToken: '', snapshotsSent: 0, chromeSent: 0 };

async function syncPlaybackSnapshot() {
  const snapshot = page().getMobilePlaybackSnapshot?.();
  if (!snapshot) return;
  try {
    state.snapshotsSent += 1;
    await mobile()?.syncPlaybackSnapshot?.(snapshot);
  } catch (error) {
    warn('[iOS native] playback snapshot', error);
  }
}

function syncNativeChrome() {
  const snapshot = chromeSnapshot(state.pageToken, $('search-input')?.value ?? '', document.body.classList);
  state.chromeSent += 1;
  Promise.resolve(mobile()?.syncNativeChrome?.(snapshot)).catch((error) => warn('[iOS native] chrome snapshot', error));
}

function isPlayerPlaying() {
  const icon = $('play-icon');
  return Boolean(icon?.querySelector('rect')) || icon?.dataset.state === 'playing';
}

export function transportClick(id, shouldBePlaying) {
  const button = $(id);
  if (!button) return;
  if (typeof shouldBePlaying === 'boolean' && isPlayerPlaying() === shouldBePlaying) return;
  button.click();
}

// A desktop media client seeks the page itself: there is no native player to move.
function seekPage(position) {
  const el = player.element;
  if (!el || !(el.duration > 0) || typeof position !== 'number' || !Number.isFinite(position)) return;
  player.seekToFraction(Math.max(0, position) / el.duration);
}

function onTransport(event) {
  const detail = event.detail || {};
  if (detail.command === 'seek' && !mobileRuntime()) {
    seekPage(detail.position);
    return;
  }
  const effect = transportEffect(detail.command);
  if (effect) transportClick(effect.button, effect.playing);
}

function onChromeCommand(event) {
  const detail = event.detail || {};
  const input = $('search-input');
  switch (detail.type) {
    case 'ready':
      root().classList.add('native-chrome-active');
      return;
    case 'search.layout': {
      const values = searchLayoutValues(detail);
      if (values) for (const [name, value] of Object.entries(values)) root().style.setProperty(name, value);
      return;
    }
    case 'search.focus':
      document.body.classList.remove('mobile-search-hidden');
      $('search-area')?.classList.add('peek');
      input?.dispatchEvent(new FocusEvent('focus'));
      return;
    case 'search.blur':
      input?.dispatchEvent(new FocusEvent('blur'));
      return;
    case 'search.change':
    case 'search.submit':
      if (!input) return;
      input.value = typeof detail.query === 'string' ? detail.query : '';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      if (detail.type === 'search.submit') {
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true }));
      }
      return;
    default:
      syncNativeChrome();
  }
}

export function refreshMobileViewport() {
  const vv = window.visualViewport;
  const { vars, compactHeight } = viewportValues({
    visualWidth: vv?.width, visualHeight: vv?.height, innerWidth: window.innerWidth, innerHeight: window.innerHeight,
  });
  const el = root();
  for (const [name, value] of Object.entries(vars)) el.style.setProperty(name, value);
  el.classList.toggle('ios-compact-height', compactHeight);
  el.classList.add('ios-viewport-refreshing');
  requestAnimationFrame(() => {
    void el.offsetWidth;
    el.classList.remove('ios-viewport-refreshing');
    window.dispatchEvent(new Event('resize'));
  });
}

async function prepareNativeBackgroundPlayback() {
  if (document.body.classList.contains('mobile-color-lab-open')) document.querySelector('.color-lab-close')?.click();
  page().prepareForMobileBackground?.();
  await syncPlaybackSnapshot();
  try {
    await mobile()?.prepareBackgroundPlayback?.();
  } catch (error) {
    warn('[iOS native] background handoff', error);
  }
}

async function onBecameVisible() {
  let reconciled;
  try {
    reconciled = await mobile()?.reconcileNativeLoginMonitor?.();
  } catch {
    reconciled = undefined;
  }
  Promise.resolve(page().reconcileMobileQrLogin?.(reconciled)).catch((error) => warn('[iOS native] login reconcile', error));
  if (!mobileRuntime()) return;
  refreshMobileViewport();
  setTimeout(refreshMobileViewport, VIEWPORT_SETTLE_MS);
}

function onHapticClick(event) {
  const kind = hapticKind(event.target);
  if (kind) invokeMobile('haptic', { payload: { kind } });
}

function coverArtwork() {
  const image = $('control-cover')?.style.backgroundImage || '';
  const match = /url\(\s*(['"]?)(.*?)\1\s*\)/.exec(image);
  const address = match ? safeImageAddress(match[2]) : '';
  return address ? [{ src: address }] : [];
}

export function bindSystemMediaControls() {
  const session = navigator.mediaSession;
  if (!session) return;
  const handlers = {
    play: () => transportClick('play-btn', true),
    pause: () => transportClick('play-btn', false),
    previoustrack: () => $('prev-btn')?.click(),
    nexttrack: () => $('next-btn')?.click(),
  };
  for (const [action, fn] of Object.entries(handlers)) {
    try {
      session.setActionHandler(action, fn);
    } catch {
      // an action the web view refuses is skipped
    }
  }
  const title = $('control-title');
  const artist = $('control-artist');
  const cover = $('control-cover');
  if (!title || !artist || !cover || typeof MediaMetadata !== 'function') return;
  const update = () => {
    session.metadata = new MediaMetadata({
      title: title.textContent.trim() || 'Quillbeat',
      artist: artist.textContent.trim(),
      artwork: coverArtwork(),
    });
  };
  update();
  const texts = new MutationObserver(update);
  texts.observe(title, { childList: true, characterData: true, subtree: true });
  texts.observe(artist, { childList: true, characterData: true, subtree: true });
  new MutationObserver(update).observe(cover, { attributes: true, attributeFilter: ['style', 'class'] });
}

export function initializeIosNativeIntegration() {
  if (state.initialized) return;
  const phone = mobileRuntime();
  if (!phone && !shellInvoke()) return;
  state.initialized = true;
  state.desktop = !phone;
  window.quillbeatMobile = createQuillbeatMobile(invokeMobileResult, location.origin);
  invokeMobile('configure_audio_session');
  if (phone) suppressMobileBrowserGestures();
  // On a desktop the web view also publishes a media session of its own; bound like this it
  // acts as the page's buttons do, as the plug-in's player does.
  bindSystemMediaControls();
  if (phone) initializeMobileLibraryHome();
  Promise.resolve(page().restorePendingMobileQrLogin?.()).catch((error) => warn('[iOS native] pending QR restore', error));

  state.pageToken = makePageToken(Date.now(), Math.random);
  setInterval(syncPlaybackSnapshot, PLAYBACK_SNAPSHOT_MS);
  if (phone) {
    setInterval(syncNativeChrome, CHROME_SNAPSHOT_MS);
    syncNativeChrome();
  }
  for (const type of ['play', 'pause', 'seeked']) {
    document.addEventListener(type, () => { syncPlaybackSnapshot(); }, withLifecycle({ capture: true }));
  }
  window.addEventListener('quillbeat-native-transport', onTransport, withLifecycle());
  window.addEventListener('native-login-state', (event) => {
    if (LOGIN_EVENT_STATUSES.has(event.detail?.status)) {
      Promise.resolve(page().reconcileMobileQrLogin?.(event.detail)).catch((error) => warn('[iOS native] login reconcile', error));
    }
  }, withLifecycle());
  if (!phone) {
    // A desktop window keeps playing while hidden: no hand-off, and the QR monitor is only
    // reconciled when the window shows again.
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') onBecameVisible();
    }, withLifecycle());
    return;
  }
  window.addEventListener('quillbeat-native-chrome-command', onChromeCommand, withLifecycle());
  window.addEventListener('quillbeat-native-audio-resume', () => { handBack.restoreForegroundPlayback(); }, withLifecycle());
  refreshMobileViewport();
  window.visualViewport?.addEventListener('resize', refreshMobileViewport, withLifecycle({ passive: true }));
  window.addEventListener('pageshow', refreshMobileViewport, withLifecycle({ passive: true }));
  window.addEventListener('orientationchange', refreshMobileViewport, withLifecycle({ passive: true }));
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') prepareNativeBackgroundPlayback();
    else onBecameVisible();
  }, withLifecycle());
  document.addEventListener('click', onHapticClick, withLifecycle({ capture: true, passive: true }));
}

registerLoginBridge({
  reconcileMobileQrLogin: (loginState) => qrLoginMonitor.reconcileMobileQrLogin(loginState),
  restorePendingMobileQrLogin: () => qrLoginMonitor.restorePendingMobileQrLogin(),
});

onBootPhase('ios-integration', initializeIosNativeIntegration);

registerTestSnapshot('native', () => ({
  initialized: state.initialized,
  desktop: state.desktop,
  snapshotsSent: state.snapshotsSent,
  pageToken: state.pageToken,
  handBackInFlight: handBack.inFlight,
  pendingQrKey: qrLoginMonitor.pendingKey,
}));

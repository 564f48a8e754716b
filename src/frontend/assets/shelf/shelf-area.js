// The 3D shelf area: binds the shelf controller to the stage's loop, the library, the queue,
// the accounts, the chrome (bar lock, immersive mode), the guide light and the page's input.
// The three.js part loads lazily once the stage is up; without WebGL there is no shelf.
import { onBootPhase } from '../core/boot-phases.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { apiJson } from '../core/api-client.js';
import { showToast } from '../core/toast.js';
import { stageSystem, whenStage } from '../stage/stage-area.js';
import { saveVisualSettings } from '../stage/visual-settings.mjs';
import { player, coverAddress } from '../player/index.js';
import { addPlayerHook } from '../player/hooks.js';
import { anyLoggedIn, onSessionChange } from '../accounts/session.js';
import { isLiked, openCollectDialog, toggleLike } from '../accounts/likes.js';
import { userPlaylists, loadPlaylistIntoQueue } from '../library/playlists.js';
import { podcastState, openPodcastCollection, playPodcastRadio } from '../library/podcasts.js';
import { registerEscapeStep } from '../keys/index.js';
import { isTypingTarget } from '../keys/key-rules.js';
import { registerBarLock, registerImmersiveParticipant, lockControlsUntil } from '../chrome/chrome-area.js';
import { registerShelfGuideHooks } from '../chrome/guide-area.js';
import { createWheelAccumulator, shelfHoverZone, zoneFocus } from './shelf-rules.mjs';
import { shelfState, setShelfState, onShelfStateChange } from './shelf-state.mjs';
import { hoverMove, pointInZone, flingSteps } from './shelf-layout.mjs';

let shelf = null;
let settings = null;
let shelfFocus = ''; // the camera focus the shelf asked for last ("" when none)
const $ = (id) => document.getElementById(id);

/** The shelf controller once built (null before, or without WebGL). */
export const shelfController = () => shelf;

const MODES = ['off', 'side', 'stage'];

function markSegment(mode) {
  for (const b of $('shelf-seg')?.querySelectorAll('button') ?? []) {
    const on = b.dataset.value === mode;
    b.classList.toggle('active', on);
    b.setAttribute('aria-checked', on ? 'true' : 'false');
  }
}

function applyModeClasses(mode) {
  $('search-area')?.classList.toggle('stage-mode', mode === 'stage');
  $('bottom-bar')?.classList.toggle('stage-mode', mode === 'stage');
}

/** The segmented control's setter: stores the mode ("side" for anything unknown), applies and saves. */
export function setShelfMode(mode) {
  const next = MODES.includes(mode) ? mode : 'side';
  if (settings) {
    settings.shelf = next;
    saveVisualSettings(window.localStorage, settings);
  }
  markSegment(next);
  applyModeClasses(next);
  if (shelf) shelf.setMode(next);
  else setShelfState({ mode: next });
}

/** Pins or unpins the side panel (the controller asks the camera and locks the bar). */
export function setShelfPinned(open) {
  shelf?.setPinned(Boolean(open));
}

function syncHint(state) {
  $('hint')?.classList.toggle('shelf-hidden', state.pinned || state.contentOpen);
}

function readSource() {
  const stage = stageSystem()?.stage;
  return {
    signedIn: anyLoggedIn(),
    playlists: userPlaylists(),
    podcasts: podcastState.collections || [],
    queue: player.queue.items,
    currentIndex: player.queue.index,
    playing: Boolean(player.playing),
    volume: player.element?.volume ?? 1,
    bass: stage?.uniforms?.uBass?.value ?? 0,
  };
}

// Cards are drawn into a canvas: an image host without CORS headers (QQ Music's, Kugou's) would
// fail to load, so every web address goes through the server's cover route.
function throughCoverRoute(address) {
  return /^https?:\/\//i.test(address) ? `/api/cover?url=${encodeURIComponent(address)}` : address;
}

function coverOf(item) {
  if (!item) return '';
  if (item.type === 'queue') return throughCoverRoute(coverAddress(player.queue.items[item.queueIndex], 360));
  if (item.type === 'playlist' || item.type === 'podcastCollection') {
    return throughCoverRoute(coverAddress({ cover: item.cover, provider: item.provider ?? 'netease' }, 360));
  }
  return throughCoverRoute(coverAddress(item, 120));
}

const actions = {
  playQueue: (index) => player.playAt(index, { manual: true }),
  playPlaylist: (id, title) => {
    const key = String(id);
    if (key.startsWith('podcast:')) openPodcastCollection(key.slice(8), title);
    else loadPlaylistIntoQueue(key, true, title);
  },
  openLogin: () => import('../accounts/login-dialog.js').then((m) => m.showLoginDialog({ provider: 'netease' })),
  playRows: (tracks, index) => {
    player.queue.replace(tracks, index);
    player.queueChanged('shelf-play');
    player.hook('rebuildShelf', 'shelf-play');
    player.playAt(index, { manual: true });
  },
  openRadio: (row) => playPodcastRadio(row.id ?? row.rid, true, row.name || ''),
  queueNext: (track) => player.queueAsNext(track),
  like: (track) => toggleLike(track),
  collect: (track) => openCollectDialog(track),
  isLiked: (track) => isLiked(track),
};

function bindInput(stage) {
  const canvas = stage.renderer.domElement;
  const wheelCards = createWheelAccumulator();
  const wheelRows = createWheelAccumulator({ rows: true });
  const press = { x: 0, y: 0, moved: false };
  const swipe = { active: false, id: -1, y: 0, lastY: 0, lastT: 0, v: 0, acc: 0, rows: false, moved: false, endedAt: -Infinity };
  let flingTimer = 0;
  let hoverPickAt = 0;
  const zone = () => shelfHoverZone({ width: window.innerWidth, height: window.innerHeight },
    { wide: Boolean(shelf?.isVisible()) });

  // Captured on the canvas's parent: a touch that starts on the shelf is the shelf's swipe and
  // never reaches the stage's drag rotation.
  (canvas.parentElement ?? canvas).addEventListener('pointerdown', (e) => {
    if (e.target !== canvas) return;
    press.x = e.clientX;
    press.y = e.clientY;
    press.moved = false;
    if (!shelf || e.pointerType === 'mouse' || !e.isPrimary || !shelf.isVisible()) return;
    const onShelf = shelf.pointerOverShelf(e.clientX, e.clientY);
    if (!onShelf) return;
    e.stopPropagation();
    clearTimeout(flingTimer);
    Object.assign(swipe, { active: true, id: e.pointerId, y: e.clientY, lastY: e.clientY, lastT: performance.now(), v: 0,
      acc: 0, rows: shelf.hasOpenContent(), moved: false });
  }, { capture: true });
  window.addEventListener('pointermove', (e) => {
    if (Math.hypot(e.clientX - press.x, e.clientY - press.y) > 6) press.moved = true;
    if (!shelf) return;
    const now = performance.now();
    shelf.pointer.x = (e.clientX / Math.max(1, window.innerWidth)) * 2 - 1;
    shelf.pointer.y = -(e.clientY / Math.max(1, window.innerHeight)) * 2 + 1;
    if (e.pointerType === 'mouse') hoverMove(shelf.hover, e.clientX, e.clientY, pointInZone(zone(), e.clientX, e.clientY), now);
    if (swipe.active && e.pointerId === swipe.id) {
      const dy = e.clientY - swipe.lastY;
      const dt = Math.max(1, now - swipe.lastT);
      swipe.v = 0.7 * swipe.v + 0.3 * (dy / dt);
      swipe.lastY = e.clientY;
      swipe.lastT = now;
      swipe.acc += dy;
      const unit = swipe.rows ? 42 : 54;
      while (Math.abs(swipe.acc) >= unit) {
        const dir = swipe.acc > 0 ? -1 : 1; // dragging up brings the next card
        if (swipe.rows) shelf.stepRows(dir); else if (dir > 0) shelf.next(); else shelf.prev();
        swipe.acc -= Math.sign(swipe.acc) * unit;
        swipe.moved = true;
      }
      return;
    }
    if (e.pointerType === 'mouse' && now - hoverPickAt > 90 && shelf.isVisible() && !shelf.hasOpenContent()) {
      hoverPickAt = now;
      const hit = shelf.pickCardAtScreen(e.clientX, e.clientY, 0);
      if (hit) shelf.setSelected(hit.index); else shelf.clearSelected();
    }
  });
  const endSwipe = (e) => {
    if (!swipe.active || e.pointerId !== swipe.id) return;
    swipe.active = false;
    if (!swipe.moved) return;
    swipe.endedAt = performance.now();
    const extra = flingSteps(swipe.v);
    const dir = swipe.v > 0 ? -1 : 1;
    const rows = swipe.rows;
    let left = extra;
    const stepOnce = () => {
      if (!shelf || left <= 0) return;
      left -= 1;
      if (rows) shelf.stepRows(dir); else if (dir > 0) shelf.next(); else shelf.prev();
      swipe.endedAt = performance.now();
      flingTimer = setTimeout(stepOnce, 82);
    };
    if (left > 0) flingTimer = setTimeout(stepOnce, 70);
  };
  window.addEventListener('pointerup', endSwipe);
  window.addEventListener('pointercancel', endSwipe);

  canvas.addEventListener('click', (e) => {
    if (!shelf || press.moved) return;
    if (performance.now() - swipe.endedAt < 500) return;
    shelf.click(e.clientX, e.clientY);
  });
  canvas.addEventListener('contextmenu', (e) => {
    if (!shelf) return;
    e.preventDefault();
    const result = shelf.contextMenu(e.clientX, e.clientY);
    if (result === 'switch-on') setShelfMode('side');
  });

  stage.on('wheel', (e) => {
    if (!shelf || !shelf.canInteract() || !shelf.isVisible()) return false;
    const taken = e.shiftKey || shelf.isPinned() || shelf.hasOpenContent()
      || shelf.pointerOverShelf(e.clientX, e.clientY) || pointInZone(zone(), e.clientX, e.clientY);
    if (!taken) return false;
    stage.boostInteraction('shelf-wheel', 900);
    const rows = shelf.hasOpenContent();
    const step = (rows ? wheelRows : wheelCards).push(e, performance.now(), window.innerHeight);
    if (step) shelf.wheelStep(step);
    return true;
  });

  window.addEventListener('keydown', (e) => {
    if (!shelf || isTypingTarget(e.target) || e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.key === ']' || e.key === 'PageDown') { if (shelf.canInteract()) { e.preventDefault(); shelf.next(); } }
    else if (e.key === '[' || e.key === 'PageUp') { if (shelf.canInteract()) { e.preventDefault(); shelf.prev(); } }
  });

  document.documentElement.addEventListener('mouseleave', () => {
    shelf?.mouseLeft();
  });
}

onBootPhase('interface', () => whenStage((system) => {
  const stage = system?.stage;
  settings = system?.settings ?? null;
  if (settings) {
    markSegment(settings.shelf);
    applyModeClasses(settings.shelf);
  }
  if (!stage?.available) return;
  Promise.all([import('./shelf-stage.mjs'), import('./shelf-tick.mjs')]).then(([{ createShelf }, { createShelfTick }]) => {
    const tick = createShelfTick({ window, volume: () => player.element?.volume ?? 1, now: () => performance.now() });
    shelf = createShelf({
      THREE: stage.THREE, stage, document, window, settings, now: () => performance.now(),
      read: readSource, coverOf, fetchJson: (address) => apiJson(address), toast: showToast,
      tick: (dir, rows) => tick.play(dir, rows),
      act: actions,
      onState: (state) => setShelfState(state),
      focus: (type) => {
        // Ending a focus only ends the shelf's own: another area's focus is left alone.
        if (!type && !shelfFocus) return;
        shelfFocus = type;
        stage.requestCameraFocus(type);
      },
      lockControls: (ms) => lockControlsUntil(performance.now() + ms),
      hideSearch: () => $('search-area')?.classList.remove('peek', 'show'),
      isSplash: () => document.body.classList.contains('splash-active') && !document.body.classList.contains('splash-revealing'),
      alwaysShown: () => settings.shelfPresence === 'always',
    });
    shelf.tickStats = tick.stats;
    let failed = false;
    stage.on('frame', (dt) => {
      try {
        shelf.update(dt);
      } catch (error) {
        // Once is enough: the same fault would repeat every frame.
        if (!failed) console.warn('[Shelf] frame failed:', error);
        failed = true;
      }
    });
    bindInput(stage);
    shelf.setMode(settings.shelf);
  }, (error) => console.warn('[Shelf] unavailable:', error));
}));

onShelfStateChange(syncHint);

// What the shelf shows of the accounts. The QQ status comes back every 45 s (and, while a QQ
// account has no playlists, a playlist refresh with it): the cards are rebuilt only when this
// changed, not on every answer.
const libraryKey = () => {
  const { signedIn, playlists, podcasts } = readSource();
  return JSON.stringify([signedIn, playlists, podcasts]);
};
let libraryShown = libraryKey();
function rebuildOnLibraryChange() {
  const key = libraryKey();
  if (key === libraryShown) return;
  libraryShown = key;
  shelf?.rebuild();
}

addPlayerHook(player, 'rebuildShelf', (reason) => {
  if (reason === 'refresh-user-playlists') rebuildOnLibraryChange();
  else shelf?.rebuild();
});
addPlayerHook(player, 'coverChanged', () => shelf?.onCoverChange());
onSessionChange(rebuildOnLibraryChange);

document.addEventListener('quillbeat:visual-settings', (e) => {
  const field = e.detail?.field;
  if (!settings) return;
  if (field === 'shelf' || field === 'archive') {
    markSegment(settings.shelf);
    applyModeClasses(settings.shelf);
    shelf?.setMode(settings.shelf);
  }
  if (field === 'shelfAccentColor' || field === 'shelfBgOpacity' || field === 'archive') shelf?.refreshTheme();
});

registerEscapeStep('shelfContent', { isOpen: () => Boolean(shelf?.hasOpenContent()), close: () => shelf?.closeContent() });

registerBarLock(() => shelfState().pinned || shelfState().contentOpen);

registerImmersiveParticipant({
  save: () => ({ mode: settings?.shelf ?? shelfState().mode, pinned: shelfState().pinned }),
  enter: () => {
    // Immersive mode starts without a camera focus (the chrome leaves that to the stage's users).
    shelf?.closeContent();
    shelfFocus = '';
    stageSystem()?.stage?.requestCameraFocus?.('');
  },
  restore: (saved) => {
    if (!saved) return;
    if (saved.mode !== (settings?.shelf ?? shelfState().mode)) setShelfMode(saved.mode);
    setShelfPinned(saved.pinned);
  },
});

const guideZone = () => shelfHoverZone({ width: window.innerWidth, height: window.innerHeight });
registerShelfGuideHooks({
  zone: guideZone,
  setGuideFlag: (on) => shelf?.setGuideFlag(on, zoneFocus(guideZone())),
  // What the guide light needs of the shelf each frame (null without a shelf).
  light: () => (shelf ? {
    mode: shelf.getMode(), usable: shelf.canInteract(), contentOpen: shelf.hasOpenContent(), pinned: shelf.isPinned(),
    target: shelf.hover.target, value: shelf.hover.value, x: shelf.hover.x, y: shelf.hover.y,
  } : null),
});

registerTestSnapshot('shelf', () => (shelf ? { ...shelf.snapshot(), ticks: shelf.tickStats?.played ?? 0,
  tickAsks: { ...shelf.tickStats } }
  : { mode: shelfState().mode, pinned: false, contentOpen: false, available: false }));

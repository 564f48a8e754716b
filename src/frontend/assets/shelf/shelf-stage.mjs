// The 3D shelf on the stage: glass cards of the person's playlists (or the play queue), the
// side column or stage row, and a playlist's detail list. Driven by the stage's one loop
// through `update(dt)`; the area module binds it to the page.
// The parts: the card pool (shelf-cards), the stage-mode extras (shelf-extras), the detail list
// (shelf-detail), picking and input (shelf-input), the frame (shelf-frame) and the test
// snapshot (shelf-snapshot); this file holds the record, the items, the mode, scrolling and the pin.
import { paneOverflow, paneToast, shelfItems } from './shelf-model.mjs';
import { shelfSignature } from './shelf-rules.mjs';
import { createHoverZone } from './shelf-layout.mjs';
import { createCardPool } from './shelf-cards.mjs';
import { createShelfExtras } from './shelf-extras.mjs';
import { createShelfDetail } from './shelf-detail.mjs';
import { createShelfInput } from './shelf-input.mjs';
import { createCameraFacing, createShelfFrame } from './shelf-frame.mjs';
import { shelfSnapshot } from './shelf-snapshot.mjs';

/**
 * deps: {THREE, stage, document, window, settings (live visual record), now() ms,
 *        read() → {signedIn, playlists, podcasts, queue, currentIndex, playing, volume, bass},
 *        coverOf(item) → address, fetchJson(address), toast(text), tick(dir, rows),
 *        act: {playQueue(i), playPlaylist(id, title), openLogin(), playRows(tracks, i), openRadio(row),
 *              queueNext(track), like(track), collect(track), isLiked(track)},
 *        onState({mode, pinned, contentOpen}), focus(type), lockControls(ms), hideSearch(),
 *        isSplash(), alwaysShown()}
 */
export function createShelf(deps) {
  const { THREE, stage, document: doc, window: win, settings } = deps;
  const { scene, camera } = stage;

  const s = {
    mode: 'off',
    group: null,
    time: 0,
    items: [],
    source: 'queue',
    pane: 'mine',
    signature: '',
    podcastCount: 0,
    currentIndex: -1,
    centreTarget: 0,
    centre: 0,
    selected: -1,
    paneCentre: { mine: 0, fav: 0 },
    paneSwitch: { at: -Infinity, dir: 0 },
    overflow: 0,
    entranceAt: 0,
    cards: new Map(),
    readAt: -Infinity,
    redrawAt: 0,
    beatBucket: 0,
    coverAt: -Infinity,
    coverPending: false,
    pinned: false,
    presence: 0,
    hover: createHoverZone(),
    pointer: { x: 0, y: 0, sx: 0, sy: 0 },
    detail: null,
    closing: [],
    extras: null,
    rebuilds: 0,
    coverRebuilds: 0,
    input: null,
  };

  const canInteract = () => s.mode !== 'off' && s.items.length > 0;
  const visible = () => s.mode !== 'off' && s.presence > 0.01;
  const { coverOf, act, alwaysShown } = deps;

  const cards = createCardPool({ THREE, document: doc, window: win, settings, state: s, coverOf });
  const { buildWindow, clearCards, imageFor } = cards;
  const extras = createShelfExtras({ THREE, scene, document: doc, window: win, state: s });
  const faceCamera = createCameraFacing({ THREE, camera, state: s });
  const detail = createShelfDetail({ THREE, stage, document: doc, settings, state: s, act, fetchJson: deps.fetchJson,
    toast: deps.toast, tick: deps.tick, focus: deps.focus, publish, setPinned, scrollTo, canInteract, imageFor, coverOf,
    faceCamera });
  const { openContent, closeContent } = detail;
  const picking = createShelfInput({ THREE, camera, window: win, state: s, act, alwaysShown, focus: deps.focus, visible,
    canInteract, setPinned, scrollTo, stepCards, detail });
  const frame = createShelfFrame({ stage, window: win, settings, now: deps.now, isSplash: deps.isSplash, alwaysShown,
    state: s, readItems, applyItems, onCoverChange, faceCamera, cards, extras, detail });

  function publish() {
    deps.onState?.({ mode: s.mode, pinned: s.pinned, contentOpen: Boolean(s.detail) });
  }

  // ---- items
  function readItems() {
    const input = deps.read();
    s.input = input;
    const model = shelfItems({
      signedIn: input.signedIn, playlists: input.playlists, podcasts: input.podcasts, queue: input.queue,
      currentIndex: input.currentIndex, pane: s.pane, merged: settings.shelfMergeCollections === true,
      showPodcasts: settings.shelfShowPodcasts === true,
    });
    const signature = shelfSignature({ source: model.source, pane: model.pane, merged: settings.shelfMergeCollections === true,
      podcasts: settings.shelfShowPodcasts === true, items: model.items, podcastCount: model.podcastCount,
      queueIndex: input.currentIndex });
    s.currentIndex = input.currentIndex;
    return { model, signature };
  }

  function applyItems({ model, signature }, { force = false } = {}) {
    if (!force && signature === s.signature) return false;
    const sourceChanged = model.source !== s.source || model.pane !== s.pane;
    s.signature = signature;
    s.items = model.items;
    s.source = model.source;
    s.pane = model.pane;
    s.podcastCount = model.podcastCount;
    const max = Math.max(0, s.items.length - 1);
    // The queue centres on the playing entry whenever that entry changes.
    const queueMoved = model.source === 'queue' && s.currentIndex !== s.queueCentreFor;
    s.queueCentreFor = model.source === 'queue' ? s.currentIndex : null;
    if (queueMoved) s.centreTarget = Math.max(0, s.currentIndex);
    else if (sourceChanged) s.centreTarget = s.paneCentre[s.pane] ?? 0;
    s.centreTarget = Math.min(max, Math.max(0, s.centreTarget));
    if (sourceChanged) s.centre = s.centreTarget;
    if (s.selected > max) s.selected = -1;
    clearCards();
    s.rebuilds += 1;
    return true;
  }

  function rebuild() {
    if (s.mode === 'off') return;
    applyItems(readItems(), { force: true });
    buildWindow(Infinity);
  }

  // ---- mode
  function setMode(mode) {
    const next = ['off', 'side', 'stage'].includes(mode) ? mode : 'side';
    if (next === s.mode) return;
    const was = s.mode;
    s.mode = next;
    if (next === 'off') {
      closeContent(true);
      clearCards();
      if (s.group) scene.remove(s.group);
      s.group = null;
      extras.dropExtras();
      s.pinned = false;
      s.presence = 0;
      s.signature = '';
    } else {
      if (!s.group) {
        s.group = new THREE.Group();
        s.group.name = 'shelf';
        scene.add(s.group);
      }
      if (next === 'stage') extras.buildExtras(); else extras.dropExtras();
      if (was !== 'off') closeContent(true);
      s.entranceAt = s.time;
      s.readAt = s.time;
      applyItems(readItems(), { force: true });
      buildWindow(deps.isSplash?.() ? 2 : Infinity);
      if (next === 'stage') deps.focus?.('shelf-stage');
      else if (s.pinned) deps.focus?.('shelf-side');
      else deps.focus?.('');
    }
    publish();
  }

  // ---- scrolling
  function stepCards(dir) {
    if (!canInteract() || !dir) return false;
    if (s.source === 'library') {
      const over = paneOverflow({ pane: s.pane, merged: settings.shelfMergeCollections === true,
        centre: Math.round(s.centreTarget), count: s.items.length, step: dir, overflow: s.overflow });
      s.overflow = over.overflow;
      if (over.switchTo) {
        switchPane(over.switchTo, dir);
        return true;
      }
    }
    return centreOn(Math.round(s.centreTarget) + dir);
  }

  // Moves the centre (clamped): the window follows, the new centre pulses and ticks.
  function centreOn(index) {
    const target = Math.max(0, Math.min(s.items.length - 1, Math.round(index)));
    const dir = Math.sign(target - Math.round(s.centreTarget));
    if (!dir) return false;
    s.centreTarget = target;
    if (s.source === 'library') s.paneCentre[s.pane] = target;
    buildWindow(Infinity);
    const card = s.cards.get(target);
    if (card) card.pulse = 1;
    deps.tick?.(dir, false);
    return true;
  }

  function switchPane(pane, dir) {
    s.paneCentre[s.pane] = Math.round(s.centreTarget);
    const before = s.pane;
    s.pane = pane;
    const read = readItems();
    if (read.model.pane === before) { s.pane = before; return; }
    applyItems(read, { force: true });
    s.centreTarget = dir > 0 ? 0 : Math.max(0, s.items.length - 1);
    s.centre = s.centreTarget;
    s.paneCentre[s.pane] = s.centreTarget;
    s.paneSwitch = { at: s.time, dir };
    buildWindow(Infinity);
    deps.toast?.(paneToast(pane));
    deps.tick?.(dir, false);
  }

  function scrollBy(steps) {
    const n = Math.trunc(Number(steps) || 0);
    let moved = false;
    for (let i = 0; i < Math.abs(n); i += 1) moved = stepCards(Math.sign(n)) || moved;
    return moved;
  }

  function scrollTo(index) {
    if (canInteract()) centreOn(index);
  }

  // ---- pin
  function setPinned(open) {
    const next = Boolean(open) && s.mode !== 'off';
    if (next === s.pinned) return;
    s.pinned = next;
    if (next) {
      deps.lockControls?.(980);
      s.entranceAt = s.time;
      deps.hideSearch?.();
      if (!s.detail) deps.focus?.(s.mode === 'stage' ? 'shelf-stage' : 'shelf-side');
    } else if (!s.detail) {
      deps.focus?.(s.mode === 'stage' ? 'shelf-stage' : '');
    }
    publish();
  }

  function refreshTheme() {
    for (const card of s.cards.values()) card.drawKey = '';
    if (s.detail) {
      s.detail.panelKey = '';
      for (const row of s.detail.rowMeshes.values()) row.key = '';
    }
  }

  // A cover changed (the playing track's, or a custom one): rebuild at most every 0.2 s; a
  // change inside that gap is kept and rebuilt once the gap has passed, never dropped.
  function onCoverChange() {
    if (s.mode === 'off') return;
    if (s.time - s.coverAt < 0.2) { s.coverPending = true; return; }
    s.coverPending = false;
    s.coverAt = s.time;
    s.coverRebuilds += 1;
    rebuild();
  }

  // The guide's shelf step holds the zone open and puts its point on the zone's focus.
  function setGuideFlag(on, focus) {
    s.hover.guide = Boolean(on);
    if (!on) return;
    s.hover.value = Math.max(s.hover.value, 0.72);
    if (focus) {
      s.hover.x = focus.x;
      s.hover.y = focus.y;
    }
  }

  return {
    setMode,
    getMode: () => s.mode,
    update: frame.update,
    onCoverChange,
    rebuild,
    refreshTheme,
    raycastCards: picking.raycastCards,
    pickCardAtScreen: picking.pickCardAtScreen,
    next: () => stepCards(1),
    prev: () => stepCards(-1),
    scrollBy,
    scrollTo,
    getCenterIdx: () => Math.round(s.centreTarget),
    playPlaylistAt: picking.playPlaylistAt,
    openContent,
    closeContent: () => closeContent(),
    hasOpenContent: () => Boolean(s.detail),
    canInteract,
    clearSelected: () => { s.selected = -1; },
    setSelected: (index) => { s.selected = Number.isInteger(index) ? index : -1; },
    setPinned,
    isPinned: () => s.pinned,
    isVisible: visible,
    click: picking.click,
    contextMenu: picking.contextMenu,
    wheelStep: picking.wheelStep,
    stepRows: detail.stepRows,
    pointerOverShelf: picking.pointerOverShelf,
    mouseLeft: picking.mouseLeft,
    hover: s.hover,
    setGuideFlag,
    pointer: s.pointer,
    snapshot: () => shelfSnapshot({ THREE, camera, state: s, screenOf: picking.screenOf, imageFor, coverOf }),
  };
}

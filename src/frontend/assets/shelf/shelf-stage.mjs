// The 3D shelf on the stage: glass cards of the person's playlists (or the play queue), the
// side column or stage row, and a playlist's detail list. Driven by the stage's one loop
// through `update(dt)`; the area module binds it to the page.
import { CARD_RADIUS, cardAction, cardWindow, paneOverflow, paneToast, shelfItems, tracksAddress } from './shelf-model.mjs';
import { shelfSignature } from './shelf-rules.mjs';
import {
  accentRgb, clamp01, createHoverZone, detailAnchor, easeOutCubic, hoverReset, hoverStep, inPlayButton, presenceTarget, rowPose,
  rowRegion, rowStep, sideCardPose, stageCardPose, viewKind,
} from './shelf-layout.mjs';
import {
  CARD_H, CARD_W, PANEL_H, PANEL_W, ROW_H, ROW_W, countLine, paintCard, paintMirror, paintPanel, paintRow,
} from './shelf-draw.mjs';

const CARD_PLANE = [2.05, 1.025];
const ROW_PLANE = [2.5, 0.36];
const PANEL_PLANE = [2.62, 3.02];
const ROW_RADIUS = 5;
const CONNECTORS = 80;
const SKULL_PRESET = 6;

const rate = (k, dt) => 1 - (1 - k) ** Math.max(0.25, Math.min(4, dt * 60));
const SAFE_IMAGE = /^(https?:|data:image\/|blob:|\/)/i;

function canvasOf(doc, w, h, what) {
  const canvas = doc.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext?.('2d');
  if (!ctx) throw new Error(`Shelf ${what} canvas is unavailable`);
  return { canvas, ctx };
}

// A short stand-in for a cover address in a draw key (data addresses run to many kilobytes).
const coverTag = (address) => (address ? `${address.length}:${address.slice(-32)}` : '');
const itemKey = (item, i) => (item?.type === 'queue' ? `queue:${item.queueIndex}` : item?.playlistId ?? `item:${i}`);
const providerTag = (item) => (item?.provider === 'kugou' ? 'KG' : item?.provider === 'qq' ? 'QQ' : '');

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
  const cardGeometry = new THREE.PlaneGeometry(...CARD_PLANE);
  const rowGeometry = new THREE.PlaneGeometry(...ROW_PLANE);
  const panelGeometry = new THREE.PlaneGeometry(...PANEL_PLANE);
  const raycaster = new THREE.Raycaster();
  const ndc = new THREE.Vector2();
  const tmp = new THREE.Vector3();
  const images = new Map(); // address → {image, state}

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

  // ---- cards
  function makeCard(index) {
    const { canvas, ctx } = canvasOf(doc, CARD_W, CARD_H, 'card');
    const texture = new THREE.CanvasTexture(canvas);
    const material = new THREE.MeshBasicMaterial({ map: texture, transparent: true, side: THREE.DoubleSide, opacity: 0.96,
      depthTest: false, depthWrite: false });
    const mesh = new THREE.Mesh(cardGeometry, material);
    mesh.userData.shelfCard = index;
    const card = { index, item: s.items[index], mesh, canvas, ctx, texture, drawKey: '', float: 0, pulse: 0, drawn: 0 };
    s.group.add(mesh);
    s.cards.set(index, card);
    return card;
  }

  function dropCard(card) {
    s.group?.remove(card.mesh);
    card.texture.dispose();
    card.mesh.material.dispose();
  }

  function clearCards() {
    for (const card of s.cards.values()) dropCard(card);
    s.cards.clear();
  }

  function buildWindow(budget) {
    const wanted = new Set(cardWindow(s.centreTarget, s.items.length));
    for (const [index, card] of s.cards) {
      if (!wanted.has(index)) {
        dropCard(card);
        s.cards.delete(index);
      }
    }
    let built = 0;
    for (const index of wanted) {
      if (s.cards.has(index)) continue;
      if (built >= budget) break;
      makeCard(index);
      built += 1;
    }
  }

  function imageFor(address) {
    if (!address || !SAFE_IMAGE.test(address)) return { image: null, state: 'none', address: '' };
    let entry = images.get(address);
    if (!entry) {
      if (images.size > 96) images.delete(images.keys().next().value);
      entry = { image: null, state: 'loading', address };
      images.set(address, entry);
      const img = new win.Image();
      img.crossOrigin = 'anonymous';
      img.decoding = 'async';
      img.onload = () => { entry.image = img; entry.state = 'ready'; };
      img.onerror = () => { entry.state = 'failed'; };
      img.src = address;
    }
    return entry;
  }

  function isCurrent(item) {
    return item?.type === 'queue' && item.queueIndex === s.currentIndex;
  }

  // One scratch canvas serves every card's blur (cards are drawn one at a time).
  let scratch = null;
  function scratchCanvas() {
    if (!scratch) scratch = canvasOf(doc, CARD_W, CARD_H, 'card').canvas;
    return scratch;
  }

  function drawCard(card, centreIdx, accent, epoch) {
    const { item } = card;
    const o = Math.abs(card.index - s.centre);
    const centre = card.index === centreIdx;
    const blur = Math.min(5, Math.floor(o));
    const cover = imageFor(deps.coverOf(item));
    const current = isCurrent(item);
    const live = centre || current || o < 1.5;
    const key = [itemKey(item, card.index), item?.title, item?.sub, item?.tag, coverTag(cover.address), cover.state, centre ? 1 : 0,
      card.index === s.selected ? 1 : 0, blur, centre ? s.beatBucket : 0, settings.shelfAccentColor, settings.shelfBgOpacity,
      live ? epoch : 0].join('|');
    if (key === card.drawKey) return;
    card.drawKey = key;
    paintCard(card.ctx, {
      item, image: cover.state === 'ready' ? cover.image : null, accent, bgOpacity: Number(settings.shelfBgOpacity) || 0.9,
      centre, selected: card.index === s.selected, current, blur, bass: Math.min(1, s.input?.bass ?? 0), time: s.time,
      providerTag: providerTag(item), scratch: blur > 0 ? scratchCanvas() : null,
    });
    card.texture.needsUpdate = true;
    card.drawn += 1;
  }

  // ---- stage-mode extras: connector particles and the floor mirror
  function buildExtras() {
    if (s.extras) return;
    const positions = new Float32Array(CONNECTORS * 3);
    const seeds = new Float32Array(CONNECTORS * 2);
    for (let i = 0; i < CONNECTORS; i += 1) {
      positions[i * 3] = (i / (CONNECTORS - 1)) * 12 - 6;
      positions[i * 3 + 1] = -2.2 + (Math.random() - 0.5) * 0.12;
      positions[i * 3 + 2] = 0.6 + Math.random() * 0.5;
      seeds[i * 2] = positions[i * 3];
      seeds[i * 2 + 1] = Math.random() * Math.PI * 2;
    }
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
    const points = new THREE.Points(geometry, new THREE.PointsMaterial({
      color: new THREE.Color(0.56, 0.91, 1), size: 4 * (win.devicePixelRatio || 1), sizeAttenuation: false,
      transparent: true, opacity: 0.7, blending: THREE.AdditiveBlending, depthWrite: false,
    }));
    const { canvas, ctx } = canvasOf(doc, 64, 256, 'mirror');
    paintMirror(ctx, 64, 256);
    const mirrorTexture = new THREE.CanvasTexture(canvas);
    const mirror = new THREE.Mesh(new THREE.PlaneGeometry(10, 1.8), new THREE.MeshBasicMaterial({
      map: mirrorTexture, transparent: true, opacity: 0.55, depthWrite: false, side: THREE.DoubleSide,
    }));
    mirror.position.set(0, -2.85, 0.4);
    mirror.rotation.x = -Math.PI / 2;
    scene.add(points, mirror);
    s.extras = { points, mirror, seeds, mirrorTexture };
  }

  function dropExtras() {
    if (!s.extras) return;
    const { points, mirror, mirrorTexture } = s.extras;
    scene.remove(points, mirror);
    points.geometry.dispose();
    points.material.dispose();
    mirror.geometry.dispose();
    mirror.material.dispose();
    mirrorTexture.dispose();
    s.extras = null;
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
      dropExtras();
      s.pinned = false;
      s.presence = 0;
      s.signature = '';
    } else {
      if (!s.group) {
        s.group = new THREE.Group();
        s.group.name = 'shelf';
        scene.add(s.group);
      }
      if (next === 'stage') buildExtras(); else dropExtras();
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

  const canInteract = () => s.mode !== 'off' && s.items.length > 0;
  const visible = () => s.mode !== 'off' && s.presence > 0.01;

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

  // ---- detail list
  function openContent(index) {
    if (!canInteract()) return;
    const i = Math.max(0, Math.min(s.items.length - 1, Math.round(index)));
    const item = s.items[i];
    const action = cardAction(item);
    if (action.kind === 'playQueue') { deps.act.playQueue(action.index); return; }
    if (action.kind === 'empty') { deps.act.openLogin(); return; }
    closeContent(true);
    scrollTo(i);
    const kind = item.type === 'podcastCollection' ? 'podcast' : 'playlist';
    const token = {};
    const group = new THREE.Group();
    group.name = 'shelf-detail';
    const { canvas, ctx } = canvasOf(doc, PANEL_W, PANEL_H, 'content panel');
    const panelTexture = new THREE.CanvasTexture(canvas);
    const panel = new THREE.Mesh(panelGeometry, new THREE.MeshBasicMaterial({ map: panelTexture, transparent: true,
      side: THREE.DoubleSide, opacity: 0, depthTest: false, depthWrite: false }));
    panel.renderOrder = 90;
    panel.userData.shelfPanel = true;
    group.add(panel);
    s.group.add(group);
    s.detail = {
      token, title: item.title || '歌单详情', kind, sourceIdx: i, item, rows: [], status: 'loading', centreTarget: 0,
      centre: 0, group, panel, panelCtx: ctx, panelTexture, panelKey: '', rowMeshes: new Map(), openedAt: s.time,
      playlistId: action.playlistId,
    };
    setPinned(true);
    deps.focus?.(s.mode === 'stage' ? 'shelf-stage' : 'shelf-detail');
    publish();
    Promise.resolve().then(() => deps.fetchJson(tracksAddress(action.playlistId))).then((reply) => {
      if (s.detail?.token !== token) return;
      if (reply?.error || reply?.loggedIn === false) throw new Error('load failed');
      const list = Array.isArray(reply?.tracks) ? reply.tracks : Array.isArray(reply?.items) ? reply.items : null;
      if (!list) throw new Error('no list');
      s.detail.rows = list;
      s.detail.status = list.length ? 'ready' : 'empty';
      clearRows();
    }).catch(() => {
      if (s.detail?.token !== token) return;
      s.detail.status = 'error';
      clearRows();
      deps.toast?.('歌单加载失败');
    });
  }

  function clearRows() {
    const d = s.detail;
    if (!d) return;
    for (const row of d.rowMeshes.values()) dropRow(d, row);
    d.rowMeshes.clear();
  }

  function dropRow(d, row) {
    d.group.remove(row.mesh);
    row.texture.dispose();
    row.mesh.material.dispose();
  }

  function stateRow(d) {
    if (d.status === 'loading') return { state: 'loading', text: '加载中…', sub: '正在载入歌单' };
    if (d.status === 'error') return { state: 'error', text: '歌单加载失败' };
    if (d.status === 'empty') return { state: 'empty', text: d.kind === 'podcast' ? '播客为空' : '歌单为空' };
    return null;
  }

  function closeContent(immediate = false) {
    const d = s.detail;
    if (!d) return;
    s.detail = null;
    if (immediate || !s.group) {
      disposeDetail(d);
    } else {
      d.closingAt = s.time;
      s.closing.push(d);
    }
    if (s.mode !== 'off') deps.focus?.(s.mode === 'stage' ? 'shelf-stage' : s.pinned ? 'shelf-side' : '');
    publish();
  }

  function disposeDetail(d) {
    for (const row of d.rowMeshes.values()) dropRow(d, row);
    d.rowMeshes.clear();
    d.group.parent?.remove(d.group);
    d.panelTexture.dispose();
    d.panel.material.dispose();
  }

  // A podcast collection lists either episodes (playable) or radios (opened to their programmes).
  const isRadio = (d, row) => row?.type === 'podcast-radio'
    || (d.kind === 'podcast' && d.item.itemType !== 'voice' && row?.type !== 'podcast');
  const playable = (row) => Boolean(row) && !isRadio(s.detail, row);

  function playRow(index) {
    const d = s.detail;
    if (!d || d.status !== 'ready') return;
    const row = d.rows[index];
    if (!row) return;
    if (d.kind === 'podcast' && !playable(row)) {
      deps.act.openRadio(row);
      closeContent();
      return;
    }
    const list = d.rows.filter(playable);
    const at = list.indexOf(row);
    if (at < 0) return;
    deps.act.playRows(list, at);
    closeContent();
  }

  function stepRows(dir) {
    const d = s.detail;
    if (!d || !dir) return false;
    const count = d.status === 'ready' ? d.rows.length : 1;
    const next = Math.max(0, Math.min(count - 1, Math.round(d.centreTarget) + dir));
    if (next === Math.round(d.centreTarget)) return false;
    d.centreTarget = next;
    deps.tick?.(dir, true);
    return true;
  }

  function rowAction(index, region) {
    const d = s.detail;
    if (!d || d.status !== 'ready') return;
    const row = d.rows[index];
    if (!row) return;
    const centre = index === Math.round(d.centreTarget);
    if (centre && region === 'like') { deps.act.like(row); return; }
    if (centre && region === 'collect') { deps.act.collect(row); return; }
    if (centre && region === 'next') { queueRowNext(index); return; }
    if (centre && region === 'play') { playRow(index); return; }
    if (playable(row) || d.kind === 'podcast') { playRow(index); return; }
    d.centreTarget = index;
  }

  function queueRowNext(index) {
    const d = s.detail;
    const row = d?.rows[index];
    if (!row || !playable(row)) return;
    deps.act.queueNext(row);
    const mesh = d.rowMeshes.get(index);
    if (mesh) mesh.pulse = 1;
  }

  // ---- picking
  function rayAt(x, y) {
    ndc.set((x / Math.max(1, win.innerWidth)) * 2 - 1, -(y / Math.max(1, win.innerHeight)) * 2 + 1);
    camera.updateMatrixWorld();
    raycaster.setFromCamera(ndc, camera);
    return raycaster.ray;
  }

  function raycastCards(ray) {
    if (!s.group || !visible()) return null;
    raycaster.ray.copy(ray);
    const meshes = [...s.cards.values()].filter((c) => c.mesh.visible).map((c) => c.mesh);
    const hits = raycaster.intersectObjects(meshes, false);
    const hit = hits.sort((a, b) => b.object.renderOrder - a.object.renderOrder)[0];
    return hit ? { index: hit.object.userData.shelfCard, uv: hit.uv } : null;
  }

  function screenOf(object) {
    object.getWorldPosition(tmp);
    tmp.project(camera);
    return { x: (tmp.x + 1) / 2 * win.innerWidth, y: (1 - tmp.y) / 2 * win.innerHeight };
  }

  function pickCardAtScreen(x, y, margin = 72) {
    const hit = raycastCards(rayAt(x, y));
    if (hit) return hit;
    if (!margin || !s.group || !visible()) return null;
    let best = null;
    for (const card of s.cards.values()) {
      if (!card.mesh.visible) continue;
      const p = screenOf(card.mesh);
      const d = Math.hypot(p.x - x, p.y - y);
      if (d <= margin && (!best || d < best.d)) best = { index: card.index, uv: null, d };
    }
    return best ? { index: best.index, uv: null } : null;
  }

  function pickRow(x, y) {
    const d = s.detail;
    if (!d) return null;
    rayAt(x, y);
    const targets = [...d.rowMeshes.values()].map((r) => r.mesh);
    const hits = raycaster.intersectObjects([...targets, d.panel], false);
    if (!hits.length) return null;
    const hit = hits[0];
    if (hit.object.userData.shelfPanel) return { panel: true };
    return { index: hit.object.userData.shelfRow, uv: hit.uv };
  }

  // ---- input
  function click(x, y) {
    if (s.mode === 'off' || !s.group) return false;
    if (s.detail) {
      const row = pickRow(x, y);
      if (row && !row.panel) {
        rowAction(row.index, rowRegion(row.uv?.x ?? 0, row.uv?.y ?? 0.5));
        return true;
      }
      if (row?.panel) return true;
      const card = pickCardAtScreen(x, y, 0);
      closeContent();
      if (card) scrollTo(card.index);
      return true;
    }
    if (!canInteract()) return false;
    const always = deps.alwaysShown?.() ?? false;
    if (s.mode === 'side' && !s.pinned && !always && s.presence < 0.5) return false;
    const hit = pickCardAtScreen(x, y, 0);
    if (!hit) {
      if (s.pinned) { setPinned(false); return true; }
      return false;
    }
    if (s.mode === 'side') setPinned(true);
    if (hit.index === Math.round(s.centreTarget)) {
      const item = s.items[hit.index];
      if (item?.type !== 'queue' && hit.uv && inPlayButton(hit.uv.x, hit.uv.y)) playPlaylistAt(hit.index);
      else openContent(hit.index);
    } else {
      scrollTo(hit.index);
    }
    return true;
  }

  function contextMenu(x, y) {
    if (s.mode === 'off') return 'switch-on';
    if (s.detail) {
      const row = pickRow(x, y);
      if (row && !row.panel) { queueRowNext(row.index); return 'queued'; }
      closeContent();
      setPinned(true);
      return 'closed';
    }
    setPinned(!s.pinned);
    return s.pinned ? 'pinned' : 'unpinned';
  }

  function playPlaylistAt(index) {
    const item = s.items[index];
    const action = cardAction(item);
    if (action.kind === 'playQueue') { deps.act.playQueue(action.index); return; }
    if (action.kind !== 'loadPlaylist') { deps.act.openLogin(); return; }
    closeContent();
    deps.act.playPlaylist(action.playlistId, action.title);
  }

  /** Wheel steps (already gathered): rows while content is open, else cards. */
  function wheelStep(dir) {
    if (s.detail) return stepRows(dir);
    return stepCards(dir);
  }

  function pointerOverShelf(x, y) {
    if (!visible()) return false;
    if (s.detail) return Boolean(pickRow(x, y)) || Boolean(pickCardAtScreen(x, y, 0));
    return Boolean(pickCardAtScreen(x, y, 0));
  }

  function mouseLeft() {
    hoverReset(s.hover);
    closeContent();
    setPinned(false);
    if (s.mode === 'side') deps.focus?.('');
  }

  // ---- frame
  function update(dt) {
    s.time += dt;
    if (s.mode === 'off' || !s.group) return;
    const splash = deps.isSplash?.() ?? false;
    s.group.visible = !splash;
    if (s.time - s.readAt >= 0.8) {
      s.readAt = s.time;
      if (applyItems(readItems())) buildWindow(splash ? 2 : Infinity);
    }
    if (s.coverPending && s.time - s.coverAt >= 0.2) onCoverChange();
    buildWindow(splash ? 2 : Infinity);
    const now = deps.now();
    const frames = Math.max(0.25, Math.min(4, dt * 60));
    const always = deps.alwaysShown?.() ?? false;
    const hover = hoverStep(s.hover, now, frames);
    const target = presenceTarget({ mode: s.mode, pinned: s.pinned, always, hover, hasItems: s.items.length > 0 });
    s.presence += (target - s.presence) * rate(target > s.presence ? 0.22 : 0.18, dt);
    if (Math.abs(target - s.presence) < 1e-3) s.presence = target;
    s.centre += (s.centreTarget - s.centre) * rate(0.14, dt);
    if (Math.abs(s.centreTarget - s.centre) < 1e-3) s.centre = s.centreTarget;
    s.pointer.sx += (s.pointer.x - s.pointer.sx) * rate(0.06, dt);
    s.pointer.sy += (s.pointer.y - s.pointer.sy) * rate(0.06, dt);

    // Redraw cadence of the live cards, and the beat bucket of the centre card.
    const input = s.input ?? {};
    const bucket = Math.min(4, Math.floor((input.bass ?? 0) * 5));
    let epoch = s.redrawAt;
    if (s.time - s.redrawAt >= (input.playing ? 1.35 : 4) || bucket !== s.beatBucket) {
      s.redrawAt = s.time;
      s.beatBucket = bucket;
      epoch = s.time;
    }

    const view = viewKind(win.innerWidth, win.innerHeight);
    const preset = stage.preset;
    const accent = accentRgb(settings.shelfAccentColor);
    const centreIdx = Math.round(s.centreTarget);
    const switchP = clamp01((s.time - s.paneSwitch.at) / 0.72);
    const paneFade = switchP < 1 ? 1 - switchP : 0;
    const open = s.detail;
    const lowOrder = always && !s.pinned && !open;
    for (const card of s.cards.values()) {
      const r = card.index - s.centre;
      const o = Math.abs(r);
      const entranceP = clamp01((s.time - s.entranceAt - 0.035 * o) / 0.62);
      card.pulse *= 1 - rate(0.06, dt);
      const selected = card.index === s.selected;
      card.float += ((selected ? 1 : 0) - card.float) * rate(selected ? 0.2 : 0.13, dt);
      const common = { r, view, settings, entrance: entranceP, pulse: card.pulse, presence: s.presence,
        paneShift: paneFade * (s.mode === 'stage' ? 0.8 : 0.6) * s.paneSwitch.dir, paneFade };
      const pose = s.mode === 'stage' ? stageCardPose(common)
        : sideCardPose({ ...common, preset, float: card.float, idle: s.hover.inZone ? Math.sin(s.time * 1.6 + card.index) : 0 });
      card.mesh.position.set(pose.x, pose.y, pose.z);
      card.mesh.scale.setScalar(pose.scale);
      // On the skull preset the side cards face the camera and keep only small tilts.
      if (s.mode === 'side' && preset === SKULL_PRESET) faceCamera(card.mesh.quaternion, pose.rotX, 0.35 * pose.rotY);
      else card.mesh.rotation.set(pose.rotX, pose.rotY, 0);
      let opacity = pose.opacity * 0.96;
      let dim = 1;
      if (open) {
        opacity = card.index === open.sourceIdx ? 0.16 : 0.08;
        dim = card.index === open.sourceIdx ? 0.42 : 0.25;
      }
      card.mesh.material.opacity = opacity;
      card.mesh.material.color.setScalar(dim);
      card.mesh.visible = opacity > 0.01 && s.presence > 0.01;
      card.mesh.renderOrder = (lowOrder ? 30 : 60) + Math.max(0, CARD_RADIUS * 2 - Math.round(o * 2));
      if (card.mesh.visible || card.drawn === 0) drawCard(card, centreIdx, accent, epoch);
    }

    // The whole group follows the field (always shown) or the pointer.
    const field = stage.field?.points?.rotation;
    if (s.mode === 'side' && always && field) {
      s.group.rotation.x += (field.x * 0.3 - s.group.rotation.x) * rate(0.075, dt);
      s.group.rotation.y += (field.y * 0.3 - s.group.rotation.y) * rate(0.075, dt);
    } else {
      s.group.rotation.x += (-0.01 * s.pointer.sy - s.group.rotation.x) * rate(0.045, dt);
      s.group.rotation.y += (0.018 * s.pointer.sx - s.group.rotation.y) * rate(0.045, dt);
    }
    s.group.position.set(0.06 * s.pointer.sx * s.presence, 0.046 * s.pointer.sy * s.presence
      + (s.mode === 'stage' ? 0.04 * Math.sin(0.3 * s.time) : 0), 0);

    if (s.extras) {
      const pos = s.extras.points.geometry.attributes.position;
      for (let i = 0; i < CONNECTORS; i += 1) {
        pos.array[i * 3] = s.extras.seeds[i * 2] + 1.5 * Math.sin(0.2 * s.time + s.extras.seeds[i * 2 + 1]);
      }
      pos.needsUpdate = true;
      s.extras.points.visible = !splash && s.items.length > 0;
      s.extras.mirror.visible = s.extras.points.visible;
      s.extras.points.material.opacity = 0.7 * s.presence;
    }

    updateDetail(dt, view, preset, accent);
  }

  function updateDetail(dt, view, preset, accent) {
    for (const d of s.closing.slice()) {
      const p = clamp01((s.time - d.closingAt) / 0.17);
      d.group.position.x += 0.004;
      d.panel.material.opacity = 0.86 * (1 - p) * (Number(settings.shelfOpacity) || 1);
      for (const row of d.rowMeshes.values()) row.mesh.material.opacity *= 1 - p;
      if (p >= 1) {
        disposeDetail(d);
        s.closing.splice(s.closing.indexOf(d), 1);
      }
    }
    const d = s.detail;
    if (!d) return;
    const anchor = detailAnchor({ view, preset, settings, mode: s.mode });
    const inP = easeOutCubic((s.time - d.openedAt) / 0.48);
    d.group.position.set(anchor.x + (1 - inP) * 0.9, anchor.y, anchor.z);
    // Landscape: the title panel stands right of the rows, over the dimmed cards; portrait: above them.
    d.group.scale.setScalar(view.portrait ? 0.62 : 0.7);
    if (view.portrait) d.panel.position.set(0, 2.55, -0.05);
    else d.panel.position.set(2.7, -0.35, -0.05);
    d.rowsTop = view.portrait ? -0.2 : 0.9;
    // The list faces the camera under the dynamic shelf camera (and on the skull preset); under
    // the static one it leans with the particle field instead.
    const field = stage.field?.points?.rotation;
    if (settings.shelfCameraMode === 'static' && preset !== SKULL_PRESET && field) {
      tmpEuler.set(field.x * 0.3, field.y * 0.3, 0);
      d.group.quaternion.setFromEuler(tmpEuler);
      if (s.group) d.group.quaternion.premultiply(tmpQuat.copy(s.group.quaternion).invert());
    } else {
      faceCamera(d.group.quaternion, 0, 0);
    }
    const fadeIn = clamp01((s.time - d.openedAt) / 0.72);
    d.panel.material.opacity = 0.86 * fadeIn * (Number(settings.shelfOpacity) || 1);
    const count = d.status === 'ready' ? d.rows.length : 0;
    const panelKey = [d.title, d.status, count, settings.shelfAccentColor, settings.shelfBgOpacity,
      Math.floor(s.time * 4)].join('|');
    if (panelKey !== d.panelKey) {
      d.panelKey = panelKey;
      const cover = imageFor(deps.coverOf(d.item));
      paintPanel(d.panelCtx, { title: d.title, countLine: countLine(d.kind, d.status, count),
        image: cover.state === 'ready' ? cover.image : null, accent, bgOpacity: Number(settings.shelfBgOpacity) || 0.9, time: s.time });
      d.panelTexture.needsUpdate = true;
    }

    d.centre += (d.centreTarget - d.centre) * rate(0.16, dt);
    if (Math.abs(d.centreTarget - d.centre) < 1e-3) d.centre = d.centreTarget;
    const special = stateRow(d);
    const wanted = special ? [0] : cardWindow(d.centreTarget, count, ROW_RADIUS);
    for (const [index, row] of d.rowMeshes) {
      if (!wanted.includes(index)) { dropRow(d, row); d.rowMeshes.delete(index); }
    }
    const step = rowStep({ view, preset });
    for (const index of wanted) {
      let row = d.rowMeshes.get(index);
      if (!row) {
        const { canvas, ctx } = canvasOf(doc, ROW_W, ROW_H, 'content row');
        const texture = new THREE.CanvasTexture(canvas);
        const mesh = new THREE.Mesh(rowGeometry, new THREE.MeshBasicMaterial({ map: texture, transparent: true,
          side: THREE.DoubleSide, opacity: 0, depthTest: false, depthWrite: false }));
        mesh.userData.shelfRow = index;
        d.group.add(mesh);
        row = { mesh, canvas, ctx, texture, key: '', pulse: 0 };
        d.rowMeshes.set(index, row);
      }
      const r = index - d.centre;
      const pose = rowPose(r, step);
      row.pulse *= 1 - rate(0.08, dt);
      row.mesh.position.set(0, (d.rowsTop ?? 0.9) + pose.y, 0.02);
      row.mesh.scale.setScalar(pose.scale * (1 + 0.05 * row.pulse));
      row.mesh.material.opacity = pose.opacity * fadeIn * (Number(settings.shelfOpacity) || 1);
      row.mesh.renderOrder = 100 + Math.max(0, 10 - Math.round(Math.abs(r) * 2));
      const track = special ? null : d.rows[index];
      const centre = index === Math.round(d.centreTarget);
      const liked = track && centre ? Boolean(deps.act.isLiked?.(track)) : false;
      const cover = track ? imageFor(deps.coverOf(track)) : { state: 'none' };
      const key = special ? `${special.state}|${special.state === 'loading' ? Math.floor(s.time * 8) : ''}`
        : [index, track?.name, track?.artist, centre ? 1 : 0, liked ? 1 : 0, cover.state, settings.shelfAccentColor,
          settings.shelfBgOpacity].join('|');
      if (key !== row.key) {
        row.key = key;
        paintRow(row.ctx, { row: special ?? { index, name: track?.name ?? track?.title ?? '', artist: rowArtist(track) },
          centre: special ? true : centre, liked, image: cover.state === 'ready' ? cover.image : null, accent,
          bgOpacity: Number(settings.shelfBgOpacity) || 0.9, time: s.time });
        row.texture.needsUpdate = true;
      }
    }
  }
  const tmpQuat = new THREE.Quaternion();
  const tilt = new THREE.Quaternion();
  const tmpEuler = new THREE.Euler();

  // Sets `q` (a child of the shelf group) to face the camera, then tilts it by (x, y) radians;
  // the group's own rotation is undone first.
  function faceCamera(q, x, y) {
    q.copy(camera.quaternion);
    if (s.group) q.premultiply(tmpQuat.copy(s.group.quaternion).invert());
    if (x || y) q.multiply(tilt.setFromEuler(tmpEuler.set(x, y, 0)));
  }

  function rowArtist(track) {
    if (!track) return '';
    if (typeof track.artist === 'string' && track.artist) return track.artist;
    if (track.djName) return track.djName;
    return '未知歌手';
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

  // The angle between an object's front and the camera's view axis (0: it faces the camera squarely).
  function facingDegrees(object) {
    object.updateWorldMatrix(true, false);
    const front = new THREE.Vector3(0, 0, 1).transformDirection(object.matrixWorld);
    const back = new THREE.Vector3(0, 0, 1).applyQuaternion(camera.quaternion);
    return Math.round(THREE.MathUtils.radToDeg(front.angleTo(back)) * 10) / 10;
  }

  function snapshot() {
    const d = s.detail;
    const cards = [...s.cards.values()].sort((a, b) => a.index - b.index).map((c) => {
      const p = c.mesh.visible && s.group ? screenOf(c.mesh) : null;
      return { index: c.index, key: itemKey(c.item, c.index), title: c.item?.title ?? '', tag: c.item?.tag ?? '',
        providerTag: providerTag(c.item), visible: c.mesh.visible, drawn: c.drawn, opacity: c.mesh.material.opacity,
        cover: (({ state, address }) => ({ state, address }))(imageFor(deps.coverOf(c.item))),
        facing: facingDegrees(c.mesh),
        screen: p ? { x: Math.round(p.x), y: Math.round(p.y) } : null };
    });
    return {
      mode: s.mode, pinned: s.pinned, contentOpen: Boolean(d), source: s.source, pane: s.pane,
      itemCount: s.items.length, itemKeys: s.items.map(itemKey), cardCount: s.cards.size, cards,
      centre: Math.round(s.centreTarget), centreSmoothed: s.centre, selected: s.selected, presence: s.presence,
      hover: s.hover.value, hoverTarget: s.hover.target, hoverPoint: { x: s.hover.x, y: s.hover.y },
      guide: s.hover.guide, time: s.time, coverAt: s.coverAt, rebuilds: s.rebuilds, coverRebuilds: s.coverRebuilds, extras: Boolean(s.extras), groupVisible: Boolean(s.group?.visible),
      detail: d ? {
        title: d.title, kind: d.kind, status: d.status, playlistId: d.playlistId, centre: Math.round(d.centreTarget),
        rowCount: d.rows.length, rows: d.rows.map((r) => ({ name: r?.name ?? r?.title ?? '', artist: rowArtist(r) })),
        rowMeshes: [...d.rowMeshes.entries()].map(([index, row]) => {
          const p = screenOf(row.mesh);
          return { index, screen: { x: Math.round(p.x), y: Math.round(p.y) } };
        }),
      } : null,
    };
  }

  return {
    setMode,
    getMode: () => s.mode,
    update,
    onCoverChange,
    rebuild,
    refreshTheme,
    raycastCards,
    pickCardAtScreen,
    next: () => stepCards(1),
    prev: () => stepCards(-1),
    scrollBy,
    scrollTo,
    getCenterIdx: () => Math.round(s.centreTarget),
    playPlaylistAt,
    openContent,
    closeContent: () => closeContent(),
    hasOpenContent: () => Boolean(s.detail),
    canInteract,
    clearSelected: () => { s.selected = -1; },
    setSelected: (index) => { s.selected = Number.isInteger(index) ? index : -1; },
    setPinned,
    isPinned: () => s.pinned,
    isVisible: visible,
    click,
    contextMenu,
    wheelStep,
    stepRows,
    pointerOverShelf,
    mouseLeft,
    hover: s.hover,
    setGuideFlag,
    pointer: s.pointer,
    snapshot,
  };
}

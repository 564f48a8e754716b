// A playlist's (or podcast collection's) detail list on the shelf: the title panel and the rows
// around the centre row, their loading from the server, the row actions (play, like, collect,
// queue next, open a radio) and the list's motion each frame.
import { cardWindow, cardAction, tracksAddress } from './shelf-model.mjs';
import { clamp01, detailAnchor, easeOutCubic, rate, rowPose, rowStep } from './shelf-layout.mjs';
import { PANEL_H, PANEL_W, ROW_H, ROW_W, countLine, paintPanel, paintRow } from './shelf-draw.mjs';
import { canvasOf } from './shelf-cards.mjs';
import { presetById } from '../stage/presets/index.mjs';

const ROW_PLANE = [2.5, 0.36];
const PANEL_PLANE = [2.62, 3.02];
const ROW_RADIUS = 5;

/** The artist line of a detail row. */
export function rowArtist(track) {
  if (!track) return '';
  if (typeof track.artist === 'string' && track.artist) return track.artist;
  if (track.djName) return track.djName;
  return '未知歌手';
}

/**
 * deps: {THREE, stage (field), document, settings (live visual record), state (the shelf's record:
 *        owns detail and closing; reads group, items, mode, pinned, time), act (the shelf's actions),
 *        fetchJson(address), toast?(text), tick?(dir, rows), focus?(type), publish(), setPinned(open),
 *        scrollTo(index), canInteract(), imageFor(address), coverOf(item), faceCamera(q, x, y)}
 */
export function createShelfDetail(deps) {
  const { THREE, stage, document: doc, settings, state: s } = deps;
  const { canInteract, setPinned, scrollTo, publish, imageFor, faceCamera } = deps;
  const rowGeometry = new THREE.PlaneGeometry(...ROW_PLANE);
  const panelGeometry = new THREE.PlaneGeometry(...PANEL_PLANE);
  const tmpQuat = new THREE.Quaternion();
  const tmpEuler = new THREE.Euler();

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
    if (settings.shelfCameraMode === 'static' && presetById(preset).shelfLayout !== 'skull' && field) {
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

  return { openContent, closeContent, disposeDetail, playRow, stepRows, rowAction, queueRowNext, updateDetail };
}

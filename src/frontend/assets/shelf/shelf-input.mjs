// The shelf's picking and input: rays from screen points onto the cards and the detail rows
// (with a near-miss margin for touch), and what a click, a context menu, a wheel step and the
// pointer leaving the page do.
import { cardAction } from './shelf-model.mjs';
import { hoverReset, inPlayButton, rowRegion } from './shelf-layout.mjs';

/**
 * deps: {THREE, camera, window, state (the shelf's record: reads mode, group, cards, items, detail,
 *        pinned, presence, centreTarget, hover), act (the shelf's actions), alwaysShown?(), focus?(type),
 *        visible(), canInteract(), setPinned(open), scrollTo(index), stepCards(dir),
 *        detail (openContent, closeContent, rowAction, queueRowNext, stepRows)}
 */
export function createShelfInput(deps) {
  const { THREE, camera, window: win, state: s, visible, canInteract, setPinned, scrollTo, stepCards } = deps;
  const { openContent, closeContent, rowAction, queueRowNext, stepRows } = deps.detail;
  const raycaster = new THREE.Raycaster();
  const ndc = new THREE.Vector2();
  const tmp = new THREE.Vector3();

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

  return { raycastCards, screenOf, pickCardAtScreen, click, contextMenu, playPlaylistAt, wheelStep, pointerOverShelf,
    mouseLeft };
}

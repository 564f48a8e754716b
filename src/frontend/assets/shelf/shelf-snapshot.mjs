// The test view's plain-data picture of the shelf: its cards with where they show on screen and
// how squarely they face the camera, and the open detail list.
import { itemKey, providerTag } from './shelf-cards.mjs';
import { rowArtist } from './shelf-detail.mjs';

// The angle between an object's front and the camera's view axis (0: it faces the camera squarely).
function facingDegrees(THREE, camera, object) {
  object.updateWorldMatrix(true, false);
  const front = new THREE.Vector3(0, 0, 1).transformDirection(object.matrixWorld);
  const back = new THREE.Vector3(0, 0, 1).applyQuaternion(camera.quaternion);
  return Math.round(THREE.MathUtils.radToDeg(front.angleTo(back)) * 10) / 10;
}

/**
 * deps: {THREE, camera, state (the shelf's record), screenOf(object) → {x, y} px,
 *        imageFor(address) → {state, address}, coverOf(item) → address}
 */
export function shelfSnapshot(deps) {
  const { THREE, camera, state: s, screenOf, imageFor } = deps;
  const d = s.detail;
  const cards = [...s.cards.values()].sort((a, b) => a.index - b.index).map((c) => {
    const p = c.mesh.visible && s.group ? screenOf(c.mesh) : null;
    return { index: c.index, key: itemKey(c.item, c.index), title: c.item?.title ?? '', tag: c.item?.tag ?? '',
      providerTag: providerTag(c.item), visible: c.mesh.visible, drawn: c.drawn, opacity: c.mesh.material.opacity,
      cover: (({ state, address }) => ({ state, address }))(imageFor(deps.coverOf(c.item))),
      facing: facingDegrees(THREE, camera, c.mesh),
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

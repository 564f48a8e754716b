// The shelf's frame: its items re-read on a cadence, the presence and centre eased, each card
// posed (side column or stage row) and redrawn when due, the group following the field or the
// pointer, then the extras and the detail list.
import { CARD_RADIUS } from './shelf-model.mjs';
import {
  accentRgb, clamp01, hoverStep, presenceTarget, rate, sideCardPose, stageCardPose, viewKind,
} from './shelf-layout.mjs';
import { presetById } from '../stage/presets/index.mjs';

/**
 * Sets `q` (a child of the shelf group) to face the camera, then tilts it by (x, y) radians;
 * the group's own rotation is undone first. deps: {THREE, camera, state (the shelf's record: group)}
 */
export function createCameraFacing({ THREE, camera, state: s }) {
  const tmpQuat = new THREE.Quaternion();
  const tilt = new THREE.Quaternion();
  const tmpEuler = new THREE.Euler();
  return function faceCamera(q, x, y) {
    q.copy(camera.quaternion);
    if (s.group) q.premultiply(tmpQuat.copy(s.group.quaternion).invert());
    if (x || y) q.multiply(tilt.setFromEuler(tmpEuler.set(x, y, 0)));
  };
}

/**
 * deps: {stage (preset, field), window, settings (live visual record), now() ms, isSplash?(), alwaysShown?(),
 *        state (the shelf's record), readItems(), applyItems(read), onCoverChange(), faceCamera(q, x, y),
 *        cards (buildWindow, drawCard), extras (updateExtras), detail (updateDetail)}
 */
export function createShelfFrame(deps) {
  const { stage, window: win, settings, state: s, readItems, applyItems, onCoverChange, faceCamera } = deps;
  const { buildWindow, drawCard } = deps.cards;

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
      if (s.mode === 'side' && presetById(preset).shelfLayout === 'skull') faceCamera(card.mesh.quaternion, pose.rotX, 0.35 * pose.rotY);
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

    deps.extras.updateExtras(splash);
    deps.detail.updateDetail(dt, view, preset, accent);
  }

  return { update };
}

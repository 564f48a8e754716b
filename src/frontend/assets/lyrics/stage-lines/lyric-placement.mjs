// Where the lyric block stands each frame: the glow and bloom drive from the beat, the snaps the
// preset, the recentre and the shelf's camera focus ask for, and the group's placement (the
// skull's mouth, in front of the camera, or on the particle field) with its fit to the view.
import { clamp } from '../../stage/colors.mjs';
import {
  SKULL_MOUTH, SKULL_MOUTH_FRONT, lyricFitScale, lyricLayout, lyricProfile, lyricRenderOrder, lyricShelfView,
  presetChangeSnap, stepProfile,
} from './lyric-layout.mjs';
import { approach, rate } from './lyric-ease.mjs';
import { presetById } from '../../stage/presets/index.mjs';

/**
 * deps: {THREE, stage (preset, uniforms, camera, orbit, field, beatCam, features), settings,
 *        skull?() (the skull layer), shelf?() (the shelf state), eachLine(fn) (the lines on stage),
 *        state (the lyric stage's record: group, follow, beatGlow, highBloom, snapFrames, lockFit,
 *        layout, profile, mouth and the snap/lock flags)}
 */
export function createLyricPlacement(deps) {
  const { THREE, stage, settings, state: ls } = deps;
  const { camera, uniforms: u } = stage;
  const v1 = new THREE.Vector3();
  const v2 = new THREE.Vector3();
  const q1 = new THREE.Quaternion();
  const q2 = new THREE.Quaternion();
  const e1 = new THREE.Euler();

  function snapLyricsToCamera(frames = 8) {
    ls.snapFrames = Math.max(ls.snapFrames, frames);
  }

  function glowDrive(dt) {
    const g = settings.lyricGlow === false ? 0 : Math.min(0.85, Number(settings.lyricGlowStrength) || 0);
    const drive = Math.min(1.7, g / 0.5);
    const t = u.uTime.value;
    const breath = g > 0 ? 0.5 + 0.5 * Math.sin(1.05 * t) : 0;
    const beat = u.uBeat.value;
    const cam = stage.beatCam ?? {};
    const excitement = Math.max(stage.features?.climax ?? 0, 0.1 * beat);
    const glowBeat = settings.lyricGlowBeat !== false && g > 0;
    const target = glowBeat ? Math.max(1.22 * beat, 0.86 * (cam.punch ?? 0) + 1.85 * (cam.radiusKick ?? 0)) : 0;
    ls.beatGlow = approach(ls.beatGlow, target, rate(target > ls.beatGlow ? 0.32 : 0.1, dt));
    const skullStage = presetById(stage.preset).lyricLayout === 'skull';
    let bloom = 0;
    if (g > 0 && skullStage) {
      const flash = deps.skull?.()?.state?.flash ?? 0;
      bloom = (0.035 + 0.03 * breath + 0.11 * excitement + 1.45 * ls.beatGlow ** 1.26 + 1.18 * flash ** 1.08) * drive;
    } else if (g > 0) {
      bloom = (0.18 + 0.16 * breath + 0.9 * excitement + 1.18 * ls.beatGlow + 0.035 * Math.sin(0.37 * t + 1.2)) * drive;
    }
    bloom = clamp(bloom, 0, 1.45);
    const up = skullStage ? 0.22 : 0.075, down = skullStage ? 0.07 : 0.05;
    ls.highBloom = approach(ls.highBloom, bloom, rate(bloom > ls.highBloom ? up : down, dt));
    const s = glowBeat ? Math.min(1.35, ls.beatGlow) : 0;
    const f = ls.follow;
    f.x = approach(f.x, s * (34 * (cam.thetaKick ?? 0) + 8 * (cam.rollKick ?? 0)), 0.26) * 0.92;
    f.y = approach(f.y, s * (42 * (cam.phiKick ?? 0) - 0.48 * (cam.radiusKick ?? 0)), 0.24) * 0.92;
    f.roll = approach(f.roll, s * (22 * (cam.rollKick ?? 0) + 10 * (cam.thetaKick ?? 0)), 0.22) * 0.9;
    return { g, drive, breath, glowBeat };
  }

  // The preset, the recentre and the shelf's camera focus each ask for a snap instead of easing.
  // Read with the timeline, before the cameras move: a recentre may finish within its first frame.
  function snapTriggers(preset) {
    if (preset !== ls.lastPreset) {
      if (ls.lastPreset !== null) snapLyricsToCamera(presetChangeSnap(ls.lastPreset, preset));
      if (presetById(preset).lyricLayout === 'skull') ls.mouthLocked = false;
      ls.lastPreset = preset;
    }
    const recentering = Boolean(stage.orbit?.recentering);
    if (recentering && !ls.wasRecentering) {
      snapLyricsToCamera(14);
      ls.mouthLocked = false;
    }
    ls.wasRecentering = recentering;
    const focus = stage.orbit?.focus;
    const focusKey = focus?.active ? focus.type : '';
    if (focusKey !== ls.focusKey) {
      ls.focusKey = focusKey;
      if (focusKey && focus.lyricsSnap > 0) snapLyricsToCamera(focus.lyricsSnap);
    }
  }

  function placeGroup(dt) {
    const group = ls.group;
    const preset = stage.preset;
    const skullLayer = deps.skull?.() ?? null;
    const skull = skullLayer?.visible ? skullLayer.object ?? null : null;
    const shelf = lyricShelfView(deps.shelf?.() ?? null);
    ls.contentOpen = shelf.contentOpen;
    group.renderOrder = lyricRenderOrder(shelf.contentOpen);
    stepProfile(ls.profile, lyricProfile(shelf.contentOpen, preset), (k) => rate(k, dt));
    const L = lyricLayout(settings, { preset, skullVisible: Boolean(skull), shelf,
      recentred: Boolean(stage.orbit?.centreLocked) }, ls.layout);
    e1.set(((Number(settings.lyricTiltX) || 0) * Math.PI) / 180, ((Number(settings.lyricTiltY) || 0) * Math.PI) / 180, 0);
    if (L.fit) {
      let bw = 0, bh = 0;
      deps.eachLine((line) => { if (!line.preview) { bw = Math.max(bw, line.w); bh = Math.max(bh, line.h); } });
      const fit = lyricFitScale(L, camera, bw, bh);
      ls.lockFit = approach(ls.lockFit, fit, rate(fit < ls.lockFit ? 0.18 : 0.1, dt));
    } else {
      ls.lockFit = 1;
    }
    group.scale.setScalar(L.v * ls.lockFit);
    const [followPos, followRot] = L.follow;
    if (L.placement === 'skull') {
      skull.updateMatrixWorld();
      v1.set(SKULL_MOUTH.x, SKULL_MOUTH.y, SKULL_MOUTH.z).applyMatrix4(skull.matrixWorld);
      skull.getWorldQuaternion(q1);
      ls.mouth = { x: v1.x, y: v1.y, z: v1.z };
      // Offsets along the skull's own axes, just in front of the teeth.
      v1.add(v2.set(L.x, L.y, L.z + SKULL_MOUTH_FRONT).applyQuaternion(q1));
      q1.multiply(q2.setFromEuler(e1));
      if (!ls.mouthLocked || ls.snapFrames > 0) {
        group.position.copy(v1);
        group.quaternion.copy(q1);
        ls.mouthLocked = true;
        ls.snapFrames = Math.max(0, ls.snapFrames - 1);
      } else {
        group.position.lerp(v1, rate(followPos, dt));
        group.quaternion.slerp(q1, rate(followRot, dt));
      }
    } else if (L.placement === 'camera') {
      ls.mouthLocked = false;
      ls.mouth = null;
      v1.set(L.x, L.y, -L.distance + L.z);
      camera.localToWorld(v1);
      q1.copy(camera.quaternion).multiply(q2.setFromEuler(e1));
      if (ls.snapFrames > 0 || !ls.placedOnce) {
        group.position.copy(v1);
        group.quaternion.copy(q1);
        ls.snapFrames = Math.max(0, ls.snapFrames - 1);
      } else {
        group.position.lerp(v1, rate(followPos, dt));
        group.quaternion.slerp(q1, rate(followRot, dt));
      }
    } else {
      ls.mouthLocked = false;
      ls.mouth = null;
      const field = stage.field?.points;
      if (field) {
        field.updateMatrixWorld();
        field.getWorldPosition(v1);
        field.getWorldQuaternion(q1);
      } else {
        v1.set(0, 0, 0);
        q1.identity();
      }
      v2.set(L.x, L.y, L.z).applyQuaternion(q1);
      group.position.copy(v1).add(v2);
      group.quaternion.copy(q1).multiply(q2.setFromEuler(e1));
      ls.snapFrames = 0;
    }
    ls.placedOnce = true;
  }

  return { snapLyricsToCamera, snapTriggers, glowDrive, placeGroup };
}

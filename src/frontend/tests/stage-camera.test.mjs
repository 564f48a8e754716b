import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createOrbit, setOrbitPose, wheelRadius, focusPose, updateOrbit, updateCinematicDrift, createDragRotation, dragMove,
  inertiaStep, pickCoverPlane, loadFreeCamera, saveFreeCamera, freeCameraMove, freeCameraLook, startFreeCameraReset,
  stepFreeCameraReset, FREE_CAMERA_KEY, FREE_CAMERA_HOME, REST_FOV,
} from '../assets/stage/orbit-camera.mjs';

const kicks = () => ({ punch: 0, thetaKick: 0, phiKick: 0, radiusKick: 0, rollKick: 0, cameraPunch: 0 });
function memoryStorage(init = {}) {
  const map = new Map(Object.entries(init));
  return { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)) };
}

test('wheel and orbit limits', () => {
  assert.equal(wheelRadius(13.9, 100), 14);
  assert.equal(wheelRadius(2.5, -100), 2.4);
  assert.ok(Math.abs(wheelRadius(6.6, 100) - 7.1) < 1e-12);
  const orbit = createOrbit();
  orbit.user.elevation = 3;
  orbit.user.radius = 50;
  const out = {};
  for (let i = 0; i < 400; i += 1) updateOrbit(orbit, kicks(), { shake: 0.5 }, out);
  assert.ok(Math.abs(orbit.current.elevation - 0.45 * Math.PI) < 1e-6);
  assert.ok(Math.abs(orbit.current.radius - 14) < 1e-6);
  assert.ok(Math.abs(Math.hypot(out.x, out.y, out.z) - 14) < 1e-5);
});

test('recentre glides the user pose to the preset pose and snaps', () => {
  const orbit = createOrbit();
  setOrbitPose(orbit, { radius: 9.4, elevation: 0.34, azimuth: -0.52 });
  orbit.user.azimuth = 1.5;
  orbit.user.radius = 3;
  orbit.recentering = true;
  orbit.centreLocked = true;
  const out = {};
  let frames = 0;
  while (orbit.recentering && frames < 1000) { updateOrbit(orbit, kicks(), { shake: 0.5 }, out); frames += 1; }
  assert.equal(orbit.recentering, false);
  assert.deepEqual(orbit.user, { azimuth: -0.52, elevation: 0.34, radius: 9.4 });
  assert.ok(frames > 50, `eases over many frames, not at once (${frames})`);
});

test('focus framing: portrait shelf detail, galaxy variants, queue punch', () => {
  const detail = focusPose('shelf-detail', { portrait: true });
  assert.equal(detail.radius, 5.9);
  assert.deepEqual(detail.lookAt, { x: 0.62, y: -0.08, z: 0.82 });
  assert.equal(focusPose('shelf-side', { galaxy: true }).lyricsSnap, 10);
  assert.equal(focusPose('queue', { playing: true }).punch, 0.38);
  assert.equal(focusPose('queue', {}).punch, 0.22);
  assert.equal(focusPose('queue', { playing: true, reducedMotion: true }).punch, 0);
  assert.equal(focusPose('nope'), null);

  const orbit = createOrbit();
  Object.assign(orbit.focus, { active: true, ...detail });
  const out = {};
  for (let i = 0; i < 300; i += 1) updateOrbit(orbit, kicks(), { shake: 0.5 }, out);
  assert.ok(Math.abs(orbit.current.radius - 5.9) < 1e-6);
  assert.ok(Math.abs(orbit.lookAt.x - 0.62) < 1e-6);
});

test('beat kicks narrow the field of view and drift the orbit; cinema off lets the drift fade', () => {
  const orbit = createOrbit();
  const k = kicks();
  k.punch = 0.6; k.radiusKick = 0.3; k.cameraPunch = 0.2;
  const out = {};
  updateOrbit(orbit, k, { shake: 1 }, out);
  assert.ok(out.fov < REST_FOV);
  assert.ok(Math.abs(k.cameraPunch - 0.2 * 0.86) < 1e-12);
  updateCinematicDrift(orbit, k, 1 / 60, { cinema: true, shake: 1 });
  assert.ok(orbit.cine.radius < 0, 'a dolly kick moves the camera closer');
  const r0 = orbit.cine.radius;
  updateCinematicDrift(orbit, k, 1 / 60, { cinema: false, shake: 1 });
  assert.ok(Math.abs(orbit.cine.radius - 0.95 * r0) < 1e-12);
  // shake 0: no roll, no FOV kick.
  const o2 = createOrbit();
  const k2 = kicks(); k2.punch = 1; k2.rollKick = 0.5;
  updateOrbit(o2, k2, { shake: 0 }, out);
  assert.equal(out.roll, 0);
  assert.equal(out.fov, REST_FOV);
});

test('drag rotation: gains, velocity clamp, inertia damping and turn wrapping', () => {
  const rot = createDragRotation();
  dragMove(rot, 100, 50, 1 / 60);
  assert.ok(Math.abs(rot.x - 0.17) < 1e-12 && Math.abs(rot.y - 0.32) < 1e-12);
  assert.equal(rot.vy, 6.2, 'velocity is clamped');
  for (let i = 0; i < 600; i += 1) inertiaStep(rot, 1 / 60);
  assert.equal(rot.vx, 0);
  assert.equal(rot.vy, 0);
  const spun = { x: 11 * Math.PI, y: 0, vx: 0, vy: 0 };
  const wrap = inertiaStep(spun, 1 / 60);
  assert.ok(wrap && Math.abs(spun.x - Math.PI) < 1e-9);
});

test('cover-plane picking', () => {
  const out = {};
  assert.equal(pickCoverPlane({ x: 0, y: 0, z: 6.6 }, { x: 0.1, y: 0, z: -1 }, out), true);
  assert.ok(Math.abs(out.x - 0.66) < 1e-12);
  assert.equal(pickCoverPlane({ x: 0, y: 0, z: 6.6 }, { x: 1, y: 0, z: -0.1 }, out), false, 'nearly parallel');
  assert.equal(pickCoverPlane({ x: 0, y: 0, z: 6.6 }, { x: 0.5, y: 0.5, z: -0.3 }, out), false, 'outside ±8.5');
  assert.equal(pickCoverPlane({ x: 0, y: 0, z: 6.6 }, { x: 0, y: 0, z: 1 }, out), false, 'behind the ray');
});

test('free camera: stored state is clamped, R twice leaves it locked across a reload, reset glides home', () => {
  const s = memoryStorage({ [FREE_CAMERA_KEY]: JSON.stringify({ active: true, position: { x: 500, y: 'x' }, pitch: 9, fov: 10, yaw: 100 }) });
  const fc = loadFreeCamera(s);
  assert.deepEqual(fc.position, { x: 80, y: 0, z: 6.6 });
  assert.equal(fc.pitch, 0.49 * Math.PI);
  assert.equal(fc.fov, 26);
  assert.equal(fc.yaw, 8 * Math.PI);
  assert.equal(fc.active, false, 'active always starts off');
  assert.equal(fc.locked, true, 'a stored active camera comes back locked');
  assert.equal(loadFreeCamera(memoryStorage({ [FREE_CAMERA_KEY]: '{bad' })).locked, false);

  // Fly forward with W for a second: moves along -z at up to 2.35 units a second.
  fc.position = { x: 0, y: 0, z: 6.6 }; fc.yaw = 0; fc.pitch = 0; fc.active = true;
  fc.keys.add('w');
  for (let i = 0; i < 60; i += 1) freeCameraMove(fc, 1 / 60);
  assert.ok(fc.position.z < 6.6 - 1.5 && fc.position.z > 6.6 - 2.35, `z ${fc.position.z}`);
  fc.keys.clear();
  for (let i = 0; i < 60; i += 1) freeCameraMove(fc, 1 / 60);
  assert.equal(fc.velocity.z, 0, 'snaps to rest');
  freeCameraLook(fc, 100, 100000);
  assert.equal(fc.pitch, -0.49 * Math.PI);

  fc.active = false; fc.locked = true;
  saveFreeCamera(s, fc);
  const again = loadFreeCamera(s);
  assert.equal(again.locked, true);
  assert.equal(again.active, false);

  again.yaw = 2 * Math.PI - 0.2;
  startFreeCameraReset(again, FREE_CAMERA_HOME, 1000);
  stepFreeCameraReset(again, 1310);
  assert.ok(again.yaw > 2 * Math.PI - 0.2, 'the short way round');
  assert.equal(stepFreeCameraReset(again, 1620), true);
  assert.deepEqual(again.position, { x: 0, y: 0, z: 6.6 });
  assert.deepEqual([again.yaw, again.pitch, again.roll, again.fov, again.active, again.locked], [0, 0, 0, 45, false, false]);
});

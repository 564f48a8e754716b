// Orbit camera, field drag rotation and the free camera. Plain numbers, no three.js.
import { clamp } from './colors.mjs';

export const REST_FOV = 45;
export const ORBIT_LIMITS = Object.freeze({ elevation: 0.45 * Math.PI, radiusMin: 2.4, radiusMax: 14 });
export const FREE_CAMERA_KEY = 'quillbeat-free-camera-v1';
export const STAGE_UI_ZONES = ['#search-area', '#top-right', '#fullscreen-diy-zone', '#fx-panel', '#fx-fab',
  '#fx-fab-hide-btn', '#playlist-panel', '#mobile-playlist-toggle', '#mobile-chrome-reveal-zone',
  '#mobile-player-reveal-zone', '#mobile-fx-reveal-zone', '#mobile-account-reveal-zone', '#mobile-sheet-backdrop',
  '#mobile-color-backdrop', '#bottom-bar', '#thumb-wrap', '#empty-home', '#visual-guide', '#trial-banner',
  '#source-fallback-notice', '.modal-mask', '#toast', '#ai-depth-chip', '#beat-chip', '#drop-overlay'].join(',');

export function createOrbit() {
  return {
    user: { azimuth: 0, elevation: 0.08, radius: 6.6 },
    baseline: { azimuth: 0, elevation: 0.08, radius: 6.6 },
    cine: { azimuth: 0, elevation: 0, radius: 0 },
    current: { azimuth: 0, elevation: 0.08, radius: 6.6 },
    lookAt: { x: 0, y: 0, z: 0 },
    rotating: false, recentering: false, centreLocked: false,
    focus: { active: false, type: '', azimuth: 0, elevation: 0, radius: 6.6, lookAt: { x: 0, y: 0, z: 0 } },
    fov: REST_FOV,
    driftTime: 0,
  };
}

export function setOrbitPose(orbit, pose) {
  Object.assign(orbit.baseline, pose);
  Object.assign(orbit.user, pose);
}

export function wheelRadius(radius, delta) {
  return clamp(radius + 0.005 * delta, ORBIT_LIMITS.radiusMin, ORBIT_LIMITS.radiusMax);
}

const FOCUS = {
  'shelf-side': [[0.24, -0.06, 5.28, [1.08, -0.18, 0.72]], [0.42, -0.12, 4.2, [2.32, -0.1, 0.72]], 0.82],
  'shelf-side-galaxy': [[0.18, 0, 5.74, [1.04, -0.08, 0.78]], [0.24, 0.02, 5.32, [2.24, -0.08, 0.78]], 0.28],
  'shelf-detail': [[0.16, -0.03, 5.9, [0.62, -0.08, 0.82]], [0.34, -0.06, 4.86, [1.74, 0.02, 0.82]], 0.38],
  'shelf-detail-galaxy': [[0.16, -0.02, 5.88, [0.72, -0.36, 0.84]], [0.26, 0.02, 5.18, [2.28, -0.32, 0.84]], 0.3],
  'shelf-stage': [[0, -0.24, 4.8, [0, -1.86, 0.8]], [0, -0.32, 3.8, [0, -1.7, 0.8]], 0],
  queue: [[0.4, 0.05, 5.8, [-1.2, 0, 0]], [0.4, 0.05, 5.8, [-1.2, 0, 0]], 0.38],
};

// The framing of a focus type. {portrait, galaxy, playing, reducedMotion} describe the page.
export function focusPose(type, { portrait = false, galaxy = false, playing = false, reducedMotion = false } = {}) {
  const key = galaxy && (type === 'shelf-side' || type === 'shelf-detail') ? `${type}-galaxy` : type;
  const row = FOCUS[key];
  if (!row) return null;
  const [azimuth, elevation, radius, [x, y, z]] = row[portrait ? 0 : 1];
  let punch = row[2];
  if (type === 'queue') punch = reducedMotion ? 0 : (playing ? 0.38 : 0.22);
  return { type, azimuth, elevation, radius, lookAt: { x, y, z }, punch, lyricsSnap: key.endsWith('-galaxy') ? 10 : 0 };
}

// Cinematic drift: the beat kicks plus a slow sway become the orbit's offsets.
export function updateCinematicDrift(orbit, kicks, dt, { cinema, shake, dragging = false, focus = false, dj = false }) {
  orbit.driftTime += dt;
  const c = orbit.cine;
  if (!cinema) { c.azimuth *= 0.95; c.elevation *= 0.95; c.radius *= 0.95; return; }
  const n = orbit.driftTime;
  const o = shake * (focus ? (dj ? 0.66 : 0.55) : (dj ? 1.12 : 1));
  const m = (dragging ? 0.25 : 1) * shake * (dj ? 0.72 : 1);
  c.azimuth = 0.012 * m * Math.sin(0.08 * n) + o * kicks.thetaKick;
  c.elevation = 0.01 * m * Math.sin(0.06 * n + 1) + o * kicks.phiKick;
  c.radius = 0.08 * m * Math.sin(0.04 * n + 2) - o * kicks.radiusKick * (dj ? 1.22 : 1.18);
}

// One orbit frame. Writes the drawn pose into orbit.current / orbit.lookAt and returns the camera's
// position, roll and field of view in `out`.
export function updateOrbit(orbit, kicks, { shake, dj = false }, out) {
  const u = orbit.user, b = orbit.baseline;
  if (orbit.recentering) {
    u.azimuth += (b.azimuth - u.azimuth) * 0.04;
    u.elevation += (b.elevation - u.elevation) * 0.04;
    u.radius += (b.radius - u.radius) * 0.04;
    if (Math.abs(b.azimuth - u.azimuth) < 0.005 && Math.abs(b.elevation - u.elevation) < 0.005 && Math.abs(b.radius - u.radius) < 0.05) {
      u.azimuth = b.azimuth; u.elevation = b.elevation; u.radius = b.radius;
      orbit.recentering = false;
    }
  }
  const f = orbit.focus;
  let ta, te, tr, lx, ly, lz;
  if (f.active) {
    ta = f.azimuth; te = f.elevation; tr = f.radius; lx = f.lookAt.x; ly = f.lookAt.y; lz = f.lookAt.z;
  } else {
    const base = orbit.centreLocked ? b : u;
    ta = base.azimuth + orbit.cine.azimuth;
    te = base.elevation + orbit.cine.elevation;
    tr = base.radius + orbit.cine.radius;
    lx = 0; ly = 0; lz = 0;
  }
  te = clamp(te, -ORBIT_LIMITS.elevation, ORBIT_LIMITS.elevation);
  tr = clamp(tr, ORBIT_LIMITS.radiusMin, ORBIT_LIMITS.radiusMax);
  let angleRate = f.active ? 0.16 : 0.1;
  let radiusRate = f.active ? 0.12 : 0.07;
  if (kicks.punch > 0.01) {
    angleRate = Math.max(angleRate, 0.12 + 0.12 * kicks.punch);
    radiusRate = Math.max(radiusRate, 0.09 + 0.12 * kicks.punch);
  }
  const c = orbit.current;
  c.azimuth += (ta - c.azimuth) * angleRate;
  c.elevation += (te - c.elevation) * angleRate;
  c.radius += (tr - c.radius) * radiusRate;
  const la = orbit.lookAt;
  la.x += (lx - la.x) * angleRate; la.y += (ly - la.y) * angleRate; la.z += (lz - la.z) * angleRate;
  out.x = la.x + c.radius * Math.cos(c.elevation) * Math.sin(c.azimuth);
  out.y = la.y + c.radius * Math.sin(c.elevation);
  out.z = la.z + c.radius * Math.cos(c.elevation) * Math.cos(c.azimuth);
  const s = clamp(shake, 0, 1.8);
  out.roll = kicks.rollKick * s;
  const kick = Math.max(0.55 * kicks.cameraPunch, 0.54 * kicks.punch + 0.16 * kicks.radiusKick) * s;
  const target = REST_FOV - (dj ? 2.62 : 2.35) * kick;
  orbit.fov += (target - orbit.fov) * (target < orbit.fov ? 0.24 : 0.12);
  out.fov = orbit.fov;
  kicks.cameraPunch *= 0.86;
  return out;
}

// Field drag rotation with inertia.
export function createDragRotation() { return { x: 0, y: 0, vx: 0, vy: 0 }; }

export function dragMove(rot, dx, dy, stepSeconds) {
  const step = clamp(stepSeconds, 1 / 120, 0.08);
  const ax = 0.0034 * dy, ay = 0.0032 * dx;
  rot.x += ax;
  rot.y += ay;
  rot.vx = clamp((ax / step) * 0.46, -6.2, 6.2);
  rot.vy = clamp((ay / step) * 0.46, -6.2, 6.2);
}

const TURN_LIMIT = 10 * Math.PI;
// Inertia frame; returns the whole turns removed from (x, y) so that copies can follow.
export function inertiaStep(rot, dt) {
  rot.x += rot.vx * dt;
  rot.y += rot.vy * dt;
  const damp = 0.9 ** (60 * dt);
  rot.vx *= damp; rot.vy *= damp;
  if (Math.abs(rot.vx) < 0.01) rot.vx = 0;
  if (Math.abs(rot.vy) < 0.01) rot.vy = 0;
  let wx = 0, wy = 0;
  if (Math.abs(rot.x) > TURN_LIMIT) { wx = Math.trunc(rot.x / (2 * Math.PI)) * 2 * Math.PI; rot.x -= wx; }
  if (Math.abs(rot.y) > TURN_LIMIT) { wy = Math.trunc(rot.y / (2 * Math.PI)) * 2 * Math.PI; rot.y -= wy; }
  return wx || wy ? { x: wx, y: wy } : null;
}

// Intersection of a ray (origin o, direction d, both in the field's local frame) with the plane z = 0.
export function pickCoverPlane(o, d, out) {
  const len = Math.hypot(d.x, d.y, d.z);
  if (!len || Math.abs(d.z) / len < 0.16) return false;
  const t = -o.z / d.z;
  if (t < 0) return false;
  const x = o.x + d.x * t, y = o.y + d.y * t;
  if (Math.abs(x) > 8.5 || Math.abs(y) > 8.5) return false;
  out.x = x; out.y = y;
  return true;
}

// Free camera.
export function defaultFreeCamera() {
  return { active: false, locked: false, position: { x: 0, y: 0, z: 6.6 }, yaw: 0, pitch: 0, roll: 0, fov: REST_FOV,
    velocity: { x: 0, y: 0, z: 0 }, keys: new Set(), tween: null };
}

function num(v, def) { const n = Number(v); return typeof v === 'number' && Number.isFinite(n) ? n : def; }

export function loadFreeCamera(storage) {
  const fc = defaultFreeCamera();
  try {
    const s = JSON.parse(storage.getItem(FREE_CAMERA_KEY));
    if (!s || typeof s !== 'object') return fc;
    const p = s.position && typeof s.position === 'object' ? s.position : {};
    fc.position = { x: clamp(num(p.x, 0), -80, 80), y: clamp(num(p.y, 0), -80, 80), z: clamp(num(p.z, 6.6), -80, 80) };
    fc.yaw = clamp(num(s.yaw, 0), -8 * Math.PI, 8 * Math.PI);
    fc.pitch = clamp(num(s.pitch, 0), -0.49 * Math.PI, 0.49 * Math.PI);
    fc.roll = clamp(num(s.roll, 0), -Math.PI, Math.PI);
    fc.fov = clamp(num(s.fov, REST_FOV), 26, 72);
    fc.locked = s.locked === true || s.active === true;
  } catch { /* unreadable: defaults */ }
  return fc;
}

export function saveFreeCamera(storage, fc) {
  try {
    storage.setItem(FREE_CAMERA_KEY, JSON.stringify({ locked: fc.locked, active: fc.active,
      position: { ...fc.position }, yaw: fc.yaw, pitch: fc.pitch, roll: fc.roll, fov: fc.fov }));
  } catch { /* storage refused */ }
}

// Motion frame while active. keys: a Set of 'w','a','s','d','q','e',' ','shift','control'.
export function freeCameraMove(fc, dt) {
  const k = fc.keys;
  let dx = (k.has('d') ? 1 : 0) - (k.has('a') ? 1 : 0);
  let dy = (k.has(' ') ? 1 : 0) - (k.has('control') ? 1 : 0);
  let dz = (k.has('s') ? 1 : 0) - (k.has('w') ? 1 : 0);
  const held = dx || dy || dz;
  const len = Math.hypot(dx, dy, dz) || 1;
  dx /= len; dy /= len; dz /= len;
  // Turn by pitch (about x), then yaw (about y).
  const cp = Math.cos(fc.pitch), sp = Math.sin(fc.pitch);
  const y1 = dy * cp - dz * sp, z1 = dy * sp + dz * cp;
  const cy = Math.cos(fc.yaw), sy = Math.sin(fc.yaw);
  const x2 = dx * cy + z1 * sy, z2 = -dx * sy + z1 * cy;
  const speed = k.has('shift') ? 6.2 : 2.35;
  const rate = clamp((held ? 8.2 : 13.5) * dt, 0, 1);
  const v = fc.velocity;
  v.x += (x2 * speed * (held ? 1 : 0) - v.x) * rate;
  v.y += (y1 * speed * (held ? 1 : 0) - v.y) * rate;
  v.z += (z2 * speed * (held ? 1 : 0) - v.z) * rate;
  if (v.x * v.x + v.y * v.y + v.z * v.z < 0.0004) { v.x = 0; v.y = 0; v.z = 0; }
  fc.position.x += v.x * dt; fc.position.y += v.y * dt; fc.position.z += v.z * dt;
  const roll = (k.has('e') ? 1 : 0) - (k.has('q') ? 1 : 0);
  if (roll) fc.roll = clamp(fc.roll + roll * 0.9 * dt, -Math.PI, Math.PI);
  return !!(held || roll || v.x || v.y || v.z);
}

export function freeCameraLook(fc, mx, my) {
  fc.yaw -= 0.00125 * mx;
  fc.pitch = clamp(fc.pitch - 0.00125 * my, -0.49 * Math.PI, 0.49 * Math.PI);
}

export function easeOutCubic(t) { return 1 - (1 - t) ** 3; }

export function shortAngle(from, to) {
  let d = (to - from) % (2 * Math.PI);
  if (d > Math.PI) d -= 2 * Math.PI;
  if (d < -Math.PI) d += 2 * Math.PI;
  return d;
}

// A 620 ms reset tween from the current pose to `home`.
export function startFreeCameraReset(fc, home, now) {
  fc.tween = { start: now, duration: 620,
    from: { ...fc.position, yaw: fc.yaw, pitch: fc.pitch, roll: fc.roll, fov: fc.fov },
    dyaw: shortAngle(fc.yaw, home.yaw), dpitch: shortAngle(fc.pitch, home.pitch), droll: shortAngle(fc.roll, home.roll),
    to: home };
  fc.active = false;
  fc.locked = true;
}

// Returns true when the tween has ended (the pose is then exactly home).
export function stepFreeCameraReset(fc, now) {
  const tw = fc.tween;
  if (!tw) return true;
  const t = clamp((now - tw.start) / tw.duration, 0, 1);
  const e = easeOutCubic(t);
  const f = tw.from, h = tw.to;
  if (t >= 1) {
    fc.position = { x: h.x, y: h.y, z: h.z };
    fc.yaw = h.yaw; fc.pitch = h.pitch; fc.roll = h.roll; fc.fov = h.fov;
    fc.tween = null;
    fc.active = false;
    fc.locked = false;
    return true;
  }
  fc.position.x = f.x + (h.x - f.x) * e;
  fc.position.y = f.y + (h.y - f.y) * e;
  fc.position.z = f.z + (h.z - f.z) * e;
  fc.yaw = f.yaw + tw.dyaw * e;
  fc.pitch = f.pitch + tw.dpitch * e;
  fc.roll = f.roll + tw.droll * e;
  fc.fov = f.fov + (h.fov - f.fov) * e;
  return false;
}

export const FREE_CAMERA_HOME = Object.freeze({ x: 0, y: 0, z: 6.6, yaw: 0, pitch: 0, roll: 0, fov: REST_FOV });

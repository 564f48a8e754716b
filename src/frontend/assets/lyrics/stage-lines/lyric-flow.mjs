// How 3D lyric lines arrive, live and leave: the flow modes, the 25 motions of "auto", the
// warp anchors and the per-frame target poses. DOM-free; randomness comes in as a parameter.
import { clamp, smoothstep01 } from '../../stage/colors.mjs';

export const LYRIC_MOTIONS = Object.freeze(['float', 'slant', 'cloud', 'network', 'geometry', 'scatter', 'stretch',
  'orbit', 'wave', 'sweep', 'bounce', 'pendulum', 'depth', 'drift', 'pulse', 'glide', 'push', 'rise', 'rush',
  'impact', 'stereo', 'glass', 'frame', 'levitate', 'warp']);

export const FLOW_MODE_LABELS = Object.freeze({ single: '单行', cascade: '纵向淡出', warp: '跃迁', auto: '幻变模式' });
export const CASCADE_MOTIONS = new Set(['cascade', 'cloud', 'network']);
export const MAX_CASCADE_LINES = 5;

export const isCascadeMotion = (motion) => CASCADE_MOTIONS.has(motion);

/** Sign of sin(k·s), never 0: the per-line side a motion leans to. */
export const sigma = (k, s) => (Math.sin(k * s) < 0 ? -1 : 1);

export function createAutoFlow() {
  return { motion: 'float', remaining: 0, queue: [] };
}

export function createWarpState(random) {
  return {
    entry: 0, exit: 0,
    entryOffset: { x: random(), y: random() },
    exitOffset: { x: random(), y: random() },
  };
}

function shuffled(items, random) {
  const out = items.slice();
  for (let i = out.length - 1; i > 0; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/**
 * The motion of a new line. "auto" takes the next motion of a shuffled round of all 25, never
 * the same one twice in a row; a rebuild of the current line keeps its motion.
 */
export function resolveLineMotion(mode, auto, random, { rebuild = false } = {}) {
  if (mode !== 'auto') return mode === 'cascade' || mode === 'warp' ? mode : 'single';
  if (!rebuild) auto.remaining = Math.max(0, auto.remaining - 1);
  if (!auto.motion || auto.remaining <= 0) {
    if (!auto.queue.length) {
      auto.queue = shuffled(LYRIC_MOTIONS, random);
      const last = auto.queue.length - 1;
      if (auto.queue[last] === auto.motion) [auto.queue[0], auto.queue[last]] = [auto.queue[last], auto.queue[0]];
    }
    auto.motion = auto.queue.pop();
    auto.remaining = 1;
  }
  return auto.motion;
}

/** Van der Corput radical inverse of k in `base`. */
export function radicalInverse(k, base) {
  let n = Math.floor(k);
  let inv = 1 / base;
  let out = 0;
  while (n > 0) {
    out += (n % base) * inv;
    n = Math.floor(n / base);
    inv /= base;
  }
  return out;
}

/** The k-th (from 1) warp anchor: a cell of the 6×4 grid and a point inside it, x and y in 0..1. */
export function warpAnchor(k, offset) {
  const cell = (((k - 1) * 5 + Math.floor(24 * offset.x)) % 24 + 24) % 24;
  const column = cell % 6;
  const row = Math.floor(cell / 6);
  return {
    cell,
    x: (column + ((radicalInverse(k, 2) + offset.y) % 1)) / 6,
    y: (row + ((radicalInverse(k, 3) + offset.x) % 1)) / 4,
  };
}

/** The next entry and exit anchors of the page's warp counters. */
export function nextWarpAnchors(warp) {
  warp.entry += 1;
  warp.exit += 1;
  return { entry: warpAnchor(warp.entry, warp.entryOffset), exit: warpAnchor(warp.exit, warp.exitOffset) };
}

/**
 * Where an anchor lands on screen for a line of projected half extents (hw, hh) at scale 1:
 * → {ndcX, ndcY, fit}; ndc in -1..1, fit the line's final scale.
 */
export function warpScreenTarget(anchor, hw, hh) {
  const w = Math.max(0.2, hw);
  const h = Math.max(0.08, hh);
  const fit = clamp(Math.min(1, 0.92 / w, 0.88 / h), 0.72, 1);
  const freeX = Math.max(0, 0.92 - w * fit);
  const freeY = Math.max(0, 0.88 - h * fit);
  return { ndcX: (2 * anchor.x - 1) * freeX, ndcY: (1 - 2 * anchor.y) * freeY, fit };
}

/** Entry time of a warp line from the time it has on screen. */
export function warpEntryTime(timeLeft) {
  return Number.isFinite(timeLeft) && timeLeft > 0 ? clamp(0.58 * timeLeft, 1 / 60, 0.72) : 0.72;
}

export function entryProgress(motion, mode, age, warpTime) {
  let span = 0.52;
  if (motion === 'warp') span = warpTime > 0 ? warpTime : 0.72;
  else if (mode === 'auto') span = 0.68;
  return smoothstep01(Math.min(1, age / span));
}

export const exitProgress = (motion, age) => smoothstep01(Math.min(1, age / (motion === 'warp' ? 0.66 : 0.38)));

export const cascadeLifeStep = (life, dt, beatGlow, beat) => life + dt * (0.76 + Math.min(0.62, 0.18 * beatGlow + 0.24 * beat));

/** Adds an outgoing line; in the cascade modes the stack keeps its newest five. → the lines to dispose. */
export function addOutgoing(list, line, cascade) {
  list.push(line);
  if (!cascade) return [];
  const stacked = list.filter((l) => l.state === 'cascade');
  const extra = stacked.length - MAX_CASCADE_LINES;
  if (extra <= 0) return [];
  const drop = new Set(stacked.slice(0, extra));
  for (let i = list.length - 1; i >= 0; i -= 1) if (drop.has(list[i])) list.splice(i, 1);
  return [...drop];
}

function blankPose(out) {
  out.tx = null; out.ty = 0; out.tz = 0; out.kx = 0; out.ky = 0; out.kz = 0;
  out.sx = 1; out.sy = 1; out.rotZ = 0; out.rotY = 0; out.sun = null; out.card = null;
  return out;
}

function target(out, x, kx, y, ky, z, kz) {
  out.tx = x; out.kx = kx; out.ty = y; out.ky = ky; out.tz = z; out.kz = kz;
}

/**
 * The hold pose of the current line. c: {u, s, a, bass, beat, bg, glowBeat, direction, auto}.
 * Positions are targets approached by their rate each frame (tx null: x untouched); scales and
 * rotations are set directly.
 */
export function holdPose(motion, c, out = {}) {
  blankPose(out);
  const { u, s, a, bass, beat, bg } = c;
  const wobble = 0.05 * Math.sin(0.92 * u + s) + 0.028 * Math.sin(0.41 * u + 0.7 * s);
  const scale = (v) => { out.sx = v; out.sy = v; };
  const S = Math.sin, C = Math.cos, b1 = 1 - a;
  switch (motion) {
    case 'float':
      target(out, 0.98 * S(0.48 * u + s), 0.11, 0.18 + 0.48 * S(0.62 * u + s), 0.11, 1.48 + 0.38 * C(0.5 * u + s), 0.11);
      scale(0.88 + 0.12 * a + wobble + 0.05 * bass); out.rotZ = 0.075 * S(0.39 * u + s); break;
    case 'cascade': case 'cloud': case 'network': {
      const cloud = motion === 'cloud';
      const bb = 0.018 * S(0.55 * u + s) + 0.01 * S(1.12 * u + s);
      const cc = cloud ? 0.22 : motion === 'network' ? 0.12 : 0;
      const x = cloud ? 0.72 * S(9.3 * s) : motion === 'network' ? 0.48 * S(9.3 * s) : 0;
      target(out, x, 0.12, 0.46 + bb + cc * C(5.7 * s), 0.18, 1.5 + 0.032 * C(0.36 * u + s), 0.14);
      scale(0.78 + 0.045 * a + 0.02 * bass + (c.glowBeat ? 0.01 * bg : 0));
      out.rotZ = cloud ? 0.055 * S(4.9 * s) : 0.01 * S(0.25 * u + s); break;
    }
    case 'slant': {
      const k = sigma(8.71, s);
      target(out, k * (1.08 - 0.78 * a) + 0.2 * S(0.34 * u + s), 0.2, 0.18 + 0.06 * C(0.48 * u + s), 0.12, 1.48 + 0.08 * S(0.25 * u + s), 0.1);
      scale(0.98 + 0.08 * a + 0.04 * bass); out.rotZ = k * (-0.22 + 0.045 * S(0.4 * u + s)); break;
    }
    case 'geometry':
      target(out, 0.34 * S(0.72 * u + s), 0.15, 0.18 + 0.18 * C(0.92 * u + s), 0.15, 1.46 + 0.16 * S(0.58 * u + s), 0.13);
      scale((1 + 0.09 * Math.max(bg, beat)) * (0.94 + 0.06 * a)); out.rotZ = 0.16 * S(0.72 * u + s); break;
    case 'scatter':
      target(out, 1.18 * S(11.7 * s), 0.22, 0.16 + 0.58 * C(7.9 * s), 0.2, 1.35 + 0.32 * S(5.3 * s), 0.16);
      scale(0.72 + 0.34 * a + 0.08 * beat); out.rotZ = 0.28 * S(6.2 * s); break;
    case 'stretch': {
      const j = 0.96 + 0.08 * a + 0.08 * Math.max(beat, 0.65 * bg);
      target(out, 0, 0.2, 0.16 + 0.05 * S(0.52 * u + s), 0.16, 1.52 + 0.05 * C(0.34 * u + s), 0.14);
      out.sx = 1.08 * j; out.sy = 0.96 * j; break;
    }
    case 'orbit': {
      const f = 0.72 * u + s;
      target(out, 1.15 * S(f), 0.18, 0.16 + 0.54 * C(f), 0.18, 1.46 + 0.36 * S(0.72 * f), 0.16);
      scale(0.78 + 0.18 * (C(f) + 1) + 0.05 * beat); out.rotZ = 0.18 * S(0.64 * f); break;
    }
    case 'wave': {
      const f = 1.18 * u + s;
      target(out, 0.88 * S(f), 0.21, 0.16 + 0.5 * S(1.42 * f), 0.21, 1.48 + 0.18 * C(f), 0.17);
      scale(0.98 + 0.08 * S(f)); out.rotZ = 0.18 * C(f); break;
    }
    case 'flip': {
      const f = S(1.35 * u + s);
      target(out, 0, 0.22, 0.16 + 0.08 * C(0.68 * u + s), 0.18, 1.5 + 0.18 * Math.abs(f), 0.16);
      scale(0.94 + 0.08 * Math.abs(f)); out.rotY = 0.48 * f; out.rotZ = 0.04 * S(0.44 * u + s); break;
    }
    case 'sweep': {
      const k = sigma(4.13, s), cx = k * (1.12 - 1.02 * a);
      target(out, cx, 0.28, 0.18 + 0.16 * k, 0.22, 1.54 - 0.16 * Math.abs(cx), 0.18);
      scale(0.78 + 0.34 * a + 0.05 * beat); out.rotZ = -k * (0.26 - 0.2 * a); break;
    }
    case 'bounce': {
      const b = Math.abs(S(1.55 * u + s));
      target(out, 0.22 * S(0.58 * u + s), 0.18, -0.08 + 0.58 * b, 0.24, 1.45 + 0.18 * b, 0.18);
      scale(0.94 + 0.1 * Math.max(0.72 * b, beat)); out.rotZ = 0.11 * S(0.76 * u + s); break;
    }
    case 'pendulum': {
      const p = S(0.74 * u + s);
      target(out, 0.94 * p, 0.18, 0.28 - 0.18 * Math.abs(p), 0.18, 1.5 + 0.08 * C(0.74 * u + s), 0.13);
      scale(0.98 + 0.04 * beat); out.rotZ = 0.18 * p; break;
    }
    case 'depth': {
      const g = 0.5 + 0.5 * S(0.66 * u + s);
      target(out, 0.16 * S(0.31 * u + s), 0.14, 0.18 + 0.08 * C(0.42 * u + s), 0.14, 1.18 + 0.62 * g, 0.18);
      scale(0.84 + 0.28 * g); out.rotZ = 0.04 * S(0.28 * u + s); break;
    }
    case 'drift': {
      const j = 0.36 * u + s;
      target(out, 1.05 * S(j), 0.12, 0.16 + 0.32 * C(1.24 * j), 0.12, 1.48 + 0.12 * S(0.72 * j), 0.1);
      scale(0.97 + 0.05 * S(0.82 * j)); out.rotZ = 0.065 * C(j); break;
    }
    case 'pulse': {
      const k = Math.max(beat, 0.58 * bg);
      target(out, 0, 0.2, 0.18 + 0.09 * k, 0.18, 1.48 + 0.14 * k, 0.16);
      scale(0.94 + 0.22 * k); out.rotZ = 0.035 * S(0.38 * u + s); break;
    }
    case 'glide': {
      const k = sigma(7.17, s);
      target(out, k * 1.25 * b1, 0.24, 0.18 - 0.3 * b1, 0.22, 1.5 - 0.1 * b1, 0.15);
      scale(0.92 + 0.08 * a); out.rotZ = -k * 0.12 * b1; break;
    }
    case 'push': {
      const v = -(1 - a) * (c.direction || 1);
      target(out, 1.2 * v, 0.3, 0.18 + 0.08 * v, 0.24, 1.5 - 0.1 * Math.abs(v), 0.2);
      scale(0.92 + 0.08 * a); out.rotZ = 0.1 * v; break;
    }
    case 'rise':
      target(out, 0.16 * S(0.72 * u + s), 0.2, 0.22 - 1.42 * b1, 0.34, 1.5 - 0.34 * b1, 0.24);
      scale(0.7 + 0.32 * a + 0.12 * S(Math.PI * a)); out.rotZ = 0.12 * b1 * S(6.4 * s); break;
    case 'rush':
      target(out, 0.42 * b1 * S(8.3 * s), 0.3, 0.18 + 0.24 * b1 * C(5.1 * s), 0.28, 1.52 - 3.1 * b1, 0.38);
      scale(0.28 + 0.74 * a + 0.16 * S(Math.PI * a)); out.rotZ = 0.18 * b1 * S(4.7 * s); break;
    case 'impact': {
      const w = Math.max(beat, 0.72 * bg), h = S(Math.PI * a);
      target(out, 0, 0.34, 0.18 + 0.16 * w - 0.1 * h, 0.3, 1.5 + 0.3 * w, 0.28);
      scale(0.74 + 0.26 * a + 0.24 * h + 0.24 * w); out.rotZ = 0.055 * w * S(6.2 * u + s); break;
    }
    case 'stereo': {
      const k = Math.max(beat, 0.72 * bass), g = 0.5 + 0.5 * S(1.1 * u + s);
      target(out, 0, 0.28, 0.18 + 0.055 * k, 0.22, 1.49 + 0.08 * g, 0.18);
      out.sx = 0.86 + 0.14 * a + 0.18 * k; out.sy = 0.92 + 0.08 * a + 0.07 * k;
      out.sun = [0.96 + 0.38 * k, 0.56 + 0.16 * k]; break;
    }
    case 'glass': {
      const g = S(0.62 * u + s);
      target(out, 0.1 * g, 0.16, 0.18 + 0.06 * C(0.48 * u + s), 0.15, 1.52 - 0.82 * b1 + 0.06 * g, 0.22);
      scale(0.8 + 0.2 * a); out.rotZ = 0.018 * g; out.card = [1.04 + 0.18 * b1, 1.1 + 0.12 * b1]; break;
    }
    case 'frame':
      target(out, 0, 0.32, 0.18 + 0.08 * b1, 0.26, 1.5 - 0.22 * b1, 0.24);
      out.sx = 0.62 + 0.38 * a; out.sy = 1.16 - 0.16 * a; out.card = [1.16 - 0.1 * a, 0.92 + 0.14 * a]; break;
    case 'levitate': {
      const f = 0.68 * u + s, k = Math.max(beat, 0.58 * bass);
      target(out, 0.16 * S(0.54 * f), 0.13, 0.2 + 0.22 * S(f) + 0.08 * k, 0.16, 1.5 + 0.12 * C(0.72 * f), 0.14);
      scale(0.92 + 0.08 * a + 0.1 * k); out.rotZ = 0.025 * S(0.44 * f); break;
    }
    default:
      out.ty = 0.18 + 0.055 * S(0.55 * u + s) + 0.014 * S(1.35 * u + s); out.ky = 0.075;
      out.tz = 1.48 + 0.08 * C(0.48 * u + s); out.kz = 0.08;
      scale(0.96 + 0.055 * a + wobble + 0.038 * bass + 0.014 * beat); out.rotZ = 0.018 * S(0.34 * u + s);
  }
  return out;
}

/**
 * The hold pose inside the skull's mouth (any motion): the line hangs just below the anchor and
 * breathes a little. c as for `holdPose`.
 */
export function skullMouthPose(c, out = {}) {
  blankPose(out);
  const { u, s, a, bass, beat } = c;
  const wobble = 0.05 * Math.sin(0.92 * u + s) + 0.028 * Math.sin(0.41 * u + 0.7 * s);
  target(out, 0, 0.18, -0.07 + 0.018 * Math.sin(0.5 * u + s) + 0.006 * Math.sin(1.12 * u + s), 0.16,
    0.018 + 0.007 * Math.cos(0.46 * u + s), 0.18);
  out.sx = out.sy = 1.08 + 0.04 * a + 0.12 * wobble + 0.024 * bass + 0.014 * beat;
  out.rotZ = 0.01 * Math.sin(0.3 * u + s);
  return out;
}

/** The "auto" entrance flourish, by the motion's place in the list modulo 4 (offsets and scale factors). */
export function autoFlourish(motion, a, s) {
  const b = 1 - a;
  const out = { dx: 0, dy: 0, dz: 0, sx: 1, sy: 1 };
  const index = LYRIC_MOTIONS.indexOf(motion);
  if (index < 0) return out;
  switch (index % 4) {
    case 0: out.dy = -0.64 * b; out.sx = out.sy = 0.76 + 0.24 * a; break;
    case 1: out.dz = -1.18 * b; out.sx = out.sy = 0.62 + 0.38 * a; break;
    case 2: out.sx = 0.58 + 0.42 * a; out.sy = 1.18 - 0.18 * a; break;
    default: out.dx = 0.78 * b * sigma(10.31, s); out.sx = out.sy = 0.8 + 0.2 * a;
  }
  return out;
}

/** Warp entry: offset from the entry point, scale factor (× fit), z rotation, sun scale and spin rate. */
export function warpEntryPose(a, s) {
  const b = 1 - a;
  const k = sigma(9.17, s);
  return {
    dx: 0.16 * b * Math.sin(2.5 * Math.PI * a), dy: 0.11 * b * Math.cos(2 * Math.PI * a), dz: -4.4 * b * b,
    scale: 0.035 + 0.965 * a, rotZ: k * 0.72 * b * b,
    sun: [0.34 + 0.82 * a, 0.1 + 0.58 * a], sunSpin: k * (2.8 - 2.1 * a),
  };
}

/** Warp exit from start pose p0 to the exit point p1 at progress a. */
export function warpExitPose(p0, p1, a, s) {
  const b = 1 - a;
  return {
    x: p0.x + (p1.x - p0.x) * a + 0.12 * b * Math.sin(2 * Math.PI * a),
    y: p0.y + (p1.y - p0.y) * a + 0.08 * b * Math.cos(2 * Math.PI * a),
    z: p0.z + (p1.z - p0.z) * a - 4.6 * a * a,
    scale: Math.max(0.002, p0.scale * b),
    rotZ: p0.rotZ + sigma(12.37, s) * 0.86 * a * a,
  };
}

/** Per-second drift and scale of an outgoing line that is not cascading, warping or pushed out. */
export function exitDrift(motion, a, s) {
  const t = sigma(7.31, s);
  const d = { dx: 0, dy: 0, dz: 0, drz: 0, dry: 0, sx: 0.98 - 0.07 * a, sy: 0 };
  switch (motion) {
    case 'float': d.dx = 0.72 * t; d.dy = 1.05; d.drz = 0.42 * t; break;
    case 'slant': case 'sweep': case 'glide': d.dx = 3.2 * t; d.dy = 0.52 * t; d.drz = 0.82 * t; break;
    case 'scatter': d.dx = 2.5 * t; d.dy = 1.7 * sigma(5.17, s); d.dz = -0.82; d.drz = 1.05 * t; break;
    case 'orbit': case 'pendulum': d.dx = 2.25 * t; d.dy = -0.92; d.drz = 0.92 * t; break;
    case 'wave': d.dy = -1.75; d.dx = 0.82 * t; d.drz = 0.48 * t; break;
    case 'bounce': d.dy = 1.75; d.dx = 0.82 * t; d.drz = 0.48 * t; break;
    case 'flip': d.dz = -0.95; d.dry = 1.4 * t; break;
    case 'geometry': d.dx = 1.35 * t; d.dy = 1.15; d.dz = -0.72; d.drz = 1.18 * t; break;
    case 'drift': d.dx = 1.45 * t; d.dy = 0.44; d.drz = 0.32 * t; break;
    case 'depth': d.dz = -2.7; d.sx = Math.max(0.76, 1 - 0.12 * a); break;
    case 'pulse': d.dz = -1.25; d.sx = Math.max(0.76, 1 - 0.2 * a); break;
    case 'stretch': d.dz = -1.25; d.sx = Math.max(0.76, 1 - 0.12 * a); break;
    case 'rise': d.dy = 3.2; d.dz = -0.55; d.sx = Math.max(0.7, 1 - 0.22 * a); break;
    case 'rush': d.dz = 4.8; d.sx = 1 + 0.48 * a; break;
    case 'impact': d.dz = -3.4; d.dy = -0.65; d.sx = Math.max(0.62, 1 - 0.36 * a); break;
    case 'stereo': d.dz = -0.72; d.sx = 1 + 0.24 * a; d.sy = Math.max(0.72, 1 - 0.18 * a); break;
    case 'glass': d.dz = -2.2; d.dy = 0.36; d.sx = Math.max(0.68, 1 - 0.28 * a); break;
    case 'frame': d.dz = -1.1; d.sx = Math.max(0.52, 1 - 0.48 * a); d.sy = 1 + 0.12 * a; break;
    case 'levitate': d.dy = 1.45; d.dz = -0.42; d.sx = Math.max(0.76, 1 - 0.18 * a); break;
    default: d.dz = -0.26; d.dy = 0.08; d.sx = 0.98 - 0.06 * a;
  }
  if (!d.sy) d.sy = d.sx;
  return d;
}

/**
 * Target pose of a cascading outgoing line: n its place in the stack (1 the newest), m its
 * cascade life. → {fade, x, y, z, scale, rotZ, done}
 */
export function cascadeExitPose(motion, n, m, s, u, auto, outgoing = 1) {
  const cloud = motion === 'cloud';
  const fade = clamp(1 - m / 6.2, 0, 1) * clamp(1 - 0.16 * (n - 1), 0.26, 1) * outgoing;
  const step = cloud ? (auto ? 0.34 : 0.3) : (auto ? 0.44 : 0.39);
  const spread = cloud ? 0.76 : motion === 'network' ? 0.48 : 0;
  return {
    fade,
    x: Math.sin(9.3 * s + n) * spread,
    y: 0.46 - n * step - 0.018 * m + (cloud ? 0.18 * Math.cos(5.7 * s) : 0),
    z: 1.5 - 0.045 * n - 0.026 * m,
    scale: Math.max(0.46, 0.74 - 0.05 * n - 0.01 * m),
    rotZ: cloud ? 0.055 * Math.sin(4.9 * s) : 0.006 * Math.sin(0.2 * u + s),
    done: fade <= 0.025 || n > MAX_CASCADE_LINES,
  };
}

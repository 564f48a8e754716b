// Skull preset (6): the point-cloud file, the per-frame targets, the camera poses and the tint.
// DOM-free.
import { hexToRgb, rgbToHex } from '../colors.mjs';

export const SKULL_RECORD_BYTES = 20;
export const SKULL_ASSET_URL = 'assets/skull-decimation-points.bin?v=regular-surface-teeth-soften-20260621';
export const SKULL_REST = Object.freeze({ x: 0, y: 0.22, z: 0.1, scale: 2.34, rotationX: -0.26 });
export const SKULL_SIDE = Object.freeze({ x: -1.18, y: 0.32, z: 0.1, scale: 3.02 });
export const SKULL_ZOOM_MIN = -0.95;
export const SKULL_ZOOM_MAX = 1.28;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

/**
 * The file's points: records of five little-endian float32 (x, y, z, kind, seed). Returns a Float32Array of
 * count × 5 values; throws "invalid skull asset" unless the length is a positive multiple of 20 bytes.
 */
export function parseSkullPoints(buffer) {
  const bytes = buffer instanceof ArrayBuffer ? buffer : buffer?.buffer;
  const offset = buffer instanceof ArrayBuffer ? 0 : (buffer?.byteOffset ?? 0);
  const length = buffer instanceof ArrayBuffer ? buffer.byteLength : (buffer?.byteLength ?? 0);
  if (!bytes || length < SKULL_RECORD_BYTES || length % SKULL_RECORD_BYTES !== 0) throw new Error('invalid skull asset');
  const view = new DataView(bytes, offset, length);
  const out = new Float32Array(length / 4);
  for (let i = 0; i < out.length; i += 1) out[i] = view.getFloat32(i * 4, true);
  return out;
}

export function skullPointCount(values) { return values.length / 5; }

/** Moves `value` towards `target` at `up` (rising) or `down` (falling) per second. */
export function approach(value, target, up, down, dt) {
  const rate = target > value ? up : down;
  return value + (target - value) * Math.min(1, rate * dt);
}

export function skullFlashTarget(beat, bass) {
  const r = clamp((beat - 0.16) / 0.84, 0, 1.35);
  return clamp(r ** 1.34 * 1.08 + Math.max(0, bass - 0.6) * 0.18 * r, 0, 1);
}

export function skullJawTarget(time, bass, flash) {
  return clamp(0.6 + 0.05 * (0.5 + 0.5 * Math.sin(0.5 * time)) + 0.06 * bass + 0.09 * flash, 0.52, 0.88);
}

export function skullSwellTarget(bass, mid, flash) {
  return clamp(0.006 * bass + 0.004 * mid + 0.07 * flash, 0, 0.09);
}

export function skullOpacity(presence, intensity) {
  return presence * clamp(0.78 + 0.18 * intensity, 0.56, 1);
}

export function clampSkullZoom(z) { return clamp(z, SKULL_ZOOM_MIN, SKULL_ZOOM_MAX); }

/** Scale factor of the skull for the smoothed zoom: shrinks by up to 5.5% as the camera pulls away. */
export function skullZoomScale(zoom) { return clamp(1 - 0.055 * zoom, 0.92, 1.08); }

const POSES = {
  normal: { landscape: [[0, -2.52, 4.98], [0, -0.2, 0.02]], portrait: [[0, -2.38, 4.92], [0, -0.28, 0.02]] },
  side: { landscape: [[0, -2.5, 4.96], [0, -0.2, 0.03]], portrait: [[-0.06, -2.36, 4.88], [-0.04, -0.26, 0.03]] },
};

/** The skull camera's pose for side blend `u` and zoom, written into `out` ({px,py,pz,lx,ly,lz}). */
export function skullCameraPose(u, portrait, zoom, out) {
  const form = portrait ? 'portrait' : 'landscape';
  const [np, nl] = POSES.normal[form];
  const [sp, sl] = POSES.side[form];
  out.px = np[0] + (sp[0] - np[0]) * u;
  out.py = np[1] + (sp[1] - np[1]) * u;
  out.pz = np[2] + (sp[2] - np[2]) * u + zoom * (1 + (0.78 - 1) * u);
  out.lx = nl[0] + (sl[0] - nl[0]) * u;
  out.ly = nl[1] + (sl[1] - nl[1]) * u;
  out.lz = nl[2] + (sl[2] - nl[2]) * u;
  return out;
}

function towards(a, b, k) {
  const x = hexToRgb(a), y = hexToRgb(b);
  return rgbToHex(x[0] + (y[0] - x[0]) * k, x[1] + (y[1] - x[1]) * k, x[2] + (y[2] - x[2]) * k);
}

/** The four skull colours for the settings and the cover palette ({primary, secondary} hex texts or null). */
export function skullTint(settings, palette) {
  const custom = settings.visualTintMode === 'custom';
  let tint, strength;
  if (custom) { tint = settings.visualTintColor; strength = 0.98; }
  else if (palette?.secondary || palette?.primary) { tint = palette.secondary || palette.primary; strength = 0.3; }
  else { tint = settings.visualTintColor || '#9db8cf'; strength = 0.14; }
  strength = Math.min(strength, custom ? 0.99 : 0.78);
  const soft = towards(tint, '#e8f5ff', custom ? 0.05 : 0.28);
  const bright = custom ? towards(tint, '#f6fbff', 0.14) : towards(tint, '#fff7d6', 0.46);
  const dark = towards(tint, '#05070c', custom ? 0.74 : 0.72);
  const base = custom ? ['#9fb7c8', '#eef9ff', '#070b12', '#d6f3ff'] : ['#b8ae98', '#fff4d8', '#100d0d', '#ffe3a0'];
  return {
    colorA: towards(base[0], soft, strength * (custom ? 0.99 : 0.64)),
    colorB: towards(base[1], bright, strength * (custom ? 0.94 : 0.46)),
    shadow: towards(base[2], dark, strength * (custom ? 0.72 : 0.42)),
    light: towards(base[3], bright, strength * (custom ? 0.98 : 0.76)),
  };
}

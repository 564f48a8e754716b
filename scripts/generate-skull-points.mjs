// Writes src/frontend/assets/skull-decimation-points.bin: a procedural skull point cloud for preset 6.
// Deterministic (seeded generator, no outside model): running it again gives the same bytes.
//   node scripts/generate-skull-points.mjs [OUTFILE]
// Records of five little-endian float32: x, y, z, kind (1 + shade for the jaw, shade otherwise), seed.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const SKULL_POINTS = 52416;
export const JAW_POINTS = 6308;
export const BOUNDS = Object.freeze({ x: [-0.7, 0.7], y: [-1.09, 1.05], z: [-0.83, 0.83], shade: [0.5, 0.865],
  seed: [0.04, 1000], jawTop: -0.48 });

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const smooth = (e0, e1, x) => { const t = clamp((x - e0) / (e1 - e0), 0, 1); return t * t * (3 - 2 * t); };

// The front of the face: depth of the bone surface at (x, y).
function faceZ(x, y) {
  return 0.74 - 1.05 * x * x - 0.12 * Math.max(0, y - 0.25) ** 2 * 6 - 0.1 * smooth(-0.2, -0.6, y);
}
function inEye(x, y) {
  const dx = (Math.abs(x) - 0.25) / 0.165, dy = (y - 0.1) / 0.135;
  return dx * dx + dy * dy;
}
function inNose(x, y) {
  if (y > -0.04 || y < -0.32) return false;
  // An inverted pear: narrow at the bridge, widest near its floor.
  const half = 0.02 + 0.07 * ((-0.04 - y) / 0.28);
  return Math.abs(x) < half;
}

export function generateSkullPoints() {
  const rnd = mulberry32(0x5c011);
  const gauss = () => {
    const u = Math.max(1e-12, rnd()), v = rnd();
    return Math.sqrt(-2 * Math.log(u)) * Math.cos(2 * Math.PI * v);
  };
  const skull = [];
  const jaw = [];
  const shadeOf = (x, y, z, extra = 0) => clamp(0.5 + 0.365 * clamp(0.45 + 0.35 * y + 0.25 * z + 0.15 * extra
    + 0.12 * (rnd() - 0.5), 0, 1), BOUNDS.shade[0], BOUNDS.shade[1]);
  const push = (list, x, y, z, extra) => list.push([x, y, z, shadeOf(x, y, z, extra)]);

  // Cranium: an ellipsoid shell without the face and the skull base.
  const cranium = 23200;
  while (skull.length < cranium) {
    let dx = gauss(), dy = gauss(), dz = gauss();
    const len = Math.hypot(dx, dy, dz) || 1;
    dx /= len; dy /= len; dz /= len;
    const shell = 1 - 0.018 * rnd();
    const x = dx * 0.7 * shell, y = 0.28 + dy * 0.77 * shell, z = -0.08 + dz * 0.75 * shell;
    if (y < -0.3) continue;
    if (z > 0.2 && y < 0.42) continue;
    push(skull, x, y, z, 0.2);
  }
  // Face: forehead, brow, cheeks and upper jaw on one surface, with eye sockets and the nose opening.
  const face = cranium + 13600;
  while (skull.length < face) {
    const y = -0.62 + 1.08 * rnd();
    const width = 0.62 - 0.22 * smooth(-0.1, -0.62, y);
    const x = (rnd() * 2 - 1) * width;
    let z = faceZ(x, y);
    const eye = inEye(x, y);
    if (eye < 1) {
      // Socket wall: pushed back towards its floor.
      z -= 0.22 * (1 - eye) + 0.02;
      if (rnd() < 0.5) continue;
    } else if (inNose(x, y)) {
      z -= 0.18;
      if (rnd() < 0.6) continue;
    }
    const brow = Math.exp(-(((y - 0.27) / 0.05) ** 2)) * smooth(0.55, 0.1, Math.abs(x));
    push(skull, x, y, z + 0.03 * brow, 0.6 + brow + (eye < 1.25 && eye >= 1 ? 0.3 : 0));
  }
  // Cheekbone arches.
  const arches = face + 2400;
  while (skull.length < arches) {
    const s = rnd(), side = rnd() < 0.5 ? -1 : 1;
    const x = side * (0.46 + 0.22 * s) + 0.015 * gauss();
    const y = -0.06 - 0.05 * Math.sin(Math.PI * s) + 0.02 * gauss();
    const z = 0.42 - 0.46 * s + 0.015 * gauss();
    push(skull, x, y, z, 0.5);
  }
  // Upper teeth: a row of blocks along the arc.
  const upperTeeth = arches + 3300;
  while (skull.length < upperTeeth) {
    const k = Math.floor(rnd() * 16);
    const theta = -1.15 + (k + 0.5 + 0.7 * (rnd() - 0.5)) * (2.3 / 16);
    const x = 0.3 * Math.sin(theta), z = 0.4 + 0.26 * Math.cos(theta) + 0.01 * rnd();
    const y = -0.6 - 0.11 * rnd() * (1 - 0.25 * Math.abs(theta));
    push(skull, x, y, z, 0.9);
  }
  // Skull base and inner dust to the full count.
  while (skull.length < SKULL_POINTS - JAW_POINTS) {
    const x = (rnd() * 2 - 1) * 0.5, y = -0.46 + 0.5 * rnd(), z = -0.6 + 0.8 * rnd();
    if ((x / 0.5) ** 2 + ((y + 0.2) / 0.3) ** 2 + ((z + 0.2) / 0.45) ** 2 > 1) continue;
    push(skull, x, y, z, -0.6);
  }
  // The jaw: the mandible's arc with its two branches up to the hinge, the chin, and the lower teeth.
  const lowerTeeth = 900;
  while (jaw.length < JAW_POINTS - lowerTeeth) {
    const theta = (rnd() * 2 - 1) * 1.55;
    const a = Math.abs(theta);
    const x = 0.56 * Math.sin(theta);
    const z = -0.08 + 0.62 * Math.cos(theta);
    const bottom = -1.09 + 0.2 * smooth(0.2, 1.55, a);
    if (a > 1.2 && rnd() < 0.45) {
      // Branch rising to the hinge.
      const s = rnd();
      push(jaw, x + 0.01 * gauss(), bottom + s * (-0.5 - bottom), z - 0.12 * s + 0.01 * gauss(), 0.1);
    } else {
      const top = -0.84 + 0.06 * smooth(0.4, 1.3, a);
      push(jaw, x * (1 + 0.02 * gauss()), bottom + (top - bottom) * rnd(), z + 0.012 * gauss(), 0.4 + 0.3 * (1 - a));
    }
  }
  while (jaw.length < JAW_POINTS) {
    const k = Math.floor(rnd() * 16);
    const theta = -1.1 + (k + 0.5 + 0.7 * (rnd() - 0.5)) * (2.2 / 16);
    const x = 0.28 * Math.sin(theta), z = 0.38 + 0.25 * Math.cos(theta) + 0.01 * rnd();
    push(jaw, x, -0.74 - 0.1 * rnd(), z, 0.9);
  }

  const out = new ArrayBuffer(SKULL_POINTS * 20);
  const view = new DataView(out);
  let offset = 0;
  const write = (p, kind) => {
    const values = [clamp(p[0], ...BOUNDS.x), clamp(p[1], ...BOUNDS.y), clamp(p[2], ...BOUNDS.z), kind + p[3],
      BOUNDS.seed[0] + rnd() * (BOUNDS.seed[1] - BOUNDS.seed[0])];
    if (kind === 1) values[1] = Math.min(values[1], -0.4801);
    for (const v of values) { view.setFloat32(offset, v, true); offset += 4; }
  };
  for (const p of skull) write(p, 0);
  for (const p of jaw) write(p, 1);
  return new Uint8Array(out);
}

const here = fileURLToPath(import.meta.url);
if (process.argv[1] && path.resolve(process.argv[1]) === here) {
  const file = process.argv[2] || path.resolve(path.dirname(here), '../src/frontend/assets/skull-decimation-points.bin');
  fs.writeFileSync(file, generateSkullPoints());
  console.log(`wrote ${file}`);
}

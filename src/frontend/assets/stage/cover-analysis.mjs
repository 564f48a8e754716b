// Cover imaging maths on plain RGBA arrays: analysis map, palette, AI-depth merge, cover keys and
// addresses, crop geometry. DOM-free.
import { clamp, hslToRgb, rgbToHex, rgbToHsl } from './colors.mjs';
import { isWebAddress } from './background-media.mjs';

export const ANALYSIS_SIZE = 256;
export const NEUTRAL_PALETTE = Object.freeze({
  primary: '#d8f1ff', secondary: '#9db8cf', highlight: '#eef7ff', shadow: 'rgba(0,7,12,0.48)', glow: 'rgba(138,190,255,0.26)',
});
const BRIGHT_PALE_PALETTE = Object.freeze({
  primary: '#064b5b', secondary: '#168c88', highlight: '#315f68', shadow: 'rgba(255,255,255,0.48)', glow: 'rgba(143,233,255,0.14)',
});

// RGBA of size×size → analysis map RGBA (depth, edge, mask, luminance) × 255.
export function computeCoverAnalysis(rgba, size = ANALYSIS_SIZE) {
  const n = size * size;
  const L = new Float32Array(n);
  for (let i = 0; i < n; i += 1) L[i] = (0.299 * rgba[i * 4] + 0.587 * rgba[i * 4 + 1] + 0.114 * rgba[i * 4 + 2]) / 255;
  const tmp = new Float32Array(n);
  const B = new Float32Array(n);
  const R = 4;
  const at = (v) => clamp(v, 0, size - 1);
  for (let y = 0; y < size; y += 1) {
    for (let x = 0; x < size; x += 1) {
      let s = 0;
      for (let k = -R; k <= R; k += 1) s += L[y * size + at(x + k)];
      tmp[y * size + x] = s / (2 * R + 1);
    }
  }
  for (let y = 0; y < size; y += 1) {
    for (let x = 0; x < size; x += 1) {
      let s = 0;
      for (let k = -R; k <= R; k += 1) s += tmp[at(y + k) * size + x];
      B[y * size + x] = s / (2 * R + 1);
    }
  }
  const out = new Uint8ClampedArray(n * 4);
  for (let y = 0; y < size; y += 1) {
    for (let x = 0; x < size; x += 1) {
      const i = y * size + x;
      let edge = 0;
      if (x > 0 && y > 0 && x < size - 1 && y < size - 1) {
        const p = (dx, dy) => B[(y + dy) * size + x + dx];
        const gx = -p(-1, -1) - 2 * p(-1, 0) - p(-1, 1) + p(1, -1) + 2 * p(1, 0) + p(1, 1);
        const gy = -p(-1, -1) - 2 * p(0, -1) - p(1, -1) + p(-1, 1) + 2 * p(0, 1) + p(1, 1);
        edge = Math.min(1, 1.4 * Math.hypot(gx, gy));
      }
      const nx = (x + 0.5) / size * 2 - 1, ny = (y + 0.5) / size * 2 - 1;
      const r = Math.hypot(nx, ny);
      const depth = Math.min(1, 0.45 * B[i] + 0.55 * (1 - Math.min(1, 0.75 * r)));
      const mask = Math.min(1, 0.6 * depth + 0.5 * edge);
      out[i * 4] = depth * 255;
      out[i * 4 + 1] = edge * 255;
      out[i * 4 + 2] = mask * 255;
      out[i * 4 + 3] = L[i] * 255;
    }
  }
  return out;
}

function hslText(h, s, l) { const [r, g, b] = hslToRgb(h, s, l); return rgbToHex(r, g, b); }
function hslaText(h, s, l, a) {
  const [r, g, b] = hslToRgb(h, s, l);
  return `rgba(${Math.round(r)},${Math.round(g)},${Math.round(b)},${a})`;
}

export function extractPalette(rgba, width, height) {
  let sr = 0, sg = 0, sb = 0, count = 0;
  let best = [143, 233, 255], bestScore = -1;
  for (let y = 0; y < height; y += 8) {
    for (let x = 0; x < width; x += 8) {
      const i = (y * width + x) * 4;
      if (rgba[i + 3] < 128) continue;
      const r = rgba[i], g = rgba[i + 1], b = rgba[i + 2];
      sr += r; sg += g; sb += b; count += 1;
      const lum = (0.299 * r + 0.587 * g + 0.114 * b) / 255;
      if (lum < 0.08 || lum > 0.92) continue;
      const chroma = (Math.max(r, g, b) - Math.min(r, g, b)) / 255;
      const score = 1.6 * chroma + 0.45 * (0.5 - Math.abs(lum - 0.5));
      if (score > bestScore) { bestScore = score; best = [r, g, b]; }
    }
  }
  if (!count) return { ...NEUTRAL_PALETTE };
  const m = (0.299 * sr + 0.587 * sg + 0.114 * sb) / count / 255;
  const [h, s] = rgbToHsl(best[0], best[1], best[2]);
  const q = bestScore;
  if (m < 0.16 || q < 0.08) return { ...NEUTRAL_PALETTE };
  if (m < 0.3 && (h < 0.06 || h > 0.86 || (h > 0.75 && h < 0.86))) return { ...NEUTRAL_PALETTE };
  if (m > 0.82 && q < 0.12) return { ...BRIGHT_PALE_PALETTE };
  const dark = m < 0.52;
  const n = clamp(s + 0.16, 0.42, 0.78);
  return {
    primary: hslText(h, n, dark ? 0.74 : 0.34),
    secondary: hslText(h + 0.08, Math.max(0.36, n - 0.1), dark ? 0.62 : 0.46),
    highlight: hslText(h + 0.03, Math.max(0.28, n - 0.18), dark ? 0.86 : 0.58),
    shadow: dark ? 'rgba(0,6,10,0.44)' : 'rgba(248,253,255,0.40)',
    glow: hslaText(h, n, dark ? 0.74 : 0.34, dark ? 0.24 : 0.14),
  };
}

// Replaces the depth channel of `map` (size×size RGBA) with an AI depth image of the same size (RGBA):
// normalised between its extremes, inverted when the centre is darker than the rim (near is bright).
export function mergeAiDepth(map, depthRgba, size = ANALYSIS_SIZE) {
  const n = size * size;
  const lum = new Float32Array(n);
  let lo = Infinity, hi = -Infinity;
  for (let i = 0; i < n; i += 1) {
    const v = 0.299 * depthRgba[i * 4] + 0.587 * depthRgba[i * 4 + 1] + 0.114 * depthRgba[i * 4 + 2];
    lum[i] = v;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  const span = hi - lo || 1;
  let cSum = 0, cN = 0, rSum = 0, rN = 0;
  for (let y = 0; y < size; y += 1) {
    for (let x = 0; x < size; x += 1) {
      const i = y * size + x;
      lum[i] = (lum[i] - lo) / span;
      const r = Math.hypot((x + 0.5) / size - 0.5, (y + 0.5) / size - 0.5);
      if (r < 0.22) { cSum += lum[i]; cN += 1; } else if (r > 0.46) { rSum += lum[i]; rN += 1; }
    }
  }
  const invert = cN && rN && cSum / cN < rSum / rN;
  for (let i = 0; i < n; i += 1) map[i * 4] = (invert ? 1 - lum[i] : lum[i]) * 255;
  return map;
}

// Cache key: text length, ":" and the 32-bit FNV-1a hash of the UTF-16 code units in base 36.
export function shortHash(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return `${text.length}:${h.toString(36)}`;
}

export function analysisCacheKey(coverKey, width, height) {
  return shortHash(`${coverKey}|tex=${width}x${height}`);
}

// The cover key of a track is its per-song settings key.
export { songMetaKey as coverKey } from '../core/song-meta.js';

export function sizedCoverUrl(url, size) {
  if (!isWebAddress(url)) return url;
  const param = `${size}y${size}`;
  if (/([?&])param=\d+y\d+/.test(url)) return url.replace(/([?&])param=\d+y\d+/, `$1param=${param}`);
  return `${url}${url.includes('?') ? '&' : '?'}param=${param}`;
}

export function proxiedCoverUrl(url) {
  if (typeof url !== 'string') return '';
  if (/^data:image\//i.test(url) || /^blob:/i.test(url)) return url;
  if (isWebAddress(url)) return `/api/cover?url=${encodeURIComponent(url)}`;
  return '';
}

// The centre square of a w×h image: {sx, sy, side}.
export function centreSquare(w, h) {
  const side = Math.min(w, h);
  return { sx: (w - side) / 2, sy: (h - side) / 2, side };
}

export function isSquareImage(w, h) { return Math.abs(w - h) <= 1; }

// Crop dialog geometry. stage: the crop stage's side in px; zoom 1..3.2; offset: image shift in px.
export function cropGeometry(imgW, imgH, stageWidth, zoom, offsetX, offsetY) {
  const stage = stageWidth > 0 ? Math.max(220, stageWidth) : 312;
  const z = clamp(zoom, 1, 3.2);
  const scale = (stage / Math.min(imgW, imgH)) * z;
  const drawnW = imgW * scale, drawnH = imgH * scale;
  // The image always covers the stage.
  const maxX = (drawnW - stage) / 2, maxY = (drawnH - stage) / 2;
  const ox = clamp(offsetX, -maxX, maxX), oy = clamp(offsetY, -maxY, maxY);
  const side = Math.min(stage / scale, imgW, imgH);
  const sx = clamp((drawnW / 2 - ox - stage / 2) / scale, 0, imgW - side);
  const sy = clamp((drawnH / 2 - oy - stage / 2) / scale, 0, imgH - side);
  return { stage, scale, offsetX: ox, offsetY: oy, sx, sy, side };
}

// Depth easing: both uniforms move with smoothstep from their values at start to the targets.
export function easeValue(from, to, elapsedMs, durationMs) {
  if (durationMs <= 1 || from === to) return to;
  const t = clamp(elapsedMs / durationMs, 0, 1);
  return from + (to - from) * t * t * (3 - 2 * t);
}

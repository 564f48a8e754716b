// Colour texts and small maths shared by the stage modules.

export function clamp(v, lo, hi) { return Math.min(hi, Math.max(lo, v)); }
export function clamp01(v) { return Math.min(1, Math.max(0, v)); }
export function smoothstep01(x) { const t = clamp01(x); return t * t * (3 - 2 * t); }
export function smoothstep(e0, e1, x) { return smoothstep01((x - e0) / (e1 - e0)); }

export function normalizeHexColor(text, fallback) {
  const t = typeof text === 'string' ? text.trim() : '';
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(t);
  if (short) return `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}`.toLowerCase();
  if (/^#[0-9a-f]{6}$/i.test(t)) return t.toLowerCase();
  if (typeof fallback === 'string' && /^#[0-9a-f]{6}$/i.test(fallback)) return fallback.toLowerCase();
  return '#a9b8c8';
}

export function isHexColor(text) {
  return typeof text === 'string' && /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(text.trim());
}

export function hexToRgb(hex) {
  const h = normalizeHexColor(hex, '#000000');
  return [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
}

export function rgbToHex(r, g, b) {
  return `#${[r, g, b].map((c) => Math.round(clamp(c, 0, 255)).toString(16).padStart(2, '0')).join('')}`;
}

// h, s, l in 0..1 (h wraps); returns [r, g, b] in 0..255.
export function hslToRgb(h, s, l) {
  const hue = ((h % 1) + 1) % 1;
  if (s === 0) return [l * 255, l * 255, l * 255];
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const ch = (t) => {
    let x = t;
    if (x < 0) x += 1;
    if (x > 1) x -= 1;
    if (x < 1 / 6) return p + (q - p) * 6 * x;
    if (x < 1 / 2) return q;
    if (x < 2 / 3) return p + (q - p) * (2 / 3 - x) * 6;
    return p;
  };
  return [ch(hue + 1 / 3) * 255, ch(hue) * 255, ch(hue - 1 / 3) * 255];
}

// r, g, b in 0..255; returns [h, s, l] in 0..1.
export function rgbToHsl(r, g, b) {
  const rn = r / 255, gn = g / 255, bn = b / 255;
  const max = Math.max(rn, gn, bn), min = Math.min(rn, gn, bn);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h;
  if (max === rn) h = (gn - bn) / d + (gn < bn ? 6 : 0);
  else if (max === gn) h = (bn - rn) / d + 2;
  else h = (rn - gn) / d + 4;
  return [h / 6, s, l];
}

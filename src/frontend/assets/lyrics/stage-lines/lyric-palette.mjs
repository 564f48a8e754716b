// Colours of the 3D lyric lines: the palette a line is drawn with and the colours derived from it.
// DOM-free; colour texts in, colour texts out.
import { clamp, hslToRgb, rgbToHex, rgbToHsl } from '../../stage/colors.mjs';

export const DEFAULT_LYRIC_PALETTE = Object.freeze({
  primary: '#d6f8ff',
  secondary: '#9cffdf',
  highlight: '#eef7ff',
  shadow: 'rgba(2,8,12,0.42)',
  glow: 'rgba(143,233,255,0.34)',
});

const channel = (text) => {
  const t = text.trim();
  if (t.endsWith('%')) return clamp(Number(t.slice(0, -1)) / 100, 0, 1);
  return clamp(Number(t) / 255, 0, 1);
};

/** A colour text as [r, g, b] in 0..1, or null. `parseOther` may read names the scene library knows. */
export function parseColour(text, parseOther) {
  if (typeof text !== 'string') return null;
  const t = text.trim();
  let m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(t);
  if (m) return [1, 2, 3].map((i) => parseInt(m[i] + m[i], 16) / 255);
  m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})(?:[0-9a-f]{2})?$/i.exec(t);
  if (m) return [1, 2, 3].map((i) => parseInt(m[i], 16) / 255);
  m = /^rgba?\(\s*([^,\s)]+)\s*[,\s]\s*([^,\s)]+)\s*[,\s]\s*([^,\s)/]+)\s*(?:[,/]\s*[^)]*)?\)$/i.exec(t);
  if (m) {
    const rgb = [m[1], m[2], m[3]].map(channel);
    return rgb.every(Number.isFinite) ? rgb : null;
  }
  const other = parseOther?.(t);
  return Array.isArray(other) && other.length >= 3 && other.every(Number.isFinite) ? other.slice(0, 3) : null;
}

const luminance = ([r, g, b]) => 0.299 * r + 0.587 * g + 0.114 * b;
const toHex = (rgb) => rgbToHex(...rgb.map((c) => c * 255));

/** The colour (or the fallback) as hex, lifted evenly on every channel until it reaches `minLuminance`. */
export function liftColour(colour, fallback, minLuminance, parseOther) {
  const rgb = parseColour(colour, parseOther) ?? parseColour(fallback) ?? [1, 1, 1];
  const lum = luminance(rgb);
  const lifted = lum < minLuminance ? rgb.map((c) => Math.min(1, c + (minLuminance - lum))) : rgb;
  return toHex(lifted);
}

const hsl = (h, s, l) => rgbToHex(...hslToRgb(h, s, l));

/** A whole line palette grown from one colour (custom lyric, highlight and glow colours). */
export function paletteFromColour(colour) {
  const rgb = parseColour(colour) ?? parseColour(DEFAULT_LYRIC_PALETTE.primary);
  const [h, s, l] = rgbToHsl(...rgb.map((c) => c * 255));
  const grey = s < 0.035;
  const sat = grey ? 0 : clamp(1.08 * s, 0.14, 0.92);
  let light;
  if (l < 0.11) light = 0.15 + 1.18 * l;
  else if (l < 0.28) light = 0.21 + 1.18 * (l - 0.11);
  else light = clamp(l, 0.3, 0.82);
  light = clamp(light, 0.14, 0.84);
  const primary = hsl(h, sat, light);
  const [pr, pg, pb] = hslToRgb(h, sat, light).map((c) => Math.round(c));
  return {
    primary,
    secondary: hsl(h + 0.055, grey ? 0 : clamp(0.88 * sat, 0.12, 0.78), clamp(light + (light < 0.38 ? 0.1 : -0.08), 0.18, 0.76)),
    highlight: hsl(h + 0.018, grey ? 0 : clamp(0.72 * sat, 0.1, 0.7), clamp(light + 0.22, 0.38, 0.92)),
    shadow: light < 0.4 ? 'rgba(0,6,10,0.46)' : 'rgba(248,253,255,0.34)',
    glow: `rgba(${pr},${pg},${pb},0.26)`,
  };
}

/** The palette the lines start from: the cover's, or the custom lyric colour's. */
export function lyricSourcePalette(settings, coverPalette) {
  if (settings?.lyricColorMode === 'custom') return paletteFromColour(settings.lyricColor);
  return coverPalette ?? DEFAULT_LYRIC_PALETTE;
}

/** The line palette from a source palette and the highlight and glow settings. */
export function resolveLyricPalette(source, settings = {}) {
  const src = source ?? {};
  const pick = (key) => (typeof src[key] === 'string' && src[key] ? src[key] : DEFAULT_LYRIC_PALETTE[key]);
  const out = {
    primary: pick('primary'), secondary: pick('secondary'), highlight: pick('highlight'),
    shadow: pick('shadow'), glow: pick('glow'), glowColour: '',
  };
  let highlightPalette = null;
  if (settings.lyricHighlightMode === 'custom') {
    highlightPalette = paletteFromColour(settings.lyricHighlightColor);
    out.highlight = highlightPalette.primary;
  }
  if (settings.lyricGlowLinked === false) {
    const glowPalette = paletteFromColour(settings.lyricGlowColor);
    out.glowColour = glowPalette.primary;
    out.glow = glowPalette.glow;
  } else if (highlightPalette) {
    out.glowColour = highlightPalette.secondary;
    out.glow = highlightPalette.glow;
  }
  if (!out.glowColour) out.glowColour = out.secondary;
  return out;
}

/** Every colour the line materials and the stage extras use, each lifted so it reads on the dark stage. */
export function lyricMaterialColours(palette, parseOther) {
  const p = palette ?? resolveLyricPalette(DEFAULT_LYRIC_PALETTE);
  const lift = (c, fb, min) => liftColour(c, fb, min, parseOther);
  const solarSource = p.highlight || p.secondary || p.primary;
  return {
    base: lift(p.primary, '#d6f8ff', 0.38),
    highlight: lift(p.highlight, '#fff0b8', 0.48),
    glow: lift(p.glowColour || p.secondary, '#9cffdf', 0.36),
    solar: lift(solarSource, '#fff0b8', 0.5),
    glowCard: lift(p.glowColour || p.secondary, '#9cffdf', 0.36),
    sunMaterial: lift(solarSource, '#ffe7a6', 0.5),
    sun: lift(p.glowColour || p.glow, '#ffe6a4', 0.44),
    spark: lift(p.highlight, '#fff4cc', 0.54),
    network: lift(p.secondary, '#9cffdf', 0.42),
    riverA: lift(p.secondary, '#9cffdf', 0.42),
    riverB: lift(p.highlight, '#eef7ff', 0.46),
  };
}

// Sonic topography preset (10): grid size, themes, bands, levels, drive values, ripples and floating cubes.
// DOM-free and allocation-free per frame (callers pass the records to fill).

export const DEFAULT_TOPOGRAPHY_BANDS = Object.freeze([90, 92, 50, 50, 50, 50, 50, 48]);

// The preset's visual-settings fields and their defaults.
export const TOPOGRAPHY_DEFAULTS = Object.freeze({
  topographyBands: DEFAULT_TOPOGRAPHY_BANDS, topographyEnabledBands: Object.freeze(Array(8).fill(true)),
  topographyMotionSpeed: 50, topographyAmplitude: 50, topographyTerrainDensity: 46, topographyFloatingBlocks: true,
  topographyFloatingIntensity: 55, topographyFloatingMinSize: 9, topographyFloatingMaxSize: 26,
  topographyFloatingSpeed: 77, topographyFloatingCount: 80, topographyTheme: 'nocturnal',
  topographyBackgroundColor: '#03050A', topographyFogColor: '#03050A', topographyCoolColor: '#004DFF',
  topographyWarmColor: '#FF331A', topographyAccentColor: '#33E6FF', topographyGlowIntensity: 100,
});

export const TERRAIN_SIZE = 168;
export const TOPOGRAPHY_RIPPLE_SLOTS = 10;

export const TOPOGRAPHY_THEMES = Object.freeze([
  ['nocturnal', 'Nocturnal', '#03050A', '#03050A', '#004DFF', '#FF331A', '#33E6FF', 100],
  ['ink-wash', 'Ink Wash', '#FFFFFF', '#FFFFFF', '#000000', '#000000', '#A8BDC2', 110],
  ['neon-tokyo', 'Neon Tokyo', '#030105', '#030105', '#FF1A99', '#1AFFCC', '#FFFFFF', 150],
  ['cyber-forest', 'Cyber Forest', '#030503', '#030503', '#1AFF80', '#CCFF1A', '#99FF4D', 130],
  ['minimal-monochrome', 'Minimal Monochrome', '#050505', '#050505', '#E6E6E6', '#FFFFFF', '#FFFFFF', 80],
  ['glacier-day', 'Glacier Day', '#D8E6EA', '#E5EEF0', '#2D8EA3', '#D96F4D', '#2F5963', 82],
  ['koi-pond', 'Koi Pond', '#123A36', '#0F2C2A', '#55D6B2', '#F2A65A', '#C8EEE4', 112],
  ['coral-reef', 'Coral Reef', '#40252A', '#2F2024', '#5FCAD0', '#E8705F', '#F0B7A4', 108],
  ['moss-glass', 'Moss Glass', '#2E3A24', '#24301E', '#88C8A3', '#D6C36D', '#DDE8B3', 98],
  ['blue-hour', 'Blue Hour', '#273C55', '#1D3148', '#8BC5E7', '#F28C72', '#CFE7F4', 105],
  ['porcelain-teal', 'Porcelain Teal', '#DDE8E4', '#EEF4F1', '#24786F', '#B85D4D', '#4F706A', 78],
  ['wine-signal', 'Wine Signal', '#3A2430', '#2F202A', '#83C5BE', '#D95D73', '#F0CBD3', 106],
  ['daybreak-lime', 'Daybreak Lime', '#D9E7C8', '#E6EFD9', '#2A7C72', '#C65B47', '#5C6F42', 80],
].map(([key, label, background, fog, cool, warm, accent, glow]) =>
  Object.freeze({ key, label, background, fog, cool, warm, accent, glow })));

export const TOPOGRAPHY_BANDS = Object.freeze([
  [0, '超低频', 20, 60, 2.7, 0.72, 'uSubBass'],
  [1, '低频', 60, 250, 2.7, 0.72, 'uBass'],
  [2, '低中频', 250, 500, 3.2, 0.82, 'uLowMid'],
  [3, '中频', 500, 2000, 3.2, 0.82, 'uMid'],
  [4, '高中频', 2000, 4000, 3.2, 0.82, 'uHighMid'],
  [5, '存在感', 4000, 6000, 4.2, 0.82, 'uPresence'],
  [6, '亮度', 6000, 12000, 4.2, 0.82, 'uBrilliance'],
  [7, '空气感', 12000, 20000, 4.2, 0.82, 'uAir'],
].map(([index, label, low, high, gain, exponent, uniform]) =>
  Object.freeze({ index, label, low, high, gain, exponent, uniform })));

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const clamp01 = (v) => clamp(v, 0, 1);

/** Columns per side: 96 at density 0, 224 at 100 (default 46 gives 155). */
export function topographyGridSize(density) {
  const d = Number(density);
  return Math.round(96 + 128 * clamp(Number.isFinite(d) ? d : 46, 0, 100) / 100);
}

// Columns whose centre lies this far out are fully transparent (alpha = 1 - smoothstep(55, 78, c)).
export const TOPOGRAPHY_VISIBLE_RADIUS = 78;

/**
 * The columns of an n×n grid that can be seen: (x, z) of each in field units, as a flat array. The field's
 * corners beyond radius 78 never show, so they get no instance.
 */
export function topographyColumns(n) {
  const step = TERRAIN_SIZE / n;
  const out = [];
  for (let i = 0; i < n; i += 1) {
    for (let j = 0; j < n; j += 1) {
      const x = i * step - 84, z = j * step - 84;
      if (Math.hypot(x, z) < TOPOGRAPHY_VISIBLE_RADIUS) out.push(x, z);
    }
  }
  return { n, step, footprint: step * 0.9 / 1.05, positions: out, count: out.length / 2 };
}

/** First and last analyser bin of a band (inclusive); w = sample rate / 2048. */
export function bandBins(band, sampleRate, binCount) {
  const rate = Number(sampleRate) > 0 ? Number(sampleRate) : 44100;
  const w = rate / 2048;
  const last = binCount - 1;
  const first = Math.min(last, Math.floor(band.low / w));
  return [first, Math.min(last, Math.max(first + 1, Math.ceil(band.high / w)))];
}

export function bandEnergy(bins, first, last) {
  let sum = 0;
  for (let i = first; i <= last; i += 1) sum += bins[i];
  return sum / (last - first + 1) / 255;
}

/** The level a band moves towards: a switched-off band gives 0; setting 50 is unity, 100 doubles. */
export function bandTarget(energy, band, setting, enabled) {
  const scale = enabled ? setting / 50 : 0;
  return Math.min(1, energy * band.gain * scale) ** band.exponent;
}

/** One frame of the eight smoothed band levels (in place). */
export function updateBandLevels(levels, bins, settings, sampleRate, dt) {
  const gains = settings.topographyBands || TOPOGRAPHY_DEFAULTS.topographyBands;
  const enabled = settings.topographyEnabledBands || TOPOGRAPHY_DEFAULTS.topographyEnabledBands;
  const k = Math.min(1, 12 * dt);
  for (let b = 0; b < 8; b += 1) {
    const band = TOPOGRAPHY_BANDS[b];
    let target = 0;
    if (bins) {
      const [first, last] = bandBins(band, sampleRate, bins.length);
      target = bandTarget(bandEnergy(bins, first, last), band, gains[b], enabled[b] !== false);
    }
    levels[b] += (target - levels[b]) * k;
  }
  return levels;
}

/** The shader drive of a frame, written into `out`. */
export function topographyDrive(levels, beat, energy, settings, out) {
  const [l0, l1, l2, l3, , l5, l6, l7] = levels;
  out.subBass = Math.min(1.2, 0.22 * l0 + 1.28 * beat);
  out.bass = Math.min(1.15, 0.2 * l1 + 1.15 * beat);
  out.energy = Math.min(1, 1.35 * energy);
  out.amplitude = 0.2 + 2.6 * settings.topographyAmplitude / 100;
  const low = l0 + l1 + l2 + l3;
  const high = l5 + l6 + l7;
  const sum = Math.max(0.001, low + high);
  out.warmth = low / sum;
  out.brightness = high / sum;
  out.sharpness = Math.min(1, 0.45 * l5 + 0.7 * l6 + 0.85 * l7);
  out.smoothness = Math.max(0.12, 0.82 - 0.62 * out.sharpness);
  out.density = Math.min(1, 0.72 * out.energy + 0.38 * l3);
  return out;
}

export function createTopographyRipples() {
  return {
    slots: Array.from({ length: TOPOGRAPHY_RIPPLE_SLOTS }, () => ({ x: 0, z: 0, start: -100, strength: 0, active: false, type: 0 })),
    next: 0, lastNormal: -100, lastWhite: -100, lastBeat: 0, lastSharpness: 0,
  };
}

export function startTopographyRipple(ripples, x, z, time, strength, type = 0) {
  const slot = ripples.slots[ripples.next];
  ripples.next = (ripples.next + 1) % TOPOGRAPHY_RIPPLE_SLOTS;
  slot.x = x; slot.z = z; slot.start = time; slot.strength = clamp(strength, 0.2, 3); slot.active = true; slot.type = type;
  return slot;
}

/** Beat and sharpness ripples of a frame (shader time `time`). */
export function autoTopographyRipples(ripples, beat, sharpness, time, random) {
  if (beat > 0.18 && beat - ripples.lastBeat > 0.035 && time - ripples.lastNormal > 0.18) {
    const a = random() * Math.PI * 2, r = 20 * Math.sqrt(random());
    startTopographyRipple(ripples, Math.cos(a) * r, Math.sin(a) * r, time, 0.65 + 2.2 * beat, 0);
    ripples.lastNormal = time;
  }
  if (sharpness > 0.32 && sharpness - ripples.lastSharpness > 0.07 && time - ripples.lastWhite > 0.12) {
    const a = random() * Math.PI * 2, r = 10 + 35 * random();
    startTopographyRipple(ripples, Math.cos(a) * r, Math.sin(a) * r, time, 0.45 + 1.7 * sharpness, 1);
    ripples.lastWhite = time;
  }
  ripples.lastBeat = beat;
  ripples.lastSharpness = sharpness;
}

/** A click held `seconds` starts a ripple of this strength. */
export function clickRippleStrength(seconds) {
  return Math.min(3, 0.2 + 2.8 * Math.max(0, seconds));
}

/** A hit on the field's plane (field units) inside the field, else null. */
export function fieldHit(x, z) {
  return Math.abs(x) <= 84 && Math.abs(z) <= 84 ? { x, z } : null;
}

/** Settings copied by choosing a theme ("custom" sets the theme alone). */
export function applyTopographyTheme(settings, key) {
  const theme = TOPOGRAPHY_THEMES.find((t) => t.key === key);
  settings.topographyTheme = theme ? theme.key : 'custom';
  if (!theme) return settings;
  settings.topographyBackgroundColor = theme.background;
  settings.topographyFogColor = theme.fog;
  settings.topographyCoolColor = theme.cool;
  settings.topographyWarmColor = theme.warm;
  settings.topographyAccentColor = theme.accent;
  settings.topographyGlowIntensity = theme.glow;
  return settings;
}

export const TOPOGRAPHY_FIELDS = Object.freeze(['topographyBands', 'topographyEnabledBands', 'topographyMotionSpeed',
  'topographyAmplitude', 'topographyTerrainDensity', 'topographyFloatingBlocks', 'topographyFloatingIntensity',
  'topographyFloatingMinSize', 'topographyFloatingMaxSize', 'topographyFloatingSpeed', 'topographyFloatingCount',
  'topographyTheme', 'topographyBackgroundColor', 'topographyFogColor', 'topographyCoolColor', 'topographyWarmColor',
  'topographyAccentColor', 'topographyGlowIntensity']);

export function resetTopography(settings) {
  for (const key of TOPOGRAPHY_FIELDS) {
    const v = TOPOGRAPHY_DEFAULTS[key];
    settings[key] = Array.isArray(v) ? [...v] : v;
  }
  return applyTopographyTheme(settings, 'nocturnal');
}

export function floatingCubeCount(settings) {
  return Math.round(clamp(Number(settings.topographyFloatingCount) || 0, 0, 100));
}

/** Cube i of m at shader time t: position, size, stretch and spin written into `out`. */
export function floatingCube(i, m, t, settings, drive, out) {
  const k = settings.topographyFloatingIntensity / 100;
  const min = 0.12 + 0.63 * settings.topographyFloatingMinSize / 100;
  const max = 0.45 + 2.75 * settings.topographyFloatingMaxSize / 100;
  const s = 0.3 + 2.9 * settings.topographyFloatingSpeed / 100;
  const u = clamp01(drive);
  const l = clamp01(u * (0.5 + 1.7 * k));
  const angle = 10 * Math.PI * i / m + 0.7 * Math.sin(12.9898 * i) + 0.04 * s * t;
  const radius = 14 + ((37 * i) % 62);
  out.x = Math.cos(angle) * radius;
  out.z = Math.sin(angle) * radius;
  out.y = 6 + ((17 * i) % 19) + Math.sin(s * t + 0.73 * i) * (0.8 + 2.2 * k);
  const factor = 0.75 + 0.05 * ((11 * i) % 9);
  out.size = factor * (min + (max - min) * l);
  out.stretch = 1 + 1.5 * u * k;
  const spin = 0.18 + 0.035 * ((7 * i) % 10);
  out.rx = t * spin * s + 0.73 * i;
  out.ry = 0.72 * out.rx + 0.365 * i;
  out.rz = 0.43 * t * spin * s;
  return out;
}

/** The cubes' drive u = clamp(max(beat, smoothed bass, 0.75 × energy)). */
export function cubeDrive(beat, bass, energy) { return clamp01(Math.max(beat, bass, 0.75 * energy)); }
export function cubeOpacityTarget(settings, drive) {
  return 0.42 + 0.46 * settings.topographyFloatingIntensity / 100 + 0.12 * drive;
}

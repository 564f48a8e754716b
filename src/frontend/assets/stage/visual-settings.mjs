// The visual settings record: defaults, load rules and storage.
// DOM-free: storage comes in as a parameter ({getItem, setItem}).
import { normalizeBackgroundMedia, isImageAddress } from './background-media.mjs';
import { clamp, normalizeHexColor, isHexColor } from './colors.mjs';
import { PRESETS_BY_ID, PRESET_COUNT } from './presets/index.mjs';
import { DEFAULT_TOPOGRAPHY_BANDS } from './layers/topography.mjs';

export { normalizeHexColor };

export const VISUAL_SETTINGS_KEY = 'quillbeat-lyric-layout-v1';
export const IOS_CAMERA_MIGRATION_KEY = 'quillbeat-ios-dynamic-camera-migration-v1';
export const VISUAL_PRESET_SCHEMA = 'laser-preset-v1';
export const DESKTOP_LYRICS_SCHEMA = 'desktop-lyrics-v3';

export const LYRIC_FONTS = ['sans', 'hei', 'song', 'bold-song', 'stone-song', 'kai-song', 'serif-en', 'gothic',
  'editorial', 'humanist', 'round', 'mono', 'display'];
export const LYRIC_FLOW_MODES = ['single', 'cascade', 'warp', 'auto'];
const LYRIC_MOTION_NAMES = new Set(['float', 'hero', 'slant', 'cloud', 'network', 'geometry', 'scatter', 'stretch',
  'orbit', 'wave', 'flip', 'sweep', 'bounce', 'pendulum', 'depth', 'drift', 'pulse', 'glide', 'push']);
export const TOPOGRAPHY_THEME_KEYS = ['nocturnal', 'ink-wash', 'neon-tokyo', 'cyber-forest', 'minimal-monochrome',
  'glacier-day', 'koi-pond', 'coral-reef', 'moss-glass', 'blue-hour', 'porcelain-teal', 'wine-signal',
  'daybreak-lime'];
export const PERFORMANCE_QUALITIES = ['eco', 'balanced', 'high', 'ultra'];

export const DEFAULT_VISUAL_SETTINGS = Object.freeze({
  preset: 0, intensity: 0.85, cinemaShake: 0.5, depth: 1, coverResolution: 1.55, point: 1, speed: 1, twist: 0,
  color: 1.1, scatter: 0, bgFade: 0.2, bloom: false, bloomStrength: 0.62, edge: false, cinema: true,
  visualTintMode: 'auto', visualTintColor: '#9db8cf', floatLayer: false, backCover: false, aiDepth: false, cam: 'off',
  particleLyrics: true, lyricGlow: true, lyricGlowBeat: true, lyricGlowParticles: false, lyricGlowStrength: 0.28,
  lyricScale: 1, lyricOffsetX: 0, lyricOffsetY: 0, lyricOffsetZ: 0, lyricTiltX: 0, lyricTiltY: 0,
  lyricCameraLock: false, lyricColorMode: 'auto', lyricColor: '#a9b8c8', lyricHighlightMode: 'auto',
  lyricHighlightColor: '#fac900', lyricGlowLinked: true, lyricGlowColor: '#008aff', lyricFont: 'hei',
  lyricLetterSpacing: 0, lyricLineHeight: 1, lyricWeight: 900, lyricFlowMode: 'single',
  uiAccentColor: '#ffffff', homeAccentColor: '#ffffff', homeIconColor: '#ffffff', visualIconColor: '#ffffff',
  backgroundColorMode: 'cover', backgroundColorCustom: false, backgroundColor: '#000000', backgroundOpacity: 1,
  controlGlassChromaticOffset: 90, backgroundImage: '', backgroundMedia: null, backgroundImageAsAlbumParticles: false,
  // The presets' own fields.
  ...Object.assign({}, ...PRESETS_BY_ID.map((p) => p.defaults)),
  desktopLyrics: false, desktopLyricsSize: 1, desktopLyricsOpacity: 0.92, desktopLyricsY: 0.76,
  desktopLyricsClickThrough: false, desktopLyricsCinema: true, desktopLyricsHighlight: false, desktopLyricsFps: 60,
  wallpaperMode: false, wallpaperOpacity: 1,
  shelf: 'side', shelfCameraMode: 'dynamic', shelfPresence: 'always', shelfShowPodcasts: false,
  shelfMergeCollections: false, shelfSize: 1, shelfOffsetX: 0, shelfOffsetY: 0, shelfOffsetZ: 0, shelfAngleY: -15,
  shelfAngleYManual: false, shelfOpacity: 1, shelfBgOpacity: 0.9, shelfAccentColor: '#ffffff',
  performanceBackground: 'auto', performanceQuality: 'high', liveBackgroundKeep: false,
});

// Fields the archive snapshot does not hold (they keep their own defaults on a first start).
const NOT_IN_SNAPSHOT = ['backgroundImage', 'backgroundMedia', 'backgroundImageAsAlbumParticles', 'lyricFlowMode',
  'wallpaperMode', 'wallpaperOpacity'];

export const DEFAULT_ARCHIVE_SNAPSHOT = deepFreeze((() => {
  const snap = cloneRecord(DEFAULT_VISUAL_SETTINGS);
  for (const key of NOT_IN_SNAPSHOT) delete snap[key];
  snap.visualPresetSchema = VISUAL_PRESET_SCHEMA;
  return snap;
})());

// Fields that live only in memory.
const NOT_STORED = ['floatLayer', 'backCover', 'aiDepth', 'particleLyrics'];

function isMissing(v) { return v === undefined || v === null || v === ''; }

function toNumber(v) {
  if (typeof v === 'boolean' || isMissing(v)) return NaN;
  return Number(v);
}

// "Number or default, clamped": a stored 0 stays 0 wherever the range allows it.
export function numberOr(v, def, lo, hi) {
  const n = toNumber(v);
  return clamp(Number.isFinite(n) ? n : def, lo, hi);
}

export function normalizeLyricFlowMode(text) {
  if (LYRIC_FLOW_MODES.includes(text)) return text;
  if (LYRIC_MOTION_NAMES.has(text)) return 'auto';
  return 'single';
}

export function normalizeBackgroundPolicy(text, keep) {
  if (text === 'keep' || keep === true) return 'keep';
  if (text === 'release') return 'release';
  return 'auto';
}

export function normalizeCoverResolution(value) {
  const n = toNumber(value);
  return clamp(Number.isFinite(n) && n !== 0 ? n : 1, 0.75, 1.55);
}

export function normalizeDesktopLyricsFps(value) {
  const n = toNumber(value);
  if (!Number.isFinite(n) || n <= 0) return 0;
  if (n <= 26) return 24;
  if (n <= 45) return 30;
  if (n <= 90) return 60;
  return 120;
}

export function normalizeTopographyBands(value) {
  const src = Array.isArray(value) ? value : [];
  return DEFAULT_TOPOGRAPHY_BANDS.map((def, i) => {
    const n = toNumber(src[i]);
    return Math.round(clamp(Number.isFinite(n) ? n : def, 0, 100));
  });
}

export function normalizeTopographyEnabledBands(value) {
  const src = Array.isArray(value) ? value : [];
  return Array.from({ length: 8 }, (_, i) => src[i] !== false);
}

export function normalizeTopographyTheme(text) {
  return text === 'custom' || TOPOGRAPHY_THEME_KEYS.includes(text) ? text : 'nocturnal';
}

export function shelfCameraAngle(mode) { return mode === 'static' ? -15 : 0; }

export function normalizePreset(value, schema) {
  const n = toNumber(value);
  const preset = Math.round(clamp(Number.isFinite(n) ? n : 0, 0, PRESET_COUNT - 1));
  if (schema === VISUAL_PRESET_SCHEMA) return preset;
  return PRESETS_BY_ID.find((p) => p.oldSchemaId === preset)?.id ?? preset;
}

// Topography colours keep the case they were given (their defaults are upper case).
function topographyColor(v, def) {
  if (typeof v === 'string' && /^#[0-9a-f]{6}$/i.test(v.trim())) return v.trim();
  return isHexColor(v) ? normalizeHexColor(v, def) : def;
}

const NUMBER_RANGES = {
  intensity: [0.2, 1.6], cinemaShake: [0, 1.8], depth: [0.2, 1.8], point: [0.5, 2.2], speed: [0.2, 2.5],
  twist: [0, 0.6], color: [0.5, 2], scatter: [0, 0.5], bgFade: [0, 1.2], bloomStrength: [0, 1.6],
  lyricGlowStrength: [0, 0.85], lyricScale: [0.35, 1.65], lyricOffsetX: [-2, 2], lyricOffsetY: [-1.2, 1.35],
  lyricOffsetZ: [-1.6, 1.6], lyricTiltX: [-42, 42], lyricTiltY: [-42, 42], lyricLetterSpacing: [-0.04, 0.18],
  lyricLineHeight: [0.86, 1.35], lyricWeight: [500, 900], backgroundOpacity: [0, 1],
  controlGlassChromaticOffset: [0, 140], strobeCustomBackgroundOpacity: [0, 1],
  topographyMotionSpeed: [0, 100], topographyAmplitude: [0, 100], topographyTerrainDensity: [0, 100],
  topographyFloatingIntensity: [0, 100], topographyFloatingMinSize: [0, 100], topographyFloatingMaxSize: [0, 100],
  topographyFloatingSpeed: [0, 100], topographyFloatingCount: [0, 100], topographyGlowIntensity: [40, 220],
  desktopLyricsSize: [0.72, 1.55], desktopLyricsOpacity: [0.28, 1], desktopLyricsY: [0.08, 0.92],
  wallpaperOpacity: [0.35, 1], shelfSize: [0.65, 1.45], shelfOffsetX: [-1.2, 1.2], shelfOffsetY: [-0.9, 0.9],
  shelfOffsetZ: [-0.9, 0.9], shelfAngleY: [-30, 30], shelfOpacity: [0.25, 1], shelfBgOpacity: [0.25, 0.98],
};
const TRUE_ONLY_WHEN_TRUE = ['bloom', 'edge', 'backgroundImageAsAlbumParticles', 'strobeCustomBackground',
  'desktopLyrics', 'shelfMergeCollections', 'shelfAngleYManual'];
const FALSE_ONLY_WHEN_FALSE = ['cinema', 'lyricGlow', 'lyricGlowBeat', 'lyricGlowLinked', 'topographyFloatingBlocks',
  'shelfShowPodcasts'];
const TRUTHY = ['lyricGlowParticles', 'lyricCameraLock'];
const PLAIN_COLORS = ['visualTintColor', 'lyricColor', 'backgroundColor', 'shelfAccentColor'];
const TOPOGRAPHY_COLORS = ['topographyBackgroundColor', 'topographyFogColor', 'topographyCoolColor',
  'topographyWarmColor', 'topographyAccentColor'];

// Applies every load rule to a stored record `s` and returns the normalised fields.
export function normalizeVisualRecord(s) {
  const src = s && typeof s === 'object' && !Array.isArray(s) ? s : {};
  const D = DEFAULT_VISUAL_SETTINGS;
  const out = {};
  for (const [key, [lo, hi]] of Object.entries(NUMBER_RANGES)) out[key] = numberOr(src[key], D[key], lo, hi);
  for (const key of TRUE_ONLY_WHEN_TRUE) out[key] = src[key] === true;
  for (const key of FALSE_ONLY_WHEN_FALSE) out[key] = src[key] !== false;
  for (const key of TRUTHY) out[key] = !!src[key];
  for (const key of PLAIN_COLORS) out[key] = normalizeHexColor(src[key], D[key]);
  for (const key of TOPOGRAPHY_COLORS) out[key] = topographyColor(src[key], D[key]);

  out.preset = normalizePreset(src.preset, src.visualPresetSchema);
  out.coverResolution = normalizeCoverResolution(src.coverResolution);
  out.visualTintMode = src.visualTintMode === 'custom' ? 'custom' : 'auto';
  out.cam = 'off';

  out.lyricColorMode = src.lyricColorMode === 'custom' ? 'custom' : 'auto';
  out.lyricHighlightMode = src.lyricHighlightMode === 'custom' ? 'custom' : 'auto';
  out.lyricHighlightColor = isMissing(src.lyricHighlightColor) ? '#fff0b8' : normalizeHexColor(src.lyricHighlightColor, D.lyricHighlightColor);
  out.lyricGlowColor = isMissing(src.lyricGlowColor) ? '#9db8cf' : normalizeHexColor(src.lyricGlowColor, D.lyricGlowColor);
  out.lyricFont = LYRIC_FONTS.includes(src.lyricFont) ? src.lyricFont : 'sans';
  out.lyricFlowMode = normalizeLyricFlowMode(src.lyricFlowMode);

  out.uiAccentColor = normalizeHexColor(src.uiAccentColor, '#00f5d4');
  out.homeAccentColor = isMissing(src.homeAccentColor) ? '#00f5d4' : normalizeHexColor(src.homeAccentColor, '#00f5d4');
  out.homeIconColor = isMissing(src.homeIconColor) ? D.homeIconColor : normalizeHexColor(src.homeIconColor, '#f4d28a');
  out.visualIconColor = isMissing(src.visualIconColor) ? D.visualIconColor : normalizeHexColor(src.visualIconColor, '#7fd8ff');

  out.backgroundImage = typeof src.backgroundImage === 'string' && isImageAddress(src.backgroundImage.trim())
    ? src.backgroundImage.trim() : '';
  out.backgroundMedia = normalizeBackgroundMedia(src.backgroundMedia);
  let mode;
  if (src.backgroundColorMode === 'cover' || src.backgroundColorMode === 'custom') mode = src.backgroundColorMode;
  else if (src.backgroundColorCustom === true) mode = 'custom';
  else if (src.backgroundColorCustom !== false && out.backgroundColor !== '#000000') mode = 'custom';
  else mode = out.backgroundOpacity < 1 ? 'custom' : 'cover';
  out.backgroundColorMode = mode;
  out.backgroundColorCustom = mode === 'custom';

  out.topographyBands = normalizeTopographyBands(src.topographyBands);
  out.topographyEnabledBands = normalizeTopographyEnabledBands(src.topographyEnabledBands);
  out.topographyTheme = normalizeTopographyTheme(src.topographyTheme);

  const desktopV3 = src.desktopLyricsSchema === DESKTOP_LYRICS_SCHEMA;
  out.desktopLyricsClickThrough = desktopV3 ? src.desktopLyricsClickThrough === true : D.desktopLyricsClickThrough;
  out.desktopLyricsCinema = desktopV3 ? src.desktopLyricsCinema !== false : D.desktopLyricsCinema;
  out.desktopLyricsHighlight = desktopV3 ? src.desktopLyricsHighlight === true : D.desktopLyricsHighlight;
  out.desktopLyricsFps = desktopV3 ? normalizeDesktopLyricsFps(src.desktopLyricsFps ?? D.desktopLyricsFps) : D.desktopLyricsFps;
  out.wallpaperMode = false;

  out.shelf = ['off', 'side', 'stage'].includes(src.shelf) ? src.shelf : 'side';
  out.shelfCameraMode = src.shelfCameraMode === 'static' ? 'static' : 'dynamic';
  out.shelfPresence = src.shelfPresence === undefined || src.shelfPresence === 'always' ? 'always' : 'auto';
  if (!out.shelfAngleYManual) out.shelfAngleY = shelfCameraAngle(out.shelfCameraMode);

  out.performanceBackground = normalizeBackgroundPolicy(src.performanceBackground, src.liveBackgroundKeep === true);
  out.performanceQuality = PERFORMANCE_QUALITIES.includes(src.performanceQuality) ? src.performanceQuality : 'high';
  out.liveBackgroundKeep = out.performanceBackground === 'keep';
  return out;
}

function readJson(storage, key) {
  const text = storage.getItem(key);
  return text === null || text === undefined ? undefined : JSON.parse(text);
}

function safeSet(storage, key, value) {
  try { storage.setItem(key, value); } catch { /* quota or refused: the live record keeps working */ }
}

// Returns the partial record to overlay on the defaults; {} when the stored record cannot be read.
export function loadVisualSettings(storage, { mobileRuntime = false } = {}) {
  try {
    let source = readJson(storage, VISUAL_SETTINGS_KEY);
    if (source === undefined) source = { ...cloneRecord(DEFAULT_ARCHIVE_SNAPSHOT), desktopLyricsSchema: DESKTOP_LYRICS_SCHEMA };
    if (!source || typeof source !== 'object' || Array.isArray(source)) return {};
    if (mobileRuntime && storage.getItem(IOS_CAMERA_MIGRATION_KEY) !== '1') {
      source = { ...source, shelfCameraMode: 'dynamic', shelfAngleY: 0, shelfAngleYManual: false };
      safeSet(storage, VISUAL_SETTINGS_KEY, JSON.stringify(source));
      safeSet(storage, IOS_CAMERA_MIGRATION_KEY, '1');
    }
    return normalizeVisualRecord(source);
  } catch {
    return {};
  }
}

// The preset the first stage frame shows, read before the full record.
export function loadCommittedPreset(storage) {
  try {
    const rec = readJson(storage, VISUAL_SETTINGS_KEY);
    if (!rec || typeof rec !== 'object' || rec.preset === undefined) return 0;
    return normalizePreset(rec.preset, rec.visualPresetSchema);
  } catch {
    return 0;
  }
}

export function createVisualSettings(storage, options) {
  const live = { ...cloneRecord(DEFAULT_VISUAL_SETTINGS), ...loadVisualSettings(storage, options) };
  live.cam = 'off';
  live.wallpaperMode = false;
  return live;
}

export function serializeVisualSettings(record) {
  const out = normalizeVisualRecord({ ...record, visualPresetSchema: VISUAL_PRESET_SCHEMA, desktopLyricsSchema: DESKTOP_LYRICS_SCHEMA });
  out.backgroundImage = '';
  out.backgroundMedia = null;
  out.wallpaperMode = false;
  out.cam = 'off';
  for (const key of NOT_STORED) delete out[key];
  out.visualPresetSchema = VISUAL_PRESET_SCHEMA;
  out.desktopLyricsSchema = DESKTOP_LYRICS_SCHEMA;
  return out;
}

export function saveVisualSettings(storage, record) {
  try {
    safeSet(storage, VISUAL_SETTINGS_KEY, JSON.stringify(serializeVisualSettings(record)));
  } catch { /* a record that cannot be written is kept in memory */ }
}

export function cloneRecord(rec) {
  const out = {};
  for (const [k, v] of Object.entries(rec)) out[k] = Array.isArray(v) ? [...v] : (v && typeof v === 'object' ? { ...v } : v);
  return out;
}

function deepFreeze(obj) {
  for (const v of Object.values(obj)) if (v && typeof v === 'object') Object.freeze(v);
  return Object.freeze(obj);
}

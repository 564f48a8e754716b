// User archives of the visual settings: snapshots, names, the stored list, archive files.
// DOM-free: storage, clock and file texts come in as parameters.
import { DEFAULT_ARCHIVE_SNAPSHOT, DESKTOP_LYRICS_SCHEMA, VISUAL_PRESET_SCHEMA, normalizeVisualRecord, numberOr,
  cloneRecord } from '../stage/visual-settings.mjs';

export const ARCHIVES_KEY = 'quillbeat-user-fx-archives-v1';
export const ARCHIVE_FILE_TYPE = 'quillbeat-user-fx-archive';
export const ARCHIVE_FILE_SCHEMA = 1;
export const ARCHIVE_NAME_MAX = 28;
export const ARCHIVE_FILE_MAX_BYTES = 2 * 1024 * 1024;
export const IMPORT_FAILED = '导入失败，文件不是有效的用户存档';
export const BUILTIN_ARCHIVE = Object.freeze({ name: '默认测试', createdAt: 1782276031784, savedAt: 1782273019045 });

// The record fields an archive snapshot holds (background media and wallpaper fields stay out).
export const SNAPSHOT_FIELDS = Object.freeze(['preset', 'intensity', 'cinemaShake', 'depth', 'coverResolution', 'point',
  'speed', 'twist', 'color', 'scatter', 'bgFade', 'bloomStrength', 'lyricGlowStrength', 'lyricScale', 'lyricOffsetX',
  'lyricOffsetY', 'lyricOffsetZ', 'lyricTiltX', 'lyricTiltY', 'lyricCameraLock', 'lyricColorMode', 'lyricColor',
  'lyricHighlightMode', 'lyricHighlightColor', 'lyricGlowLinked', 'lyricGlowColor', 'lyricFont', 'lyricLetterSpacing',
  'lyricLineHeight', 'lyricWeight', 'lyricFlowMode', 'visualTintMode', 'visualTintColor', 'uiAccentColor',
  'homeAccentColor', 'homeIconColor', 'visualIconColor', 'backgroundColorMode', 'backgroundColor', 'backgroundOpacity',
  'controlGlassChromaticOffset', 'backgroundColorCustom', 'strobeCustomBackground', 'strobeCustomBackgroundOpacity',
  'topographyBands', 'topographyEnabledBands', 'topographyMotionSpeed', 'topographyAmplitude',
  'topographyTerrainDensity', 'topographyFloatingBlocks', 'topographyFloatingIntensity', 'topographyFloatingMinSize',
  'topographyFloatingMaxSize', 'topographyFloatingSpeed', 'topographyFloatingCount', 'topographyTheme',
  'topographyBackgroundColor', 'topographyFogColor', 'topographyCoolColor', 'topographyWarmColor',
  'topographyAccentColor', 'topographyGlowIntensity', 'floatLayer', 'cinema', 'edge', 'aiDepth', 'bloom', 'lyricGlow',
  'lyricGlowBeat', 'lyricGlowParticles', 'desktopLyrics', 'desktopLyricsSize', 'desktopLyricsOpacity', 'desktopLyricsY',
  'desktopLyricsClickThrough', 'desktopLyricsCinema', 'desktopLyricsHighlight', 'desktopLyricsFps',
  'performanceBackground', 'performanceQuality', 'liveBackgroundKeep', 'particleLyrics', 'backCover', 'shelf',
  'shelfCameraMode', 'shelfPresence', 'shelfShowPodcasts', 'shelfMergeCollections', 'shelfSize', 'shelfOffsetX',
  'shelfOffsetY', 'shelfOffsetZ', 'shelfAngleY', 'shelfAngleYManual', 'shelfOpacity', 'shelfBgOpacity',
  'shelfAccentColor', 'cam']);

const isPlainObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

function exact(value, list, fallback) { return list.includes(value) ? value : fallback; }

/** A snapshot of `source` (a stored or imported record), or null when it is not an object. */
export function normalizeSnapshot(source) {
  if (!isPlainObject(source)) return null;
  // The desktop-lyric fields of a snapshot are always read (a snapshot carries no schema of its own for them).
  const rec = normalizeVisualRecord({ ...source, desktopLyricsSchema: DESKTOP_LYRICS_SCHEMA });
  const D = DEFAULT_ARCHIVE_SNAPSHOT;
  const out = {};
  for (const key of SNAPSHOT_FIELDS) out[key] = rec[key];
  // Snapshot rule: a missing or non-numeric value takes the default before clamping (0 stays 0).
  out.coverResolution = numberOr(source.coverResolution, D.coverResolution, 0.75, 1.55);
  out.particleLyrics = source.particleLyrics !== false;
  out.floatLayer = source.floatLayer === true;
  out.backCover = source.backCover === true;
  out.aiDepth = source.aiDepth === true;
  out.shelf = exact(source.shelf, ['off', 'side', 'stage'], D.shelf);
  out.shelfCameraMode = exact(source.shelfCameraMode, ['dynamic', 'static'], D.shelfCameraMode);
  out.shelfPresence = exact(source.shelfPresence, ['auto', 'always'], D.shelfPresence);
  out.cam = 'off';
  out.visualPresetSchema = VISUAL_PRESET_SCHEMA;
  return out;
}

/** A snapshot of the live record (which carries no schema tag of its own: its preset 3 is the void preset). */
export function snapshotOfRecord(record) {
  return normalizeSnapshot({ ...record, visualPresetSchema: VISUAL_PRESET_SCHEMA });
}

/** Runs of white space become one space; empty gives "用户存档 N" (N = position + 1); at most 28 characters. */
export function normalizeArchiveName(name, position) {
  const text = (typeof name === 'string' ? name : (name === undefined || name === null ? '' : String(name)))
    .replace(/\s+/g, ' ').trim();
  const chars = Array.from(text || `用户存档 ${position + 1}`);
  return chars.slice(0, ARCHIVE_NAME_MAX).join('');
}

export function builtinArchive() {
  return { ...BUILTIN_ARCHIVE, snapshot: normalizeSnapshot(cloneRecord(DEFAULT_ARCHIVE_SNAPSHOT)) };
}

/** One stored item read back, or null when it holds nothing worth keeping. */
export function readArchiveItem(item, position, now) {
  if (!isPlainObject(item)) return null;
  const snapshot = normalizeSnapshot(item.snapshot);
  const savedAt = isNumber(item.savedAt) ? item.savedAt : (snapshot ? now : 0);
  let createdAt;
  if (isNumber(item.createdAt)) createdAt = item.createdAt;
  else if (snapshot) createdAt = isNumber(item.savedAt) ? item.savedAt : now;
  else createdAt = 0;
  if (!snapshot && !savedAt && !createdAt) return null;
  return { name: normalizeArchiveName(item.name, position), createdAt, savedAt, snapshot };
}

/** The archive list from storage; a missing key gives the built-in archive (written back at once). */
export function loadArchives(storage, now = Date.now()) {
  let text;
  try { text = storage.getItem(ARCHIVES_KEY); } catch { return []; }
  if (text === null || text === undefined) {
    const list = [builtinArchive()];
    saveArchives(storage, list);
    return list;
  }
  let parsed;
  try { parsed = JSON.parse(text); } catch { return []; }
  if (!Array.isArray(parsed)) return [];
  const list = [];
  for (const item of parsed) {
    const archive = readArchiveItem(item, list.length, now);
    if (archive) list.push(archive);
  }
  return list;
}

/** Writes the list; false when storage refused it. */
export function saveArchives(storage, list) {
  try {
    storage.setItem(ARCHIVES_KEY, JSON.stringify(list));
    return true;
  } catch {
    return false;
  }
}

/** "空槽位", "刚刚保存", "N 分钟前" or "MM-DD HH:MM" (local time). */
export function savedTimeText(savedAt, now = Date.now()) {
  if (!savedAt) return '空槽位';
  const age = now - savedAt;
  if (age < 60000) return '刚刚保存';
  if (age < 3600000) return `${Math.max(1, Math.round(age / 60000))} 分钟前`;
  const d = new Date(savedAt);
  const two = (n) => String(n).padStart(2, '0');
  return `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** The download name of an archive: unsafe file-name characters become "-", at most 48 characters, ".json". */
export function archiveFileName(name) {
  const base = (typeof name === 'string' && name ? name : 'Quillbeat 用户存档').replace(/[\\/:*?"<>|]/g, '-');
  return `${Array.from(base).slice(0, 48).join('')}.json`;
}

export function archiveFileObject(archive, now = Date.now()) {
  return { type: ARCHIVE_FILE_TYPE, schema: ARCHIVE_FILE_SCHEMA, exportedAt: now, name: archive.name,
    savedAt: archive.savedAt, snapshot: archive.snapshot };
}

export function archiveFileText(archive, now = Date.now()) {
  return JSON.stringify(archiveFileObject(archive, now), null, 2);
}

function baseName(fileName) {
  const last = String(fileName || '').split(/[\\/]/).pop() || '';
  return last.replace(/\.json$/i, '');
}

/**
 * Reads an archive file. file: {name, size?}, text: its UTF-8 text, position: where the new archive goes.
 * Returns {archive} or {error: toast text}. Anything but a JSON object of at most 2 MiB is refused, as is a
 * foreign "type" or a newer "schema".
 */
export function parseArchiveFile(file, text, position, now = Date.now()) {
  if (!/\.json$/i.test(String(file?.name || ''))) return { error: '请导入 JSON 用户存档' };
  if ((isNumber(file?.size) && file.size > ARCHIVE_FILE_MAX_BYTES) || typeof text !== 'string'
    || text.length > ARCHIVE_FILE_MAX_BYTES) return { error: IMPORT_FAILED };
  let data;
  try { data = JSON.parse(text.replace(/^\uFEFF/, '')); } catch { return { error: IMPORT_FAILED }; }
  if (!isPlainObject(data)) return { error: IMPORT_FAILED };
  if ('type' in data && data.type !== ARCHIVE_FILE_TYPE) return { error: IMPORT_FAILED };
  if (isNumber(data.schema) && data.schema > ARCHIVE_FILE_SCHEMA) return { error: IMPORT_FAILED };
  const snapshot = normalizeSnapshot('snapshot' in data ? data.snapshot : data);
  if (!snapshot) return { error: IMPORT_FAILED };
  const rawName = typeof data.name === 'string' && data.name.trim() ? data.name : baseName(file.name);
  return { archive: { name: normalizeArchiveName(rawName, position), createdAt: now,
    savedAt: isNumber(data.savedAt) ? data.savedAt : now, snapshot } };
}

/** The served default archive file: the built-in archive as exported, in its historical form. */
export function defaultArchiveFileObject() {
  const archive = builtinArchive();
  const snapshot = { ...archive.snapshot, visualPresetSchema: 'skull-preset-v2', shelfCameraMode: 'static' };
  delete snapshot.lyricFlowMode;
  for (const key of Object.keys(snapshot)) if (key.startsWith('topography')) delete snapshot[key];
  return { type: ARCHIVE_FILE_TYPE, schema: ARCHIVE_FILE_SCHEMA, exportedAt: archive.savedAt, name: archive.name,
    savedAt: archive.savedAt, snapshot };
}

// Fields applied to the live record from a snapshot (the preset goes through setPreset).
export function snapshotFieldsToApply(snapshot) {
  const out = {};
  for (const key of SNAPSHOT_FIELDS) {
    if (key === 'preset') continue;
    const v = snapshot[key];
    out[key] = Array.isArray(v) ? [...v] : v;
  }
  out.wallpaperMode = false;
  return out;
}

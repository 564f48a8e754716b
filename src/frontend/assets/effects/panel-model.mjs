// The effects panel's tables and rules: preset cards, sliders, switches, swatches, segmented controls and
// the two bulk changes (reset everything, apply an archive). DOM-free.
import { DEFAULT_VISUAL_SETTINGS, cloneRecord, shelfCameraAngle, normalizeCoverResolution } from '../stage/visual-settings.mjs';
import { coverGridSize } from '../stage/presets.mjs';
import { PRESET_LIST } from '../stage/presets/index.mjs';
import { snapshotFieldsToApply } from './archives.mjs';

// The presets with a card, in card order; those with a sub-panel (a "⚙" on their card).
export const PRESET_CARDS = Object.freeze(PRESET_LIST.filter((p) => p.card));
export const PRESET_CARD_ORDER = Object.freeze(PRESET_CARDS.map((p) => p.id));
export const PRESET_PANELS = Object.freeze(PRESET_CARDS.filter((p) => p.panel));
export const PRESET_CONFIG = Object.freeze(Object.fromEntries(PRESET_PANELS.map((p) => [p.id, [p.panel.kind, p.panel.configLabel]])));
export const PANEL_TABS = Object.freeze([['presets', '预设'], ['appearance', '外观'], ['lyrics', '歌词'], ['motion', '动态'],
  ['advanced', '高级']]);

// [id, label, field, min, max, step, group]; groups place the slider in the panel.
export const SLIDERS = Object.freeze([...[
  ['fx-intensity', '律动强度', 'intensity', 0.2, 1.6, 0.01, 'motion'],
  ['fx-depth', '画面景深', 'depth', 0.2, 1.8, 0.01, 'motion'],
  ['fx-coverres', '封面清晰度', 'coverResolution', 0.75, 1.55, 0.01, 'motion'],
  ['fx-cineshake', '电影镜头', 'cinemaShake', 0, 1.8, 0.01, 'motion'],
  ['fx-lyricglow', '溢光强度', 'lyricGlowStrength', 0, 0.85, 0.01, 'lyrics'],
  ['fx-bgopacity', '背景透明度', 'backgroundOpacity', 0, 1, 0.01, 'appearance'],
  ['fx-glassaberration', '玻璃色差', 'controlGlassChromaticOffset', 0, 140, 1, 'appearance'],
  ['fx-lyricspacing', '字间距', 'lyricLetterSpacing', -0.04, 0.18, 0.005, 'lyric-type'],
  ['fx-lyriclineheight', '行距', 'lyricLineHeight', 0.86, 1.35, 0.01, 'lyric-type'],
  ['fx-lyricweight', '字重', 'lyricWeight', 500, 900, 50, 'lyric-type'],
  ['fx-lyricscale', '歌词大小', 'lyricScale', 0.35, 1.65, 0.01, 'lyric-place'],
  ['fx-lyricx', '左右位置', 'lyricOffsetX', -2, 2, 0.01, 'lyric-place'],
  ['fx-lyricy', '上下位置', 'lyricOffsetY', -1.2, 1.35, 0.01, 'lyric-place'],
  ['fx-lyricz', '前后景深', 'lyricOffsetZ', -1.6, 1.6, 0.01, 'lyric-place'],
  ['fx-lyrictiltx', '上下旋转', 'lyricTiltX', -42, 42, 1, 'lyric-place'],
  ['fx-lyrictilty', '左右旋转', 'lyricTiltY', -42, 42, 1, 'lyric-place'],
  ['fx-desktoplyricssize', '桌面歌词大小', 'desktopLyricsSize', 0.72, 1.55, 0.01, 'desktop'],
  ['fx-desktoplyricsopacity', '桌面歌词透明度', 'desktopLyricsOpacity', 0.28, 1, 0.01, 'desktop'],
  ['fx-desktoplyricsy', '桌面歌词高度', 'desktopLyricsY', 0.08, 0.92, 0.01, 'desktop'],
  ['fx-wallpaperopacity', '壁纸透明度', 'wallpaperOpacity', 0.35, 1, 0.01, 'overlay'],
  ['fx-shelfsize', '歌单架大小', 'shelfSize', 0.65, 1.45, 0.01, 'shelf'],
  ['fx-shelfx', '左右位置', 'shelfOffsetX', -1.2, 1.2, 0.01, 'shelf'],
  ['fx-shelfy', '上下位置', 'shelfOffsetY', -0.9, 0.9, 0.01, 'shelf'],
  ['fx-shelfz', '前后景深', 'shelfOffsetZ', -0.9, 0.9, 0.01, 'shelf'],
  ['fx-shelfangle', '侧向角度', 'shelfAngleY', -30, 30, 1, 'shelf'],
  ['fx-shelfopacity', '整体透明度', 'shelfOpacity', 0.25, 1, 0.01, 'shelf'],
  ['fx-shelfbgalpha', '背景透明度', 'shelfBgOpacity', 0.25, 0.98, 0.01, 'shelf'],
  ['fx-point', '粒子尺寸', 'point', 0.5, 2.2, 0.01, 'advanced'],
  ['fx-speed', '运动速度', 'speed', 0.2, 2.5, 0.01, 'advanced'],
  ['fx-twist', '粒子扭曲', 'twist', 0, 0.6, 0.01, 'advanced'],
  ['fx-color', '色彩张力', 'color', 0.5, 2, 0.01, 'advanced'],
  ['fx-bloom', '光晕强度', 'bloomStrength', 0, 1.6, 0.01, 'advanced'],
  ['fx-scatter', '离散感', 'scatter', 0, 0.5, 0.01, 'advanced'],
  ['fx-bgfade', '背景压暗', 'bgFade', 0, 1.2, 0.01, 'advanced'],
].map(([id, label, field, min, max, step, group]) => Object.freeze({ id, label, field, min, max, step, group })),
// The presets' own sliders, grouped under the preset's sub-panel.
...PRESET_LIST.flatMap((p) => (p.panel?.sliders ?? []).map((s) => Object.freeze({ ...s, group: p.panel.kind })))]);

export const sliderById = (id) => SLIDERS.find((s) => s.id === id) || null;

const WHOLE = new Set(['lyricWeight', 'controlGlassChromaticOffset', 'lyricTiltX', 'lyricTiltY', 'shelfAngleY']);

/** The output text next to a slider. */
export function formatSliderValue(slider, value) {
  const v = Number(value);
  if (slider.field === 'coverResolution') { const n = coverGridSize(normalizeCoverResolution(v)); return `${n}x${n}`; }
  if (slider.percent) return `${Math.round(v * 100)}%`;
  if (slider.field === 'lyricLetterSpacing') return v.toFixed(3);
  if (WHOLE.has(slider.field)) return String(Math.round(v));
  return v.toFixed(2);
}

/** A slider's raw input as the field's value: clamped, weight rounded to 50, whole steps rounded. */
export function sliderValue(slider, raw) {
  let v = Number(raw);
  if (!Number.isFinite(v)) v = DEFAULT_VISUAL_SETTINGS[slider.field];
  v = Math.min(slider.max, Math.max(slider.min, v));
  if (slider.field === 'lyricWeight') v = Math.round(v / 50) * 50;
  else if (slider.step >= 1) v = Math.round(v);
  return v;
}

/** The defaults-record value a slider's reset button restores (the shelf angle follows the camera mode). */
export function sliderDefault(slider, settings) {
  if (slider.field === 'shelfAngleY') return shelfCameraAngle(settings.shelfCameraMode);
  return DEFAULT_VISUAL_SETTINGS[slider.field];
}

// [field, element id, label, toast on, toast off, group, title (the switch's tooltip, when it needs one)]
export const SWITCHES = Object.freeze([
  ['cinema', 't-cinema', '电影镜头', '已开启电影镜头', '已关闭电影镜头', 'overlay'],
  ['bloom', 't-bloom', '粒子溢光', '溢光已开启', '溢光已关闭', 'overlay'],
  ['edge', 't-edge', '轮廓高亮', '已开启轮廓高亮', '已关闭轮廓高亮', 'overlay'],
  ['floatLayer', 't-float', '浮空粒子层', '', '', 'overlay'],
  ['backgroundImageAsAlbumParticles', 't-backgroundImageAsAlbumParticles', '专辑预设渲染图片',
    '专辑预设将背景图片渲染为粒子专辑', '专辑预设将正常显示背景图片', 'overlay', '仅在专辑预设中，将背景图片作为粒子专辑的图案'],
  ['wallpaperMode', 't-wallpaperMode', '壁纸模式 (开发中)', '开发中，暂不可用', '开发中，暂不可用', 'overlay'],
  ['lyricGlow', 't-lyricGlow', '歌词溢光', '歌词溢光已开启', '歌词溢光已关闭', 'lyric'],
  ['lyricGlowBeat', 't-lyricGlowBeat', '鼓点溢光', '歌词溢光跟随鼓点', '歌词溢光已脱离鼓点', 'lyric'],
  ['lyricGlowParticles', 't-lyricGlowParticles', '歌词光粒', '歌词光粒已开启', '歌词光粒已关闭', 'lyric'],
  ['lyricCameraLock', 't-lyricCameraLock', '歌词镜头绑定', '歌词已绑定镜头', '歌词已恢复自由漂浮', 'lyric'],
  ['desktopLyrics', 't-desktopLyrics', '桌面歌词', '桌面歌词已开启', '桌面歌词已关闭', 'desktop'],
  ['desktopLyricsClickThrough', 't-desktopLyricsClickThrough', '锁定桌面歌词', '桌面歌词已锁定', '桌面歌词可移动', 'desktop'],
  ['desktopLyricsCinema', 't-desktopLyricsCinema', '桌面歌词电影震动', '桌面歌词电影震动已开启',
    '桌面歌词电影震动已关闭，基础漂浮保留', 'desktop'],
  ['desktopLyricsHighlight', 't-desktopLyricsHighlight', '桌面歌词高亮跟随', '桌面歌词高亮跟随已开启', '桌面歌词高亮跟随已关闭', 'desktop'],
  ['shelfShowPodcasts', 't-shelfShowPodcasts', '显示播客歌单', '3D歌单架已显示播客歌单', '3D歌单架已隐藏播客歌单', 'shelf'],
  ['shelfMergeCollections', 't-shelfMergeCollections', '合并收藏歌单', '我的歌单与收藏歌单已合并滚动', '收藏歌单恢复滚到底切页', 'shelf'],
  ['liveBackgroundKeep', 't-liveBackgroundKeep', '直播后台保持', '直播后台保持已开启', '直播后台保持已关闭', 'advanced'],
  ['aiDepth', 't-aidepth', 'AI 立体增强', '已开启后台 AI 立体增强', '已关闭 AI 立体增强, 使用轻量弧面', 'overlay'],
].map(([field, id, label, on, off, group, title = '']) => Object.freeze({ field, id, label, on, off, group, title })));

export const switchByField = (field) => SWITCHES.find((s) => s.field === field) || null;

/**
 * Flips a switch's field. Returns {toast, save}: the retired float layer turns itself off, the wallpaper
 * mode is locked off; `floatLayer` and `aiDepth` are not saved.
 */
export function flipSwitch(settings, field) {
  const sw = switchByField(field);
  if (!sw) return null;
  if (field === 'floatLayer') { settings.floatLayer = false; return { toast: '', save: false }; }
  if (field === 'wallpaperMode') { settings.wallpaperMode = false; return { toast: '开发中，暂不可用', save: true }; }
  const next = !settings[field];
  settings[field] = next;
  if (field === 'liveBackgroundKeep') settings.performanceBackground = next ? 'keep' : 'auto';
  return { toast: next ? sw.on : sw.off, save: field !== 'aiDepth' };
}

export const LYRIC_SWATCHES = Object.freeze([['雾蓝', '#a9b8c8'], ['银蓝', '#9db8cf'], ['冰川', '#7ec8d8'], ['青绿', '#66d2b5'],
  ['松针', '#7fa894'], ['月白', '#d7d2c4'], ['岩金', '#c3ae7c'], ['琥珀', '#d9a45f'], ['暮粉', '#c78aa4'], ['玫红', '#d76a8d'],
  ['烟紫', '#9b83d3'], ['电紫', '#8d70ff'], ['靛蓝', '#5e78d8'], ['海蓝', '#3c9fe0'], ['霓青', '#28c5c3'], ['夜绿', '#245c49'],
  ['酒红', '#6d1f35'], ['墨黑', '#111318']]);

/** The active swatch: -1 for AUTO, else the index of the swatch equal to the lyric colour (or null). */
export function activeSwatch(settings) {
  if (settings.lyricColorMode !== 'custom') return -1;
  const i = LYRIC_SWATCHES.findIndex(([, c]) => c === String(settings.lyricColor).toLowerCase());
  return i >= 0 ? i : null;
}

// [element id, field, [[label, value], …], toast(value)?]
export const SEGMENTS = Object.freeze([
  ['shelf-seg', 'shelf', [['关闭', 'off'], ['侧栏', 'side'], ['舞台', 'stage']]],
  ['shelf-camera-seg', 'shelfCameraMode', [['动态镜头', 'dynamic'], ['静态镜头', 'static']],
    (v) => (v === 'static' ? '3D歌单架: 静态镜头' : '3D歌单架: 动态镜头')],
  ['shelf-presence-seg', 'shelfPresence', [['自动隐藏', 'auto'], ['常驻', 'always']],
    (v) => (v === 'always' ? '3D歌单架: 常驻' : '3D歌单架: 自动隐藏')],
  ['cam-seg', 'cam', [['关闭', 'off'], ['手势触碰', 'gesture']]],
  ['lyric-flow-seg', 'lyricFlowMode', [['单行', 'single'], ['层叠', 'cascade'], ['跃迁', 'warp'], ['自动', 'auto']]],
  ['desktop-lyrics-fps-seg', 'desktopLyricsFps', [['24', 24], ['30', 30], ['60', 60], ['120', 120], ['无上限', 0]],
    (v) => (v ? `桌面歌词帧数 ${v}` : '桌面歌词帧数无上限')],
  ['performance-background-seg', 'performanceBackground', [['自动优化', 'auto'], ['保持运行', 'keep'], ['停止释放', 'release']]],
  ['performance-quality-seg', 'performanceQuality', [['低', 'eco'], ['中', 'balanced'], ['高', 'high'], ['超高', 'ultra']]],
].map(([id, field, options, toast]) => Object.freeze({ id, field, options, toast })));

/** Sets a segmented control's field; returns the toast text ('' for none). */
export function chooseSegment(settings, segment, value) {
  const option = segment.options.find(([, v]) => String(v) === String(value));
  if (!option) return null;
  settings[segment.field] = option[1];
  if (segment.field === 'shelfCameraMode') {
    settings.shelfAngleY = shelfCameraAngle(option[1]);
    settings.shelfAngleYManual = false;
  }
  if (segment.field === 'performanceBackground') settings.liveBackgroundKeep = option[1] === 'keep';
  return segment.toast ? segment.toast(option[1]) : '';
}

/** "恢复默认": the defaults record, keeping the shelf mode, its camera and presence; gestures off. */
export function resetEverything(settings) {
  const keep = { shelf: settings.shelf, shelfCameraMode: settings.shelfCameraMode, shelfPresence: settings.shelfPresence };
  const keepMedia = { backgroundImage: settings.backgroundImage, backgroundMedia: settings.backgroundMedia };
  const next = cloneRecord(DEFAULT_VISUAL_SETTINGS);
  Object.assign(settings, next, keep, keepMedia);
  settings.preset = next.preset;
  settings.shelfAngleY = shelfCameraAngle(settings.shelfCameraMode);
  settings.shelfAngleYManual = false;
  settings.cam = 'off';
  return settings;
}

/** Copies an archive's snapshot (all but the preset) into the live record; returns the preset to switch to. */
export function applySnapshot(settings, snapshot) {
  Object.assign(settings, snapshotFieldsToApply(snapshot));
  settings.cam = 'off';
  return snapshot.preset;
}

/** Index of the card after which a preset's sub-panel goes: the last card of its row. */
export function subPanelAnchor(cardIndex, perRow, cardCount) {
  return Math.min(cardCount - 1, Math.floor(cardIndex / perRow) * perRow + perRow - 1);
}

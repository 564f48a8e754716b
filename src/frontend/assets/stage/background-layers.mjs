// Background layers in the page: which medium is in force (background-store.mjs), the layer
// styles, the video element (background-video.mjs), the panel rows (background-panel.mjs), the
// setters the panel calls and file intake (background-intake.mjs).
import { normalizeBackgroundMedia, backgroundParticleImage as particleImageOf, computeBackgroundLayers } from './background-media.mjs';
import { coverKey } from './cover-analysis.mjs';
import { normalizeHexColor } from './colors.mjs';
import { saveVisualSettings } from './visual-settings.mjs';
import { createBackgroundStore } from './background-store.mjs';
import { createBackgroundVideo } from './background-video.mjs';
import { createBackgroundPanel } from './background-panel.mjs';
import { createBackgroundIntake } from './background-intake.mjs';

/**
 * deps: {window, document, settings, storage, toast?, currentTrack?(), songKey?(track), getPalette?(),
 *        refreshTrackCover?(reason), loadBackgroundVideo?(id) → Promise<Blob>,
 *        storeBackgroundVideo?(file) → Promise<{descriptor} | {error}> (the media store's, with its inline fallback)}
 */
export function createBackgroundLayers(deps) {
  const { window: win, document: doc, settings, storage } = deps;
  const toast = deps.toast || (() => {});
  const media = createBackgroundStore({
    settings, storage, songKey: deps.songKey || coverKey, currentTrack: deps.currentTrack,
  });
  const video = createBackgroundVideo({ window: win, document: doc, loadBackgroundVideo: deps.loadBackgroundVideo });
  const syncPanel = createBackgroundPanel({ document: doc, settings });

  function backgroundParticleImage(track) { return particleImageOf(settings, media.effective(track === null ? undefined : track)); }

  function applyBackgroundLayers() {
    const layers = computeBackgroundLayers(settings, media.effective(), deps.getPalette?.());
    doc.documentElement.style.setProperty('--custom-bg-color', layers.customBgColor);
    for (const [cls, on] of Object.entries(layers.classes)) doc.body.classList.toggle(cls, on);
    const bg = doc.getElementById('custom-bg');
    if (bg) for (const [name, value] of Object.entries(layers.vars)) bg.style.setProperty(name, value);
    video.apply(layers.video);
    return layers;
  }

  function refreshBackground() {
    media.resolveTrackMedia();
    const layers = applyBackgroundLayers();
    syncPanel(media.trackMedia(), media.store.global);
    return layers;
  }

  function save() { saveVisualSettings(storage, settings); }
  // A settings change the background shows at once and keeps.
  function changed() {
    refreshBackground();
    save();
  }

  function setTrackBackgroundMedia(value, { image = false } = {}) {
    const chosen = normalizeBackgroundMedia(value);
    if (!media.setTrack(chosen)) { toast('请先播放或选中一首歌曲'); return false; }
    refreshBackground();
    deps.refreshTrackCover?.(chosen?.type === 'image' ? 'image' : (image ? 'clear' : 'media-clear'));
    save();
    if (chosen?.type === 'video') toast('已为当前歌曲应用背景视频，粒子使用专辑');
    else if (chosen?.type === 'image') toast('已为当前歌曲应用背景粒子图');
    else toast(image ? '已清除当前歌曲背景图，恢复专辑粒子' : '已清除当前歌曲背景媒体，恢复专辑粒子');
    return true;
  }

  function setTrackBackgroundImage(address) {
    const chosen = normalizeBackgroundMedia(typeof address === 'string' ? address : '');
    return setTrackBackgroundMedia(chosen?.type === 'image' ? chosen : null, { image: true });
  }

  function setGlobalBackgroundMedia(value) {
    const chosen = normalizeBackgroundMedia(value);
    media.setGlobal(chosen);
    refreshBackground();
    deps.refreshTrackCover?.(chosen ? 'global-media' : 'global-clear');
    if (chosen?.type === 'video') toast('统一背景视频已生效');
    else if (chosen?.type === 'image') toast('统一背景粒子图已生效');
    else toast('已清除统一背景媒体，恢复当前歌曲背景媒体');
  }

  const flushSettings = () => win.dispatchEvent(new win.Event('quillbeat:settings-flush'));
  function clearCustomBackgroundImage() {
    setTrackBackgroundImage('');
    flushSettings();
  }
  function clearGlobalBackgroundMedia() {
    setGlobalBackgroundMedia(null);
    flushSettings();
  }

  function customColor() {
    settings.backgroundColorMode = 'custom';
    settings.backgroundColorCustom = true;
  }
  function setBackgroundColor(color, { change = false } = {}) {
    settings.backgroundColor = normalizeHexColor(color, settings.backgroundColor);
    customColor();
    changed();
    if (change) toast(`背景颜色: ${settings.backgroundColor.toUpperCase()}`);
  }
  function resetCustomBackgroundColor() {
    settings.backgroundColorMode = 'cover';
    settings.backgroundColorCustom = false;
    changed();
    toast('背景颜色: 封面渐变');
  }
  function setBackgroundOpacity(value) {
    const n = Number(value);
    settings.backgroundOpacity = Math.min(1, Math.max(0, Number.isFinite(n) ? n : 1));
    customColor();
    changed();
  }
  function setBackgroundImageAsAlbumParticles(on) {
    settings.backgroundImageAsAlbumParticles = !!on;
    changed();
    deps.refreshTrackCover?.('image-particle-mode');
  }

  const intake = createBackgroundIntake({
    window: win, document: doc, toast, storeBackgroundVideo: deps.storeBackgroundVideo,
    setTrackImage: setTrackBackgroundImage, setTrackMedia: setTrackBackgroundMedia, setGlobalMedia: setGlobalBackgroundMedia,
  });
  intake.bindFileInput(doc.getElementById('background-image-input'), false);
  intake.bindFileInput(doc.getElementById('global-background-media-input'), true);

  return {
    refreshBackground, applyBackgroundLayers, effectiveBackgroundMedia: media.effective, backgroundParticleImage,
    setTrackBackgroundImage, setTrackBackgroundMedia, setGlobalBackgroundMedia, clearCustomBackgroundImage,
    clearGlobalBackgroundMedia, setBackgroundColor, resetCustomBackgroundColor, setBackgroundOpacity,
    setBackgroundImageAsAlbumParticles, takeBackgroundFile: intake.takeBackgroundFile,
    snapshot: () => ({ global: media.store.global, track: media.trackMedia(), legacyPending: !!media.store.legacy, ...video.snapshot() }),
  };
}

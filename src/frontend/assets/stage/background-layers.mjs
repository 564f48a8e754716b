// Background layers in the page: which medium is in force, the layer styles, the video element and file intake.
import { normalizeBackgroundMedia, effectiveBackgroundMedia, backgroundParticleImage as particleImageOf,
  computeBackgroundLayers, backgroundMediaStatus, backgroundImageSize, backgroundFileKind,
  backgroundMediaKey } from './background-media.mjs';
import { coverKey } from './cover-analysis.mjs';
import { normalizeHexColor } from './colors.mjs';
import { saveVisualSettings } from './visual-settings.mjs';

export const TRACK_BACKGROUNDS_KEY = 'quillbeat-custom-background-media-v1';
export const GLOBAL_BACKGROUND_KEY = 'quillbeat-global-background-media-v1';

/**
 * deps: {window, document, settings, storage, toast?, currentTrack?(), songKey?(track), getPalette?(),
 *        refreshTrackCover?(reason), loadBackgroundVideo?(id) → Promise<Blob>,
 *        storeBackgroundVideo?(file) → Promise<{descriptor} | {error}> (the media store's, with its inline fallback)}
 */
export function createBackgroundLayers(deps) {
  const { window: win, document: doc, settings, storage } = deps;
  const toast = deps.toast || (() => {});
  const songKey = deps.songKey || coverKey;
  const state = {
    trackMap: {},
    global: null,
    legacy: normalizeBackgroundMedia(settings.backgroundMedia) || normalizeBackgroundMedia(settings.backgroundImage),
    videoUrl: '',
    videoSerial: 0,
    hintsDone: false,
  };

  try {
    const raw = JSON.parse(storage.getItem(TRACK_BACKGROUNDS_KEY) || '{}');
    if (raw && typeof raw === 'object' && !Array.isArray(raw)) {
      for (const [k, v] of Object.entries(raw)) {
        const m = normalizeBackgroundMedia(v);
        if (m) state.trackMap[k] = m;
      }
    }
  } catch { /* unreadable: no per-track media */ }
  try { state.global = normalizeBackgroundMedia(JSON.parse(storage.getItem(GLOBAL_BACKGROUND_KEY) || 'null')); } catch { state.global = null; }

  function saveTrackMap() {
    try { storage.setItem(TRACK_BACKGROUNDS_KEY, JSON.stringify(state.trackMap)); } catch (err) {
      console.warn('custom background media save failed:', err?.message || err);
    }
  }
  function saveGlobal() {
    try { storage.setItem(GLOBAL_BACKGROUND_KEY, state.global ? JSON.stringify(state.global) : 'null'); } catch (err) {
      console.warn('global background media save failed:', err?.message || err);
    }
  }

  function trackMedia(track = deps.currentTrack?.()) {
    const key = track ? songKey(track) : '';
    return key ? state.trackMap[key] || null : null;
  }

  function effective(track = deps.currentTrack?.()) { return effectiveBackgroundMedia(state.global, trackMedia(track)); }

  function backgroundParticleImage(track) { return particleImageOf(settings, effective(track === null ? undefined : track)); }

  const video = () => doc.getElementById('custom-bg-video');

  function revokeVideoUrl(except) {
    if (state.videoUrl && state.videoUrl !== except) {
      try { win.URL.revokeObjectURL(state.videoUrl); } catch { /* ignore */ }
      state.videoUrl = '';
    }
  }

  function attachVideo(el, src, key, serial) {
    if (serial !== state.videoSerial) return;
    if (state.videoUrl && state.videoUrl !== src) revokeVideoUrl(src);
    if (el.getAttribute('src') !== src) { el.setAttribute('src', src); el.load(); }
    el.dataset.mediaKey = key;
    el.muted = true;
    el.loop = true;
    el.playsInline = true;
    el.setAttribute('playsinline', '');
    el.play?.()?.catch?.(() => {});
  }

  function applyVideo(media) {
    const el = video();
    state.videoSerial += 1;
    const serial = state.videoSerial;
    if (!el) return;
    if (!media || media.type !== 'video') {
      el.pause?.();
      el.removeAttribute('src');
      delete el.dataset.mediaKey;
      el.load?.();
      revokeVideoUrl('');
      return;
    }
    el.muted = true;
    el.loop = true;
    el.playsInline = true;
    const key = backgroundMediaKey(media);
    if (el.dataset.mediaKey === key && el.getAttribute('src')) {
      if (el.paused) el.play?.()?.catch?.(() => {});
      return;
    }
    if (media.src) { attachVideo(el, media.src, key, serial); return; }
    if (!deps.loadBackgroundVideo) return;
    Promise.resolve(deps.loadBackgroundVideo(media.id)).then((blob) => {
      if (serial !== state.videoSerial || !blob) return;
      revokeVideoUrl('');
      state.videoUrl = win.URL.createObjectURL(blob);
      attachVideo(el, state.videoUrl, key, serial);
    }).catch((err) => console.warn('background video load failed:', err?.message || err));
  }

  function applyBackgroundLayers() {
    const layers = computeBackgroundLayers(settings, effective(), deps.getPalette?.());
    doc.documentElement.style.setProperty('--custom-bg-color', layers.customBgColor);
    for (const [cls, on] of Object.entries(layers.classes)) doc.body.classList.toggle(cls, on);
    const bg = doc.getElementById('custom-bg');
    if (bg) for (const [name, value] of Object.entries(layers.vars)) bg.style.setProperty(name, value);
    applyVideo(layers.video);
    return layers;
  }

  function resolveTrackMedia() {
    const track = deps.currentTrack?.();
    if (track && !trackMedia(track) && state.legacy) {
      const key = songKey(track);
      if (key) { state.trackMap[key] = state.legacy; saveTrackMap(); }
      state.legacy = null;
    }
    const own = trackMedia(track);
    settings.backgroundMedia = own;
    settings.backgroundImage = own?.type === 'image' ? own.src : '';
    return own;
  }

  function syncPanel() {
    const custom = settings.backgroundColorMode === 'custom';
    const color = normalizeHexColor(settings.backgroundColor, '#000000');
    const picker = doc.getElementById('bg-color-picker');
    if (picker) picker.value = color;
    const value = doc.getElementById('bg-color-value');
    if (value) {
      value.textContent = custom ? color.toUpperCase() : '封面渐变';
      value.closest?.('.fx-row, .row, div')?.classList.toggle('bg-cover-mode', !custom);
    }
    const slider = doc.getElementById('fx-bgopacity');
    if (slider) slider.value = String(settings.backgroundOpacity);
    const own = doc.getElementById('bg-image-value');
    if (own) own.textContent = backgroundMediaStatus(trackMedia());
    const global = doc.getElementById('global-bg-media-value');
    if (global) global.textContent = backgroundMediaStatus(state.global);
    doc.getElementById('t-backgroundImageAsAlbumParticles')?.classList.toggle('on', settings.backgroundImageAsAlbumParticles === true);
    // Once the panel's rows exist (the panel is built after the first refresh).
    if (!state.hintsDone && own) {
      state.hintsDone = true;
      for (const [id, hintId, text] of [['bg-image-value', 'bg-media-hint', '支持图片 / 视频上传'],
        ['global-bg-media-value', 'global-bg-media-hint', '全局优先 · 清除后回退']]) {
        const el = doc.getElementById(id);
        if (!el) continue;
        el.title = '支持图片 JPG / PNG / WebP 与视频 MP4 / WebM / MOV 上传';
        if (!doc.getElementById(hintId)) {
          const hint = doc.createElement('div');
          hint.id = hintId;
          hint.className = 'fx-hint';
          hint.textContent = text;
          el.parentElement?.appendChild(hint);
        }
      }
    }
  }

  function refreshBackground() {
    resolveTrackMedia();
    const layers = applyBackgroundLayers();
    syncPanel();
    return layers;
  }

  function save() { saveVisualSettings(storage, settings); }

  function setTrackBackgroundMedia(value, { image = false } = {}) {
    const track = deps.currentTrack?.();
    const key = track ? songKey(track) : '';
    if (!key) { toast('请先播放或选中一首歌曲'); return false; }
    const media = normalizeBackgroundMedia(value);
    if (media) state.trackMap[key] = media; else delete state.trackMap[key];
    state.legacy = null;
    saveTrackMap();
    refreshBackground();
    deps.refreshTrackCover?.(media?.type === 'image' ? 'image' : (image ? 'clear' : 'media-clear'));
    save();
    if (media?.type === 'video') toast('已为当前歌曲应用背景视频，粒子使用专辑');
    else if (media?.type === 'image') toast('已为当前歌曲应用背景粒子图');
    else toast(image ? '已清除当前歌曲背景图，恢复专辑粒子' : '已清除当前歌曲背景媒体，恢复专辑粒子');
    return true;
  }

  function setTrackBackgroundImage(address) {
    const media = normalizeBackgroundMedia(typeof address === 'string' ? address : '');
    return setTrackBackgroundMedia(media?.type === 'image' ? media : null, { image: true });
  }

  function setGlobalBackgroundMedia(value) {
    state.global = normalizeBackgroundMedia(value);
    saveGlobal();
    refreshBackground();
    deps.refreshTrackCover?.(state.global ? 'global-media' : 'global-clear');
    if (state.global?.type === 'video') toast('统一背景视频已生效');
    else if (state.global?.type === 'image') toast('统一背景粒子图已生效');
    else toast('已清除统一背景媒体，恢复当前歌曲背景媒体');
  }

  function clearCustomBackgroundImage() {
    setTrackBackgroundImage('');
    win.dispatchEvent(new win.Event('quillbeat:settings-flush'));
  }
  function clearGlobalBackgroundMedia() {
    setGlobalBackgroundMedia(null);
    win.dispatchEvent(new win.Event('quillbeat:settings-flush'));
  }

  function setBackgroundColor(color, { change = false } = {}) {
    settings.backgroundColor = normalizeHexColor(color, settings.backgroundColor);
    settings.backgroundColorMode = 'custom';
    settings.backgroundColorCustom = true;
    refreshBackground();
    save();
    if (change) toast(`背景颜色: ${settings.backgroundColor.toUpperCase()}`);
  }
  function resetCustomBackgroundColor() {
    settings.backgroundColorMode = 'cover';
    settings.backgroundColorCustom = false;
    refreshBackground();
    save();
    toast('背景颜色: 封面渐变');
  }
  function setBackgroundOpacity(value) {
    const n = Number(value);
    settings.backgroundOpacity = Math.min(1, Math.max(0, Number.isFinite(n) ? n : 1));
    settings.backgroundColorMode = 'custom';
    settings.backgroundColorCustom = true;
    refreshBackground();
    save();
  }
  function setBackgroundImageAsAlbumParticles(on) {
    settings.backgroundImageAsAlbumParticles = !!on;
    refreshBackground();
    save();
    deps.refreshTrackCover?.('image-particle-mode');
  }

  function readDataUrl(file) {
    return new Promise((resolve, reject) => {
      const r = new win.FileReader();
      r.onload = () => resolve(String(r.result));
      r.onerror = () => reject(r.error || new Error('read failed'));
      r.readAsDataURL(file);
    });
  }

  async function imageIntake(file, global) {
    if (backgroundFileKind(file) !== 'image') { toast('请选择图片文件'); return; }
    let data;
    try {
      const original = await readDataUrl(file);
      const img = await new Promise((resolve, reject) => {
        const i = new win.Image();
        i.onload = () => resolve(i);
        i.onerror = () => reject(new Error('decode failed'));
        i.src = original;
      });
      const { width, height } = backgroundImageSize(img.naturalWidth, img.naturalHeight);
      const c = doc.createElement('canvas');
      c.width = width;
      c.height = height;
      c.getContext('2d').drawImage(img, 0, 0, width, height);
      try {
        data = c.toDataURL('image/webp', 0.84);
        if (!/^data:image\/webp/.test(data)) data = c.toDataURL('image/jpeg', 0.86);
      } catch {
        data = original;
      }
    } catch {
      toast('背景图片读取失败');
      return;
    }
    if (global) setGlobalBackgroundMedia({ type: 'image', src: data });
    else setTrackBackgroundImage(data);
  }

  async function videoIntake(file, global) {
    if (backgroundFileKind(file) !== 'video') { toast('请选择视频文件'); return; }
    let result;
    try {
      result = deps.storeBackgroundVideo ? await deps.storeBackgroundVideo(file) : { error: '背景视频读取失败' };
    } catch (err) {
      console.warn('background video store failed:', err?.message || err);
      result = { error: '背景视频读取失败' };
    }
    if (result?.error || !result?.descriptor) { toast(result?.error || '背景视频读取失败'); return; }
    if (global) setGlobalBackgroundMedia(result.descriptor);
    else setTrackBackgroundMedia(result.descriptor);
  }

  async function takeBackgroundFile(file, global = false) {
    if (!file) return;
    const kind = backgroundFileKind(file);
    if (kind === 'image') await imageIntake(file, global);
    else if (kind === 'video') await videoIntake(file, global);
    else toast('请选择图片或视频文件');
  }

  // File inputs: the first chosen file only, and the input is emptied so the same file works again.
  function bindFileInput(input, global) {
    if (!input) return;
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      input.value = '';
      takeBackgroundFile(file, global);
    });
  }
  bindFileInput(doc.getElementById('background-image-input'), false);
  bindFileInput(doc.getElementById('global-background-media-input'), true);

  return {
    refreshBackground, applyBackgroundLayers, effectiveBackgroundMedia: effective, backgroundParticleImage,
    setTrackBackgroundImage, setTrackBackgroundMedia, setGlobalBackgroundMedia, clearCustomBackgroundImage,
    clearGlobalBackgroundMedia, setBackgroundColor, resetCustomBackgroundColor, setBackgroundOpacity,
    setBackgroundImageAsAlbumParticles, takeBackgroundFile,
    snapshot: () => ({ global: state.global, track: trackMedia(), legacyPending: !!state.legacy,
      videoKey: video()?.dataset.mediaKey || '', videoSrcKind: (video()?.getAttribute('src') || '').split(':')[0] }),
  };
}

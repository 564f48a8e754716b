// Cover imaging in the page: cover textures, the analysis map and its cache, palette, AI depth, custom covers
// and the visual tint. Every asynchronous step checks the cover serial and the track token before writing.
// The parts: putting a cover on the field (cover-apply), loading (cover-loading), AI depth (cover-ai-depth) and
// the user's own covers (cover-custom); the track texts and the tint are here.
import { CUSTOM_COVERS_KEY } from '../core/song-meta.js';
import { analysisCacheKey, proxiedCoverUrl } from './cover-analysis.mjs';
import { saveVisualSettings } from './visual-settings.mjs';
import { normalizeHexColor } from './colors.mjs';
import { trackSourceLabel } from '../player/track.js';
import { createCoverApply } from './cover-apply.mjs';
import { createCoverAiDepth } from './cover-ai-depth.mjs';
import { createCoverLoading } from './cover-loading.mjs';
import { createCustomCovers } from './cover-custom.mjs';

export { CUSTOM_COVERS_KEY };

/**
 * deps: {stage, window, document, settings, storage, toast?, currentTrack?() , trackToken?(), queue?() (tracks),
 *        backgroundParticleImage?(track), onPalette?(palette), onTrackCover?(url, track), onQueueChanged?(),
 *        loadAiPipeline?() → Promise<(dataUrl) → Promise<{canvas | toCanvas()}>>, now?}
 */
export function createCoverImaging(deps) {
  const { stage, window: win, document: doc, settings } = deps;
  const u = stage.uniforms;
  const storage = deps.storage;
  const toast = deps.toast || (() => {});
  const now = deps.now || (() => win.performance.now());
  const save = () => saveVisualSettings(storage, settings);
  function tokenOk(token) { return token === undefined || !deps.trackToken || deps.trackToken() === token; }

  const imaging = createCoverApply({ stage, window: win, document: doc, settings, now, tokenOk,
    tryAiDepth: (...args) => ai.tryAiDepth(...args), onPalette: deps.onPalette, onTrackCover: deps.onTrackCover });
  const ai = createCoverAiDepth({ document: doc, settings, toast, now, tokenOk, imaging, loadAiPipeline: deps.loadAiPipeline });
  const loading = createCoverLoading({ stage, window: win, document: doc, settings, tokenOk, imaging,
    customCoverOf: (track) => ownCovers.customCoverOf(track), currentTrack: deps.currentTrack, trackToken: deps.trackToken,
    backgroundParticleImage: deps.backgroundParticleImage });
  const ownCovers = createCustomCovers({ window: win, document: doc, storage, toast, loadImage: loading.loadImage,
    applyCoverCanvas: imaging.applyCoverCanvas, refreshTrackCover: loading.refreshTrackCover,
    currentTrack: deps.currentTrack, queue: deps.queue, onQueueChanged: deps.onQueueChanged });
  const state = imaging.state;
  const syncClearButton = ownCovers.syncClearButton;

  // ---- track texts beside the cover (the player's "track-ui" step)
  function showTrackInfo(track, { droppedFile = false } = {}) {
    if (!track) return;
    doc.getElementById('hint')?.classList.add('hidden');
    const name = String(track.name ?? track.title ?? '');
    const artist = droppedFile ? '本地文件' : String(track.artist ?? '');
    const set = (id, text) => { const el = doc.getElementById(id); if (el) el.textContent = text; };
    set('thumb-title', name);
    set('thumb-artist', artist);
    set('control-title', name);
    set('control-artist', artist);
    const badge = doc.getElementById('control-source');
    if (badge) {
      const label = droppedFile ? '本地' : trackSourceLabel(track);
      badge.className = 'control-source-badge control-pill';
      badge.textContent = label;
      badge.title = `播放源：${label}`;
      badge.setAttribute('aria-label', `播放源：${label}`);
      badge.hidden = !name;
    }
    doc.getElementById('thumb-wrap')?.classList.add('visible');
    syncClearButton();
  }

  // ---- visual tint
  function syncTint() {
    const custom = settings.visualTintMode === 'custom';
    const color = normalizeHexColor(settings.visualTintColor, '#9db8cf');
    doc.documentElement.style.setProperty('--visual-tint', color);
    const value = doc.getElementById('visual-tint-value');
    if (value) value.textContent = custom ? color.toUpperCase() : '封面取色';
    doc.getElementById('visual-tint-auto-btn')?.classList.toggle('active', !custom);
    stage.syncFieldUniforms();
  }
  function setVisualTint(color) {
    settings.visualTintMode = 'custom';
    settings.visualTintColor = normalizeHexColor(color, settings.visualTintColor);
    syncTint();
    save();
  }
  function setVisualTintAuto() {
    settings.visualTintMode = 'auto';
    syncTint();
    save();
    toast('视觉主色: 封面取色');
  }
  function resetVisualTint() {
    settings.visualTintMode = 'auto';
    settings.visualTintColor = '#9db8cf';
    syncTint();
    save();
    toast('视觉主色已恢复默认');
  }

  // Cache trims drop the oldest maps beyond the limit, never the current cover's.
  stage.registerCache?.('coverMaps', () => state.cache, (key) => !!state.coverCanvas
    && key === analysisCacheKey(state.source?.key || '', state.coverCanvas.width, state.coverCanvas.height));

  return {
    loadTrackCover: loading.loadTrackCover, refreshTrackCover: loading.refreshTrackCover,
    applyCoverCanvas: imaging.applyCoverCanvas, clearCover: loading.clearCover, aiDepthChanged: ai.aiDepthChanged,
    setCustomCoverFromFile: ownCovers.setCustomCoverFromFile, clearCustomCover: ownCovers.clearCustomCover,
    cropCancel: ownCovers.cropCancel, cropApply: ownCovers.cropApply, showTrackInfo, setVisualTint, setVisualTintAuto,
    resetVisualTint, syncTint, syncClearButton, openCropDialog: ownCovers.openCropDialog,
    customCoverOf: ownCovers.customCoverOf,
    // The current cover's address as the page may load it (through the image proxy).
    sourceAddress: () => (state.source?.src ? proxiedCoverUrl(String(state.source.src)) || '' : ''),
    get palette() { return state.palette; },
    get coverCanvas() { return state.coverCanvas; },
    get analysisMap() { return state.analysisMap; },
    snapshot: () => ({ serial: state.serial, source: state.source ? { kind: state.source.kind, key: state.source.key,
      src: state.source.src.slice(0, 200) } : null, hasCover: u.uHasCover.value, cacheSize: state.cache.size,
      palette: { ...state.palette },
      ai: { loading: ai.state.loading, loaded: Boolean(ai.state.pipeline), unavailable: ai.state.unavailable, runs: ai.state.runs,
        showing: Boolean(state.analysisMap) && state.cache.get(state.analysisKey)?.aiMap === state.analysisMap } }),
  };
}

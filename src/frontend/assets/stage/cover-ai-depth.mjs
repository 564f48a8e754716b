// AI depth on the cover (only while the setting is on; without model weights it ends quietly): the model's depth
// merged into a copy of the page's own analysis map, and the chip that says what runs.
import { mergeAiDepth, ANALYSIS_SIZE } from './cover-analysis.mjs';
import { makeCanvas } from './cover-apply.mjs';

/**
 * deps: {document, settings, toast(), now(), tokenOk(token), imaging (createCoverApply's),
 *        loadAiPipeline?() → Promise<(dataUrl) → Promise<{canvas | toCanvas()}>>}
 */
export function createCoverAiDepth(deps) {
  const { document: doc, settings, toast, now, tokenOk, imaging } = deps;
  const cover = imaging.state;
  const state = { pipeline: null, loading: false, retryAt: 0, lastRunAt: -Infinity, unavailable: false, runs: 0 };

  function chip(show, text) {
    const el = doc.getElementById('ai-depth-chip');
    if (!el) return;
    el.classList.toggle('show', show);
    const t = doc.getElementById('ai-depth-text');
    if (t && text) t.textContent = text;
  }

  async function pipeline() {
    if (state.pipeline) return state.pipeline;
    if (!deps.loadAiPipeline) return null;
    state.loading = true;
    chip(true, '加载 AI 深度模型 (首次需下载 50MB)…');
    try {
      state.pipeline = await deps.loadAiPipeline();
      state.unavailable = false;
      return state.pipeline;
    } catch (err) {
      console.warn('AI depth pipeline failed:', err?.message || err);
      aiUnavailable();
      return null;
    } finally {
      state.loading = false;
      chip(false);
    }
  }

  // The model cannot be had here: say so once, switch AI depth off and keep the page's own map.
  function aiUnavailable() {
    state.unavailable = true;
    if (!settings.aiDepth) return;
    settings.aiDepth = false;
    toast('AI 立体增强不可用: 深度模型无法加载');
    doc.dispatchEvent(new CustomEvent('quillbeat:ai-depth', { detail: { on: false, reason: 'unavailable' } }));
  }

  function tryAiDepth(serial, opts, force, key) {
    if (!settings.aiDepth) return;
    const t = now();
    if (state.loading || t < state.retryAt) return;
    if (!force && (t - state.lastRunAt < 18000 || doc.visibilityState === 'hidden')) return;
    state.lastRunAt = t;
    const still = () => settings.aiDepth && serial === cover.serial && tokenOk(opts.trackToken);
    imaging.schedule(async () => {
      if (!still()) return;
      const run = await pipeline();
      if (!run || !still()) return;
      const entry = key ? cover.cache.get(key) : null;
      const base = entry?.map || cover.analysisMap;
      if (!base || !cover.coverCanvas) return;
      try {
        chip(true, '后台增强封面深度…');
        const small = makeCanvas(doc, 160, 160);
        small.getContext('2d').drawImage(cover.coverCanvas, 0, 0, 160, 160);
        const depthCanvas = await run(small.toDataURL('image/jpeg', 0.82));
        if (!still()) return;
        const work = makeCanvas(doc, ANALYSIS_SIZE, ANALYSIS_SIZE);
        const ctx = work.getContext('2d', { willReadFrequently: true });
        ctx.drawImage(depthCanvas, 0, 0, ANALYSIS_SIZE, ANALYSIS_SIZE);
        const depth = ctx.getImageData(0, 0, ANALYSIS_SIZE, ANALYSIS_SIZE).data;
        // The model's depth goes into a copy: the page's own map stays for when AI depth is off.
        const merged = new Uint8Array(base);
        mergeAiDepth(merged, depth, ANALYSIS_SIZE);
        if (entry) entry.aiMap = merged;
        imaging.installAnalysis(merged, key);
        imaging.easeDepth(1, 1, 360);
        state.runs += 1;
        toast('AI 深度已后台增强');
      } catch (err) {
        console.warn('AI depth estimation failed:', err?.message || err);
        state.retryAt = now() + 120000;
      } finally {
        chip(false);
      }
    }, force ? 240 : 1800, force ? 1200 : 3000);
  }

  // The setting changed (the panel's switch, an archive): on forces a run on the current cover,
  // off puts the page's own map back.
  function aiDepthChanged() {
    const key = imaging.currentKey();
    if (settings.aiDepth) {
      state.retryAt = 0;
      if (cover.coverCanvas && cover.analysisMap) tryAiDepth(cover.serial, {}, true, key);
      return;
    }
    const entry = key ? cover.cache.get(key) : null;
    if (entry && cover.analysisMap !== entry.map) {
      imaging.installAnalysis(entry.map, key);
      imaging.easeDepth(1, 0.55, 260);
    }
  }

  return { state, tryAiDepth, aiDepthChanged };
}

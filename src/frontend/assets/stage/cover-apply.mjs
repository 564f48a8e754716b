// A loaded cover put on the field: its texture, the analysis map (depth, edges, mask; cached by cover), the colour
// extraction (palette and back cover) and the depth and colour-mix eases on the stage frame.
import { canvasTexture } from './particle-field.mjs';
import { computeCoverAnalysis, extractPalette, analysisCacheKey, easeValue, NEUTRAL_PALETTE,
  ANALYSIS_SIZE } from './cover-analysis.mjs';
import { presetById } from './presets/index.mjs';

const CACHE_LIMIT = 18;

/** A canvas of `w` × `h` in `doc`. */
export function makeCanvas(doc, w, h) {
  const c = doc.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
}

// After `delay`: at once when the page is hidden, else in a frame asked from an idle callback (by `deadline`).
export function scheduleIdleFrame(win, doc, fn, delay, deadline) {
  win.setTimeout(() => {
    if (doc.visibilityState === 'hidden') { fn(); return; }
    if (win.requestIdleCallback) win.requestIdleCallback(() => win.requestAnimationFrame(fn), { timeout: deadline });
    else win.requestAnimationFrame(fn);
  }, delay);
}

/**
 * deps: {stage, window, document, settings, now(), tokenOk(token), tryAiDepth(serial, opts, force, key),
 *        onPalette?(palette, opts), onTrackCover?(url, track)}
 */
export function createCoverApply(deps) {
  const { stage, window: win, document: doc, settings, now, tokenOk } = deps;
  const THREE = stage.THREE;
  const u = stage.uniforms;
  const state = {
    serial: 0, // moves on with every cover asked for: an older load's answer is dropped
    source: null, // {kind, src, key}
    coverCanvas: null,
    analysisMap: null, // the installed analysis map: RGBA bytes, ANALYSIS_SIZE square
    palette: { ...NEUTRAL_PALETTE },
    cache: new Map(), // key → {map (the page's), aiMap (with the model's depth) or null, usedAt}
    analysisKey: '',
    depthEase: null,
    mixEase: null,
  };
  const schedule = (fn, delay, deadline) => scheduleIdleFrame(win, doc, fn, delay, deadline);

  function setTexture(uniform, canvas) {
    const old = uniform.value;
    uniform.value = canvasTexture(THREE, canvas);
    old?.dispose?.();
  }

  // ---- easing on the stage frame
  function easeDepth(depth, ai, ms) {
    if (ms <= 1 || (u.uHasDepth.value === depth && u.uAiBoost.value === ai)) {
      u.uHasDepth.value = depth;
      u.uAiBoost.value = ai;
      state.depthEase = null;
      return;
    }
    state.depthEase = { d0: u.uHasDepth.value, a0: u.uAiBoost.value, d1: depth, a1: ai, start: now(), ms };
  }
  stage.on('frame', (dt, t) => {
    const e = state.depthEase;
    if (e) {
      u.uHasDepth.value = easeValue(e.d0, e.d1, t - e.start, e.ms);
      u.uAiBoost.value = easeValue(e.a0, e.a1, t - e.start, e.ms);
      if (t - e.start >= e.ms) state.depthEase = null;
    }
    const m = state.mixEase;
    if (m) {
      u.uColorMixT.value = easeValue(0, 1, t - m.start, m.ms);
      if (t - m.start >= m.ms) state.mixEase = null;
    }
  });

  function applyCoverCanvas(canvas, url, opts = {}) {
    if (!tokenOk(opts.trackToken)) return;
    state.serial = opts.serial ?? state.serial + 1;
    const serial = state.serial;
    if (state.coverCanvas && u.uHasCover.value > 0) {
      const prev = state.coverCanvas;
      const scale = Math.min(1, 256 / Math.max(prev.width, prev.height));
      const small = makeCanvas(doc, Math.max(1, Math.round(prev.width * scale)), Math.max(1, Math.round(prev.height * scale)));
      small.getContext('2d').drawImage(prev, 0, 0, small.width, small.height);
      setTexture(u.uPrevCoverTex, small);
    }
    setTexture(u.uCoverTex, canvas);
    state.coverCanvas = canvas;
    u.uHasCover.value = 1;
    const deferHeavy = !!opts.deferHeavy;
    const key = analysisCacheKey(opts.key || url || '', canvas.width, canvas.height);
    const hit = state.cache.get(key);
    if (hit) {
      hit.usedAt = now();
      state.cache.delete(key);
      state.cache.set(key, hit);
      const ai = settings.aiDepth && hit.aiMap;
      installAnalysis(ai ? hit.aiMap : hit.map, key);
      easeDepth(1, ai ? 1 : 0.55, deferHeavy ? 180 : 120);
      schedule(() => {
        if (serial !== state.serial) return;
        afterAnalysis(serial, opts);
        if (!hit.aiMap) deps.tryAiDepth(serial, opts, false, key);
      }, deferHeavy ? 260 : 90, deferHeavy ? 1200 : 700);
    } else {
      const showing = u.uHasDepth.value > 0;
      easeDepth(deferHeavy && showing ? 0.22 : 0, deferHeavy ? 0.2 : 0, deferHeavy ? 120 : 0);
      const run = () => {
        if (serial !== state.serial || !tokenOk(opts.trackToken)) return;
        if (deferHeavy && stage.isInteracting()) { win.setTimeout(run, 420); return; }
        const map = analyse(canvas);
        if (!map) return;
        remember(key, map);
        installAnalysis(map, key);
        easeDepth(1, 0.55, deferHeavy ? 260 : 180);
        afterAnalysis(serial, opts);
        deps.tryAiDepth(serial, opts, false, key);
      };
      schedule(run, opts.delay ?? (deferHeavy ? 620 : 120), opts.timeout ?? (deferHeavy ? 1800 : 900));
    }
    if (!opts.keepTrackUi) {
      const thumb = doc.getElementById('thumb-cover');
      if (thumb && url) thumb.setAttribute('src', url);
      const control = doc.getElementById('control-cover');
      if (control) {
        control.classList.remove('cover-empty');
        if (control.tagName === 'IMG' && url) control.setAttribute('src', url);
      }
      deps.onTrackCover?.(url, opts.track);
    }
    const quick = presetById(stage.preset).quickCoverMix;
    const mixMs = opts.afterResolution ? (quick ? 300 : 520) : (quick ? 520 : 1400);
    u.uColorMixT.value = 0;
    state.mixEase = { start: now(), ms: mixMs };
  }

  function analyse(canvas) {
    try {
      const work = makeCanvas(doc, ANALYSIS_SIZE, ANALYSIS_SIZE);
      const ctx = work.getContext('2d', { willReadFrequently: true });
      ctx.drawImage(canvas, 0, 0, ANALYSIS_SIZE, ANALYSIS_SIZE);
      const rgba = ctx.getImageData(0, 0, ANALYSIS_SIZE, ANALYSIS_SIZE).data;
      return new Uint8Array(computeCoverAnalysis(rgba, ANALYSIS_SIZE).buffer);
    } catch {
      return null; // a canvas that cannot be read ends the analysis quietly
    }
  }

  function remember(key, map) {
    state.cache.delete(key);
    state.cache.set(key, { map, aiMap: null, usedAt: now() });
    while (state.cache.size > CACHE_LIMIT) state.cache.delete(state.cache.keys().next().value);
  }

  // The map goes to the GPU as bytes: a 2D canvas would premultiply by its alpha (the luminance)
  // and lose depth, edges and mask wherever the cover is dark.
  function mapTexture(map) {
    const tex = new THREE.DataTexture(map, ANALYSIS_SIZE, ANALYSIS_SIZE, THREE.RGBAFormat);
    tex.minFilter = THREE.LinearFilter;
    tex.magFilter = THREE.LinearFilter;
    tex.wrapS = THREE.ClampToEdgeWrapping;
    tex.wrapT = THREE.ClampToEdgeWrapping;
    tex.generateMipmaps = false;
    tex.flipY = true; // rows run top-down, as in the cover canvas
    tex.needsUpdate = true;
    return tex;
  }

  function installAnalysis(map, key) {
    state.analysisMap = map;
    state.analysisKey = key || '';
    const old = u.uEdgeTex.value;
    u.uEdgeTex.value = mapTexture(map);
    old?.dispose?.();
  }

  // Colour extraction: the back cover's colours and the palette the page's other parts take up.
  function afterAnalysis(serial, opts) {
    if (serial !== state.serial) return;
    try {
      const c = state.coverCanvas;
      const ctx = c.getContext('2d');
      const data = ctx.getImageData(0, 0, c.width, c.height).data;
      stage.recolorBackCover?.(data, c.width, c.height);
      state.palette = extractPalette(data, c.width, c.height);
      deps.onPalette?.(state.palette, opts);
    } catch { /* tainted or unreadable: no palette */ }
  }

  // The key of the cover on the field in the analysis cache ('' without one).
  const currentKey = () => (state.coverCanvas
    ? analysisCacheKey(state.source?.key || '', state.coverCanvas.width, state.coverCanvas.height) : '');

  return { state, schedule, easeDepth, applyCoverCanvas, installAnalysis, currentKey };
}

// Cover imaging in the page: cover textures, the analysis map and its cache, palette, AI depth, custom covers
// and the visual tint. Every asynchronous step checks the cover serial and the track token before writing.
import { canvasTexture } from './particle-field.mjs';
import { computeCoverAnalysis, extractPalette, mergeAiDepth, analysisCacheKey, coverKey, sizedCoverUrl,
  proxiedCoverUrl, centreSquare, isSquareImage, cropGeometry, easeValue, NEUTRAL_PALETTE, ANALYSIS_SIZE } from './cover-analysis.mjs';
import { coverTextureSize } from './presets.mjs';
import { normalizeCoverResolution, saveVisualSettings } from './visual-settings.mjs';
import { isWebAddress } from './background-media.mjs';
import { normalizeHexColor } from './colors.mjs';
import { trackSourceLabel } from '../player/track.js';

export const CUSTOM_COVERS_KEY = 'quillbeat-custom-covers';
const CACHE_LIMIT = 18;

/**
 * deps: {stage, window, document, settings, storage, toast?, currentTrack?() , trackToken?(), queue?() (tracks),
 *        backgroundParticleImage?(track), onPalette?(palette), onTrackCover?(url, track), onQueueChanged?(),
 *        loadAiPipeline?() → Promise<(dataUrl) → Promise<{canvas | toCanvas()}>>, now?}
 */
export function createCoverImaging(deps) {
  const { stage, window: win, document: doc, settings } = deps;
  const THREE = stage.THREE;
  const u = stage.uniforms;
  const storage = deps.storage;
  const toast = deps.toast || (() => {});
  const now = deps.now || (() => win.performance.now());
  const save = () => saveVisualSettings(storage, settings);
  const state = {
    serial: 0,
    source: null, // {kind, src, key}
    coverCanvas: null,
    analysisMap: null, // the installed analysis map: RGBA bytes, ANALYSIS_SIZE square
    palette: { ...NEUTRAL_PALETTE },
    cache: new Map(), // key → {map (the page's), aiMap (with the model's depth) or null, usedAt}
    analysisKey: '',
    depthEase: null,
    mixEase: null,
    ai: { pipeline: null, loading: false, retryAt: 0, lastRunAt: -Infinity, unavailable: false, runs: 0 },
    reloadTimer: 0,
    crop: null,
  };

  function tokenOk(token) { return token === undefined || !deps.trackToken || deps.trackToken() === token; }

  function makeCanvas(w, h) {
    const c = doc.createElement('canvas');
    c.width = w;
    c.height = h;
    return c;
  }

  function readable(canvas) {
    try { canvas.getContext('2d').getImageData(0, 0, 1, 1); return true; } catch { return false; }
  }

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
  stage.onFrame?.((dt, t) => {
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

  // ---- scheduling: after the delay, at once when hidden, else in a frame asked from an idle callback
  function schedule(fn, delay, deadline) {
    win.setTimeout(() => {
      if (doc.visibilityState === 'hidden') { fn(); return; }
      if (win.requestIdleCallback) win.requestIdleCallback(() => win.requestAnimationFrame(fn), { timeout: deadline });
      else win.requestAnimationFrame(fn);
    }, delay);
  }

  // ---- loading
  function albumBg(url) {
    const el = doc.getElementById('album-bg');
    if (!el) return;
    if (url && (isWebAddress(url) || /^(data:image\/|blob:|\/api\/cover\?url=)/i.test(url))) {
      el.style.backgroundImage = `url(${JSON.stringify(url)})`;
      el.classList.add('visible');
    } else {
      el.classList.remove('visible');
    }
  }

  function clearCover() {
    state.serial += 1;
    state.source = null;
    state.coverCanvas = null;
    u.uHasCover.value = 0;
    easeDepth(0, 0, 0);
    doc.getElementById('album-bg')?.classList.remove('visible');
    const thumb = doc.getElementById('thumb-cover');
    if (thumb) thumb.removeAttribute('src');
    doc.getElementById('control-cover')?.classList.add('cover-empty');
  }

  function loadImage(src) {
    return new Promise((resolve, reject) => {
      const img = new win.Image();
      img.crossOrigin = 'anonymous';
      img.decoding = 'async';
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error('cover image failed'));
      img.src = src;
    });
  }

  function drawSquare(img, crop) {
    const size = coverTextureSize(normalizeCoverResolution(settings.coverResolution));
    const c = makeCanvas(size, size);
    const ctx = c.getContext('2d');
    const w = img.naturalWidth || img.width, h = img.naturalHeight || img.height;
    if (crop) {
      const { sx, sy, side } = centreSquare(w, h);
      ctx.drawImage(img, sx, sy, side, side, 0, 0, size, size);
    } else {
      ctx.drawImage(img, 0, 0, size, size);
    }
    return c;
  }

  async function loadCoverFromUrl(url, key, opts, uiUrl) {
    if (/^(data:image\/|blob:)/i.test(url)) return loadCoverFromData(url, key, opts, uiUrl);
    if (!isWebAddress(url)) { clearCover(); return false; }
    const serial = ++state.serial;
    // The blurred background and the thumbnails read the cover through the proxy too.
    const shown = proxiedCoverUrl(url);
    albumBg(shown);
    let canvas = null;
    try {
      canvas = drawSquare(await loadImage(proxiedCoverUrl(url)), true);
    } catch {
      if (serial !== state.serial || !tokenOk(opts.trackToken)) return false;
      try {
        // The direct address keeps crossOrigin "anonymous": a host without CORS fails to load instead of
        // tainting the canvas.
        canvas = drawSquare(await loadImage(url), false);
      } catch {
        if (serial === state.serial) clearCover();
        return false;
      }
    }
    if (serial !== state.serial || !tokenOk(opts.trackToken)) return false;
    if (!readable(canvas)) { clearCover(); return false; }
    state.source = { kind: 'url', src: url, key };
    applyCoverCanvas(canvas, uiUrl ?? shown, { ...opts, key, serial });
    return true;
  }

  async function loadCoverFromData(src, key, opts, uiUrl) {
    const serial = ++state.serial;
    let canvas;
    try {
      canvas = drawSquare(await loadImage(src), true);
    } catch {
      if (serial === state.serial) clearCover();
      return false;
    }
    if (serial !== state.serial || !tokenOk(opts.trackToken)) return false;
    if (!readable(canvas)) { clearCover(); return false; }
    albumBg(src);
    state.source = { kind: 'data', src, key };
    applyCoverCanvas(canvas, uiUrl ?? src, { ...opts, key, serial });
    return true;
  }

  function applyCoverCanvas(canvas, url, opts = {}) {
    if (!tokenOk(opts.trackToken)) return;
    state.serial = opts.serial ?? state.serial + 1;
    const serial = state.serial;
    if (state.coverCanvas && u.uHasCover.value > 0) {
      const prev = state.coverCanvas;
      const scale = Math.min(1, 256 / Math.max(prev.width, prev.height));
      const small = makeCanvas(Math.max(1, Math.round(prev.width * scale)), Math.max(1, Math.round(prev.height * scale)));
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
        if (!hit.aiMap) tryAiDepth(serial, opts, false, key);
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
        tryAiDepth(serial, opts, false, key);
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
    const mixMs = opts.afterResolution ? (stage.preset === 0 ? 300 : 520) : (stage.preset === 0 ? 520 : 1400);
    u.uColorMixT.value = 0;
    state.mixEase = { start: now(), ms: mixMs };
  }

  function analyse(canvas) {
    try {
      const work = makeCanvas(ANALYSIS_SIZE, ANALYSIS_SIZE);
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

  // ---- AI depth (only while the setting is on; without model weights it ends quietly)
  function chip(show, text) {
    const el = doc.getElementById('ai-depth-chip');
    if (!el) return;
    el.classList.toggle('show', show);
    const t = doc.getElementById('ai-depth-text');
    if (t && text) t.textContent = text;
  }

  async function pipeline() {
    if (state.ai.pipeline) return state.ai.pipeline;
    if (!deps.loadAiPipeline) return null;
    state.ai.loading = true;
    chip(true, '加载 AI 深度模型 (首次需下载 50MB)…');
    try {
      state.ai.pipeline = await deps.loadAiPipeline();
      state.ai.unavailable = false;
      return state.ai.pipeline;
    } catch (err) {
      console.warn('AI depth pipeline failed:', err?.message || err);
      aiUnavailable();
      return null;
    } finally {
      state.ai.loading = false;
      chip(false);
    }
  }

  // The model cannot be had here: say so once, switch AI depth off and keep the page's own map.
  function aiUnavailable() {
    state.ai.unavailable = true;
    if (!settings.aiDepth) return;
    settings.aiDepth = false;
    toast('AI 立体增强不可用: 深度模型无法加载');
    doc.dispatchEvent(new CustomEvent('quillbeat:ai-depth', { detail: { on: false, reason: 'unavailable' } }));
  }

  const currentKey = () => (state.coverCanvas
    ? analysisCacheKey(state.source?.key || '', state.coverCanvas.width, state.coverCanvas.height) : '');

  function tryAiDepth(serial, opts, force, key) {
    if (!settings.aiDepth) return;
    const t = now();
    if (state.ai.loading || t < state.ai.retryAt) return;
    if (!force && (t - state.ai.lastRunAt < 18000 || doc.visibilityState === 'hidden')) return;
    state.ai.lastRunAt = t;
    const still = () => settings.aiDepth && serial === state.serial && tokenOk(opts.trackToken);
    schedule(async () => {
      if (!still()) return;
      const run = await pipeline();
      if (!run || !still()) return;
      const entry = key ? state.cache.get(key) : null;
      const base = entry?.map || state.analysisMap;
      if (!base || !state.coverCanvas) return;
      try {
        chip(true, '后台增强封面深度…');
        const small = makeCanvas(160, 160);
        small.getContext('2d').drawImage(state.coverCanvas, 0, 0, 160, 160);
        const depthCanvas = await run(small.toDataURL('image/jpeg', 0.82));
        if (!still()) return;
        const work = makeCanvas(ANALYSIS_SIZE, ANALYSIS_SIZE);
        const ctx = work.getContext('2d', { willReadFrequently: true });
        ctx.drawImage(depthCanvas, 0, 0, ANALYSIS_SIZE, ANALYSIS_SIZE);
        const depth = ctx.getImageData(0, 0, ANALYSIS_SIZE, ANALYSIS_SIZE).data;
        // The model's depth goes into a copy: the page's own map stays for when AI depth is off.
        const merged = new Uint8Array(base);
        mergeAiDepth(merged, depth, ANALYSIS_SIZE);
        if (entry) entry.aiMap = merged;
        installAnalysis(merged, key);
        easeDepth(1, 1, 360);
        state.ai.runs += 1;
        toast('AI 深度已后台增强');
      } catch (err) {
        console.warn('AI depth estimation failed:', err?.message || err);
        state.ai.retryAt = now() + 120000;
      } finally {
        chip(false);
      }
    }, force ? 240 : 1800, force ? 1200 : 3000);
  }

  // The setting changed (the panel's switch, an archive): on forces a run on the current cover,
  // off puts the page's own map back.
  function aiDepthChanged() {
    const key = currentKey();
    if (settings.aiDepth) {
      state.ai.retryAt = 0;
      if (state.coverCanvas && state.analysisMap) tryAiDepth(state.serial, {}, true, key);
      return;
    }
    const entry = key ? state.cache.get(key) : null;
    if (entry && state.analysisMap !== entry.map) {
      installAnalysis(entry.map, key);
      easeDepth(1, 0.55, 260);
    }
  }

  // ---- track covers
  function customCovers() {
    try {
      const m = JSON.parse(storage.getItem(CUSTOM_COVERS_KEY) || '{}');
      return m && typeof m === 'object' && !Array.isArray(m) ? m : {};
    } catch { return {}; }
  }

  function customCoverOf(track) {
    if (!track) return '';
    if (typeof track.customCover === 'string' && /^data:image\//.test(track.customCover)) return track.customCover;
    const key = coverKey(track);
    const v = key ? customCovers()[key] : '';
    return typeof v === 'string' && /^data:image\//.test(v) ? v : '';
  }

  function loadTrackCover(track, opts = {}) {
    if (!track) { clearCover(); return Promise.resolve(false); }
    const particleImage = deps.backgroundParticleImage?.(track) || '';
    const own = customCoverOf(track) || (track.cover ? sizedCoverUrl(String(track.cover), 400) : '');
    const o = { ...opts, track };
    if (particleImage) {
      const key = `background-image|${particleImage.slice(0, 180)}`;
      const done = /^data:/.test(particleImage) ? loadCoverFromData(particleImage, key, { ...o, keepTrackUi: true })
        : loadCoverFromUrl(particleImage, key, { ...o, keepTrackUi: true });
      const thumb = doc.getElementById('thumb-cover');
      if (thumb && own) thumb.setAttribute('src', /^data:/.test(own) ? own : proxiedCoverUrl(own) || own);
      return done;
    }
    const key = coverKey(track);
    if (!own) { clearCover(); return Promise.resolve(false); }
    if (/^data:image\//.test(own)) return loadCoverFromData(own, key, o);
    return loadCoverFromUrl(own, key, o);
  }

  function refreshTrackCover(reason = 'refresh') {
    const track = deps.currentTrack?.();
    const opts = { trackToken: deps.trackToken?.(), deferHeavy: true, delay: 280, timeout: 1200, reason };
    if (!track) {
      const img = deps.backgroundParticleImage?.(null) || '';
      if (img) return loadCoverFromData(img, `background-image|${img.slice(0, 180)}`, { ...opts, keepTrackUi: true });
      clearCover();
      return Promise.resolve(false);
    }
    return loadTrackCover(track, opts);
  }

  stage.onResolution?.(() => {
    win.clearTimeout(state.reloadTimer);
    state.reloadTimer = win.setTimeout(() => {
      const src = state.source;
      if (!src) return;
      if (src.kind === 'data') loadCoverFromData(src.src, src.key, { afterResolution: true });
      else loadCoverFromUrl(src.src, src.key, { afterResolution: true });
    }, 260);
  });

  // ---- custom covers and the crop dialog
  function ensureCropDialog() {
    let modal = doc.getElementById('cover-crop-modal');
    if (modal) return modal;
    modal = doc.createElement('div');
    modal.id = 'cover-crop-modal';
    modal.className = 'modal-mask';
    const card = doc.createElement('div');
    card.className = 'cover-crop-card';
    const title = doc.createElement('div');
    title.textContent = '裁剪封面';
    const stageEl = doc.createElement('div');
    stageEl.id = 'cover-crop-stage';
    const img = doc.createElement('img');
    img.id = 'cover-crop-img';
    img.alt = '';
    stageEl.appendChild(img);
    const zoom = doc.createElement('input');
    zoom.id = 'cover-crop-zoom';
    Object.assign(zoom, { type: 'range', min: '1', max: '3.2', step: '0.01', value: '1' });
    const preview = doc.createElement('canvas');
    preview.id = 'cover-crop-preview';
    preview.width = 144;
    preview.height = 144;
    const row = doc.createElement('div');
    const cancel = doc.createElement('button');
    cancel.type = 'button';
    cancel.textContent = '取消';
    cancel.dataset.role = 'cancel';
    cancel.addEventListener('click', () => cropCancel());
    const apply = doc.createElement('button');
    apply.type = 'button';
    apply.textContent = '应用';
    apply.dataset.role = 'apply';
    apply.addEventListener('click', () => cropApply());
    row.append(cancel, apply);
    card.append(title, stageEl, zoom, preview, row);
    modal.appendChild(card);
    doc.body.appendChild(modal);
    return modal;
  }

  function openCropDialog(image) {
    return new Promise((resolve) => {
      const modal = ensureCropDialog();
      const stageEl = doc.getElementById('cover-crop-stage');
      const img = doc.getElementById('cover-crop-img');
      const zoomEl = doc.getElementById('cover-crop-zoom');
      const preview = doc.getElementById('cover-crop-preview');
      const w = image.naturalWidth || image.width, h = image.naturalHeight || image.height;
      const view = { zoom: 1, ox: 0, oy: 0, geo: null };
      const ac = new AbortController();
      const signal = ac.signal;
      img.src = image.src;
      zoomEl.min = '1';
      zoomEl.max = '3.2';
      zoomEl.value = '1';
      modal.classList.add('open', 'show');
      const redraw = () => {
        view.geo = cropGeometry(w, h, stageEl.getBoundingClientRect().width, view.zoom, view.ox, view.oy);
        view.ox = view.geo.offsetX; view.oy = view.geo.offsetY;
        const g = view.geo;
        img.style.width = `${w * g.scale}px`;
        img.style.height = `${h * g.scale}px`;
        img.style.transform = `translate(calc(-50% + ${g.offsetX}px), calc(-50% + ${g.offsetY}px))`;
        const pctx = preview.getContext('2d');
        pctx.clearRect(0, 0, preview.width, preview.height);
        pctx.drawImage(image, g.sx, g.sy, g.side, g.side, 0, 0, preview.width, preview.height);
      };
      let dragFrom = null;
      stageEl.addEventListener('pointerdown', (e) => {
        dragFrom = { x: e.clientX, y: e.clientY, ox: view.ox, oy: view.oy };
        stageEl.classList.add('dragging');
        try { stageEl.setPointerCapture(e.pointerId); } catch { /* ignore */ }
      }, { signal });
      stageEl.addEventListener('pointermove', (e) => {
        if (!dragFrom) return;
        view.ox = dragFrom.ox + e.clientX - dragFrom.x;
        view.oy = dragFrom.oy + e.clientY - dragFrom.y;
        redraw();
      }, { signal });
      const up = () => { dragFrom = null; stageEl.classList.remove('dragging'); };
      stageEl.addEventListener('pointerup', up, { signal });
      stageEl.addEventListener('pointercancel', up, { signal });
      stageEl.addEventListener('wheel', (e) => {
        e.preventDefault();
        view.zoom = Math.min(3.2, Math.max(1, view.zoom + (e.deltaY < 0 ? 0.1 : -0.1)));
        zoomEl.value = String(view.zoom);
        redraw();
      }, { signal, passive: false });
      zoomEl.addEventListener('input', () => { view.zoom = Number(zoomEl.value) || 1; redraw(); }, { signal });
      const close = (result) => {
        ac.abort();
        state.crop = null;
        modal.classList.remove('open', 'show');
        img.removeAttribute('src');
        resolve(result);
      };
      state.crop = {
        cancel: () => close(null),
        apply: () => {
          const g = view.geo;
          const out = makeCanvas(512, 512);
          out.getContext('2d').drawImage(image, g.sx, g.sy, g.side, g.side, 0, 0, 512, 512);
          close(out);
        },
      };
      redraw();
    });
  }

  // The dialog's buttons (own ones, or the page's "closeCoverCropModal" / "commitCoverCrop" actions).
  function cropCancel() { state.crop?.cancel(); }
  function cropApply() { state.crop?.apply(); }

  function readFileAsDataUrl(file) {
    return new Promise((resolve, reject) => {
      const r = new win.FileReader();
      r.onload = () => resolve(String(r.result));
      r.onerror = () => reject(r.error || new Error('read failed'));
      r.readAsDataURL(file);
    });
  }

  async function setCustomCoverFromFile(file) {
    if (!file) return;
    const dataUrl = await readFileAsDataUrl(file);
    const image = await loadImage(dataUrl);
    const w = image.naturalWidth, h = image.naturalHeight;
    let canvas;
    if (isSquareImage(w, h)) {
      canvas = makeCanvas(512, 512);
      canvas.getContext('2d').drawImage(image, 0, 0, 512, 512);
    } else {
      canvas = await openCropDialog(image);
      if (!canvas) return;
    }
    saveCustomCover(canvas);
  }

  function saveCustomCover(canvas) {
    let data = canvas.toDataURL('image/webp', 0.88);
    if (!/^data:image\/webp/.test(data)) data = canvas.toDataURL('image/jpeg', 0.88);
    const track = deps.currentTrack?.();
    if (!track) {
      applyCoverCanvas(canvas, data, {});
      toast('已应用临时封面');
      return;
    }
    track.customCover = data;
    const key = coverKey(track);
    if (!key) {
      refreshTrackCover('custom-cover');
      toast('封面已应用');
      return;
    }
    for (const t of deps.queue?.() || []) if (coverKey(t) === key) t.customCover = data;
    try {
      const map = customCovers();
      map[key] = data;
      storage.setItem(CUSTOM_COVERS_KEY, JSON.stringify(map));
      toast('封面已保存');
    } catch (err) {
      console.warn('custom cover save failed:', err?.message || err);
      toast('封面已应用，存储空间不足');
    }
    refreshTrackCover('custom-cover');
    deps.onQueueChanged?.();
    syncClearButton();
  }

  function clearCustomCover() {
    const track = deps.currentTrack?.();
    if (!track) { toast('先播放或选择一首歌'); return; }
    const key = coverKey(track);
    if (!customCoverOf(track)) { toast('当前没有自定义封面'); return; }
    delete track.customCover;
    for (const t of deps.queue?.() || []) if (key && coverKey(t) === key) delete t.customCover;
    try {
      const map = customCovers();
      delete map[key];
      storage.setItem(CUSTOM_COVERS_KEY, JSON.stringify(map));
    } catch { /* kept in memory */ }
    win.setTimeout(() => refreshTrackCover('custom-cover-clear'), 260);
    toast('已恢复默认封面');
    deps.onQueueChanged?.();
    syncClearButton();
  }

  function syncClearButton() {
    const has = !!customCoverOf(deps.currentTrack?.());
    const btn = doc.getElementById('clear-cover-btn');
    if (btn) {
      btn.classList.toggle('has-cover', has);
      btn.title = has ? '取消自定义封面' : '当前没有自定义封面';
    }
    doc.getElementById('search-area')?.classList.toggle('has-cover-action', has);
  }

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
    loadTrackCover, refreshTrackCover, applyCoverCanvas, clearCover, aiDepthChanged, setCustomCoverFromFile,
    clearCustomCover, cropCancel, cropApply, showTrackInfo, setVisualTint, setVisualTintAuto, resetVisualTint, syncTint, syncClearButton, openCropDialog,
    customCoverOf,
    // The current cover's address as the page may load it (through the image proxy).
    sourceAddress: () => (state.source?.src ? proxiedCoverUrl(String(state.source.src)) || '' : ''),
    get palette() { return state.palette; },
    get coverCanvas() { return state.coverCanvas; },
    get analysisMap() { return state.analysisMap; },
    snapshot: () => ({ serial: state.serial, source: state.source ? { kind: state.source.kind, key: state.source.key,
      src: state.source.src.slice(0, 200) } : null, hasCover: u.uHasCover.value, cacheSize: state.cache.size,
      palette: { ...state.palette },
      ai: { loading: state.ai.loading, loaded: Boolean(state.ai.pipeline), unavailable: state.ai.unavailable, runs: state.ai.runs,
        showing: Boolean(state.analysisMap) && state.cache.get(state.analysisKey)?.aiMap === state.analysisMap } }),
  };
}

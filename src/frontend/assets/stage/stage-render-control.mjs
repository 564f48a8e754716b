// The stage's render size and background policy: the pixel ratio for the window and the quality setting, deep
// sleep while hidden, cache trims, and the interaction boost that asks for fast frames.
import { computeRenderSize, renderSizeChanged, renderLoadClass, isDeepSleep, isHiddenNoKeep, cacheTrimDue,
  createInteractionBoost, trimOldest, TRIM_LIMITS } from './render-policy.mjs';
import { normalizeBackgroundPolicy } from './visual-settings.mjs';

/**
 * deps: {window, document, renderer, camera, uniforms, settings, signals (the stage's), limiter, now(), toast(),
 *        save(), signal (ends the listeners), restartLoop(), onWake() (deep sleep just ended)}
 */
export function createRenderControl(deps) {
  const { window: win, document: doc, renderer, camera, uniforms: u, settings, signals, limiter, now, toast, save } = deps;
  const boost = createInteractionBoost();
  const state = {
    renderSize: null,
    deepSleep: false,
    startedAt: now(),
    lastTrimAt: undefined,
    trimArgs: { now: 0, startedAt: 0, lastTrimAt: undefined, deepSleep: false, policy: 'auto' },
    runtime: { trims: 0, trimReason: '', lastTrimAt: 0, heapSampleAt: 0, heapMB: 0,
      cacheCounts: { playlistCovers: 0, coverMaps: 0, beatMaps: 0, djBeatMaps: 0 } },
    burstTimers: [],
  };

  function policy() { return normalizeBackgroundPolicy(settings.performanceBackground, settings.liveBackgroundKeep === true); }
  function hidden() { return doc.visibilityState === 'hidden' || doc.hidden === true; }
  function computeDeepSleep() { return isDeepSleep({ policy: policy(), hidden: hidden() }); }

  function applyRenderSize() {
    const deep = computeDeepSleep();
    const next = computeRenderSize({ width: win.innerWidth, height: win.innerHeight,
      devicePixelRatio: win.devicePixelRatio || 1, quality: settings.performanceQuality, deepSleep: deep });
    if (renderSizeChanged(state.renderSize, next)) {
      renderer.setPixelRatio(next.ratio);
      renderer.setSize(next.width, next.height, false);
      if (next.mode === 'sleep') {
        renderer.renderLists.dispose();
        win.setTimeout(() => trimCaches('deep-background', true), 900);
      }
      state.renderSize = next;
    }
    u.uPixel.value = next.ratio;
    return next;
  }

  function updateCameraAspect() {
    camera.aspect = Math.max(1, win.innerWidth) / Math.max(1, win.innerHeight);
    camera.updateProjectionMatrix();
    applyRenderSize();
  }

  function resizeBurst() {
    updateCameraAspect();
    for (const t of state.burstTimers) win.clearTimeout(t);
    state.burstTimers = [48, 140, 320].map((ms) => win.setTimeout(updateCameraAspect, ms));
  }

  function boostInteraction(reason = 'interaction', ms = 450) {
    boost.boost(now(), reason, ms);
    limiter.renderNext();
  }

  function trimCaches(reason, deep) {
    try {
      state.runtime.trims += 1;
      state.runtime.trimReason = reason;
      state.runtime.lastTrimAt = now();
      signals.emit('trim', deep, reason);
      if (deep) renderer.renderLists.dispose();
    } catch { /* trims never break the frame */ }
  }

  // The frame's check: trims the caches when one is due (the first minutes, then now and then, or in deep sleep).
  function trimWhenDue(t0) {
    try {
      const a = state.trimArgs;
      a.now = t0; a.startedAt = state.startedAt; a.lastTrimAt = state.lastTrimAt; a.deepSleep = state.deepSleep;
      a.policy = settings.performanceBackground;
      const due = cacheTrimDue(a);
      if (due) { state.lastTrimAt = t0; trimCaches(due, state.deepSleep); }
    } catch { /* statistics never break the frame */ }
  }

  // One of the trimmed caches (TRIM_LIMITS names it): `getMap()` gives its Map (oldest first), or null;
  // `isProtected(key, value)` spares an entry (still loading, or in use by the current track or the shelf).
  function registerCache(name, getMap, isProtected = () => false) {
    const limits = TRIM_LIMITS[name];
    if (!limits) throw new Error(`unknown cache: ${name}`);
    signals.on('trim', (deep) => {
      const map = getMap();
      if (map) trimOldest(map, deep ? limits.deep : limits.active, isProtected);
    });
    signals.on('cacheCounts', (counts) => { counts[name] = getMap()?.size ?? 0; });
  }

  function setBackgroundPolicy(value, silent = false) {
    const p = normalizeBackgroundPolicy(value, false);
    settings.performanceBackground = p;
    settings.liveBackgroundKeep = p === 'keep';
    save();
    if (!silent) toast(p === 'keep' ? '后台策略: 保持运行' : (p === 'release' ? '后台策略: 停止并释放' : '后台策略: 自动优化'));
    if (p === 'release' && hidden()) trimCaches('performance-release', true);
    onVisibility();
  }

  // Deep sleep follows the policy and the page's visibility; the body class shows it.
  function refreshSleep() {
    state.deepSleep = computeDeepSleep();
    doc.body.classList.toggle('render-deep-sleep', state.deepSleep);
    applyRenderSize();
  }

  function onVisibility() {
    const was = state.deepSleep;
    refreshSleep();
    deps.restartLoop();
    if (was && !state.deepSleep) {
      resizeBurst();
      deps.onWake();
      boostInteraction('restore', 1100);
    }
  }

  const signal = deps.signal;
  doc.addEventListener('visibilitychange', onVisibility, { signal });
  win.addEventListener('focus', onVisibility, { signal });
  win.addEventListener('resize', resizeBurst, { signal });

  return {
    state, boost, hidden, applyRenderSize, resizeBurst, boostInteraction, trimWhenDue, registerCache,
    setBackgroundPolicy, refreshSleep,
    isInteracting: () => boost.isInteracting(now()),
    isDeepSleep: () => state.deepSleep,
    isHiddenNoKeep: () => isHiddenNoKeep({ policy: policy(), hidden: hidden() }),
    renderLoadClass: () => {
      const s = state.renderSize || applyRenderSize();
      return renderLoadClass(win.innerWidth * win.innerHeight, s.width * s.height * s.ratio * s.ratio);
    },
  };
}

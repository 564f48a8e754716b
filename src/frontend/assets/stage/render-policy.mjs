// Render budget, frame limiter and background policy. DOM-free: times and sizes come in as numbers.

export const MAX_FPS = 60;
export const LONG_FRAME_STEP = 0.034;

export const PIXEL_TIERS = Object.freeze({
  eco: Object.freeze({ label: '低', cap: 0.85, floor: 0.5, budget: 1800000 }),
  balanced: Object.freeze({ label: '中', cap: 1.0, floor: 0.58, budget: 2800000 }),
  high: Object.freeze({ label: '高', cap: 1.2, floor: 0.68, budget: 4200000 }),
  ultra: Object.freeze({ label: '超高', cap: 1.4, floor: 0.75, budget: 5800000 }),
});

export function tierOf(quality) { return PIXEL_TIERS[quality] || PIXEL_TIERS.high; }

// The size and pixel ratio the renderer should have.
export function computeRenderSize({ width, height, devicePixelRatio = 1, quality = 'high', deepSleep = false }) {
  const dpr = Number(devicePixelRatio) > 0 ? Number(devicePixelRatio) : 1;
  if (deepSleep) return { mode: 'sleep', width: 4, height: 4, ratio: Math.min(dpr, 0.3) };
  const w = Math.max(1, Math.floor(width) || 1);
  const h = Math.max(1, Math.floor(height) || 1);
  const tier = tierOf(quality);
  const ratio = Math.max(tier.floor, Math.min(dpr, tier.cap, Math.sqrt(tier.budget / (w * h))));
  return { mode: 'active', width: w, height: h, ratio };
}

export function renderSizeChanged(prev, next) {
  return !prev || prev.mode !== next.mode || prev.width !== next.width || prev.height !== next.height
    || Math.abs(prev.ratio - next.ratio) > 0.001;
}

export function renderLoadClass(windowPixels, renderPixels) {
  if (windowPixels >= 7200000 || renderPixels >= 5000000) return 2;
  if (windowPixels >= 3200000 || renderPixels >= 3600000) return 1;
  return 0;
}

// Frame limiter and the statistics of __quillbeatPerf. `tick` never allocates.
export function createFrameLimiter() {
  const stats = { mode: `${MAX_FPS}fps`, fps: 0, frames: 0, skipped: 0, longFrames: 0, lastRenderAt: 0, lastSampleAt: 0 };
  const state = { last: -1, forceNext: false, sampleFrames: 0, sampleStart: -1, dt: 0 };
  return {
    stats,
    state,
    // True when the frame at `now` (ms) should render; the step in seconds is then in state.dt.
    tick(now, targetFps = MAX_FPS) {
      const interval = 1000 / targetFps;
      stats.mode = `${targetFps}fps`;
      const elapsed = state.last < 0 ? 0 : now - state.last;
      if (state.last >= 0 && !state.forceNext && elapsed < interval - 0.5) {
        stats.skipped += 1;
        return false;
      }
      state.forceNext = false;
      if (state.last < 0 || elapsed > 4 * interval) state.last = now;
      else state.last += interval * Math.max(1, Math.floor((elapsed + 0.5) / interval));
      if (state.last > now) state.last = now;
      state.dt = Math.min(elapsed / 1000, 0.05);
      stats.frames += 1;
      stats.lastRenderAt = now;
      if (state.dt > LONG_FRAME_STEP) stats.longFrames += 1;
      if (state.sampleStart < 0) { state.sampleStart = now; state.sampleFrames = 0; }
      state.sampleFrames += 1;
      if (now - state.sampleStart >= 1000) {
        stats.fps = Math.round((state.sampleFrames * 1000 / (now - state.sampleStart)) * 10) / 10;
        stats.lastSampleAt = now;
        state.sampleStart = now;
        state.sampleFrames = 0;
      }
      return true;
    },
    renderNext() { state.forceNext = true; },
  };
}

export function isDeepSleep({ policy, hidden, minimized = false }) {
  if (policy === 'keep') return false;
  return !!(hidden || minimized);
}

export function isHiddenNoKeep({ policy, hidden }) { return !!hidden && policy !== 'keep'; }

export const TRIM_LIMITS = Object.freeze({
  playlistCovers: Object.freeze({ active: 180, deep: 72 }),
  coverMaps: Object.freeze({ active: 10, deep: 4 }),
  beatMaps: Object.freeze({ active: 36, deep: 12 }),
  djBeatMaps: Object.freeze({ active: 12, deep: 4 }),
});

// The trim reason due at `now` (ms), or '' when no trim is due.
export function cacheTrimDue({ now, startedAt, lastTrimAt, deepSleep, policy }) {
  const since = now - (lastTrimAt ?? -Infinity);
  if (deepSleep) {
    if (policy === 'release') return since >= 3600 ? 'release-frame' : '';
    return since >= 7000 ? 'deep-frame' : '';
  }
  if (now - startedAt < 30000) return '';
  return since >= 45000 ? 'active-frame' : '';
}

// Drops the oldest entries of a Map (insertion or use order) beyond `limit`, sparing protected ones.
export function trimOldest(map, limit, isProtected = () => false) {
  let excess = map.size - limit;
  if (excess <= 0) return 0;
  let dropped = 0;
  for (const [key, value] of map) {
    if (excess <= 0) break;
    if (isProtected(key, value)) continue;
    map.delete(key);
    excess -= 1;
    dropped += 1;
  }
  return dropped;
}

export function createInteractionBoost() {
  return {
    deadline: 0,
    reason: 'interaction',
    boost(now, reason = 'interaction', ms = 450) {
      this.deadline = Math.max(this.deadline, now + ms);
      this.reason = reason;
    },
    isInteracting(now) { return now < this.deadline; },
  };
}

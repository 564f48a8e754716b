// Page-wide performance record read by benchmarks and the web inspector. The stage adds its
// render figures through `registerPerfSource`.

const HEAP_SAMPLE_MS = 12000;
const sources = [];
let heapSample = { at: -Infinity, usedJSHeapSize: null };

// `window.__quillbeatPerf`: the frame statistics (mode, fps, frames, skipped, longFrames,
// lastRenderAt, lastSampleAt) kept current by the stage's one loop, plus draw calls and pixel ratio.
export const perfCounters = {
  mode: 'none',
  fps: 0,
  frames: 0,
  skipped: 0,
  longFrames: 0,
  lastRenderAt: 0,
  lastSampleAt: 0,
  drawCalls: 0,
  renderPixelRatio: 1,
  targetFps: 60,
  deepSleep: false,
};

export function registerPerfSource(fn) {
  sources.push(fn);
}

export function perfSnapshot(now = performance.now()) {
  if (now - heapSample.at >= HEAP_SAMPLE_MS) {
    heapSample = { at: now, usedJSHeapSize: performance.memory?.usedJSHeapSize ?? null };
  }
  const snapshot = {
    ...perfCounters,
    viewport: { width: globalThis.innerWidth || 0, height: globalThis.innerHeight || 0 },
    heapUsed: heapSample.usedJSHeapSize,
  };
  for (const source of sources) {
    try {
      Object.assign(snapshot, source());
    } catch (error) {
      console.warn('[QuillbeatPerf] snapshot source failed', error);
    }
  }
  return snapshot;
}

export function installPerfGlobals(win = window) {
  win.__quillbeatPerf = perfCounters;
  win.__quillbeatPerfSnapshot = () => perfSnapshot();
}

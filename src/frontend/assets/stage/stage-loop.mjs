// The stage's renderer and its one animation loop: animation frames while the page shows, a 1 s timer in deep
// sleep (or without animation frames). The frame's work itself comes in as `frameAt`.

/** The WebGL renderer on a transparent canvas appended to `container`; throws when WebGL cannot be had. */
export function createStageRenderer(THREE, container) {
  const renderer = new THREE.WebGLRenderer({ antialias: false, alpha: true, powerPreference: 'low-power' });
  if (!renderer.getContext()) throw new Error('no WebGL context');
  renderer.setClearColor(0x000000, 0);
  const canvas = renderer.domElement;
  canvas.style.background = 'transparent';
  canvas.style.display = 'block';
  canvas.style.width = '100%';
  canvas.style.height = '100%';
  canvas.tabIndex = 0;
  container.appendChild(canvas);
  return { renderer, canvas };
}

/**
 * deps: {window, now(), frameAt(t0) (one frame's work), isDeepSleep()}
 */
export function createStageLoop(deps) {
  const { window: win, now, frameAt, isDeepSleep } = deps;
  const state = { handle: 0, kind: '', running: false, disposed: false };

  // `stamp`: the animation-frame time when the browser gives one.
  function stageFrame(stamp) {
    state.handle = 0;
    if (state.disposed) return;
    scheduleNext();
    frameAt(state.kind === 'raf' && typeof stamp === 'number' ? stamp : now());
  }

  function scheduleNext() {
    if (state.handle || state.disposed || !state.running) return;
    if (isDeepSleep()) {
      state.kind = 'timer';
      state.handle = win.setTimeout(stageFrame, 1000);
    } else if (win.requestAnimationFrame) {
      state.kind = 'raf';
      state.handle = win.requestAnimationFrame(stageFrame);
    } else {
      state.kind = 'timer';
      state.handle = win.setTimeout(stageFrame, 16);
    }
  }

  function cancel() {
    if (state.kind === 'raf') win.cancelAnimationFrame(state.handle); else win.clearTimeout(state.handle);
    state.handle = 0;
  }

  // A new cadence (deep sleep began or ended): the pending frame is dropped and the next one asked anew.
  function restart() {
    if (!state.running) return;
    if (state.handle) cancel();
    scheduleNext();
  }

  function start() {
    state.running = true;
    scheduleNext();
  }

  function dispose() {
    state.disposed = true;
    cancel();
  }

  return { start, restart, dispose, get running() { return state.running; } };
}

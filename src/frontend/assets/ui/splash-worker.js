// The splash's drawing off the page's thread: the page hands its canvas over (OffscreenCanvas)
// and this worker draws every frame, so the boot behind the splash never waits for the light.
//   page → worker: {type: 'start', canvas, mode, width, height, dpr, startedAt (epoch ms)}
//                  {type: 'resize', width, height, dpr}   {type: 'stop'}
//   worker → page: {type: 'state', snapshot, firstFrame?}  {type: 'warn', text}
//                  {type: 'fresh-canvas'} (WebGL failed on this canvas: 2D needs another one)

import { SOFTWARE_SPLASH_FRAME_MS } from './splash-scene.js';
import { createSplashRenderer } from './splash-draw.js';

let renderer = null;
let startedAt = 0;
let running = false;
let lastDrawAt = -Infinity;
let reported = 0;

const now = () => performance.timeOrigin + performance.now();
const nextFrame = (fn) => (typeof self.requestAnimationFrame === 'function' ? self.requestAnimationFrame(fn) : setTimeout(fn, 16));

function report(extra = {}) {
  self.postMessage({ type: 'state', snapshot: renderer.snapshot(), ...extra });
}

function frame() {
  if (!running) return;
  const at = now();
  if (!(renderer.software && at - lastDrawAt < SOFTWARE_SPLASH_FRAME_MS - 2)) {
    lastDrawAt = at;
    const drawn = renderer.draw((at - startedAt) / 1000);
    if (renderer.needsFreshCanvas) {
      running = false;
      self.postMessage({ type: 'fresh-canvas' });
      return;
    }
    if (drawn) {
      const { frames } = renderer.snapshot();
      // The page's test view and its first-frame mark read these; later counts matter less.
      if (frames <= 12 || frames - reported >= 30) {
        reported = frames;
        report(frames === 1 ? { firstFrame: true } : {});
      }
    }
  }
  nextFrame(frame);
}

self.onmessage = ({ data }) => {
  if (data.type === 'start') {
    startedAt = data.startedAt;
    renderer = createSplashRenderer(data.canvas, { mode: data.mode, warn: (text) => self.postMessage({ type: 'warn', text }) });
    data.canvas.addEventListener?.('webglcontextlost', (event) => {
      event.preventDefault();
      renderer.contextLost();
    });
    if (renderer.needsFreshCanvas) {
      self.postMessage({ type: 'fresh-canvas' });
      return;
    }
    renderer.resize(data.width, data.height, data.dpr);
    report();
    if (renderer.mode === 'none') return;
    running = true;
    nextFrame(frame);
  } else if (data.type === 'resize' && renderer) {
    renderer.resize(data.width, data.height, data.dpr);
    report();
  } else if (data.type === 'stop') {
    running = false;
  }
};

// The splash: a full-screen launch layer drawn with WebGL (2D fallback, then CSS alone) that
// the user enters with a click, Enter or Space. Started by the first boot phase. The drawing
// (ui/splash-draw.js) runs in a worker on the canvas handed over as an OffscreenCanvas, so the
// boot behind the splash and the user's key never wait for it; without workers that can draw,
// it runs on the page.

import { onBootPhase } from '../core/boot-phases.js';
import { registerTestSnapshot } from '../core/test-view.js';
import {
  INTRO_LOWPASS_HZ, INTRO_MASTER, INTRO_NOISE, INTRO_SUB, INTRO_TONES, SOFTWARE_SPLASH_FRAME_MS, SPLASH_EXIT_MS,
  SPLASH_READY_MS, SPLASH_REVEAL_MS,
} from './splash-scene.js';

const revealHooks = [];
const revealedHooks = [];
const warmUps = [];
// What already happened, for hooks of areas that load later (the stage loads on entering).
const happened = { reveal: false, revealed: false };

/**
 * Called when the user enters, with the reveal duration (the stage's particle reveal). An area
 * that registers after the user entered is called at once.
 */
export function onSplashReveal(fn) {
  revealHooks.push(fn);
  if (happened.reveal) runHooks([fn], SPLASH_REVEAL_MS, '[Splash] Particle reveal failed.');
}
/** Called in the frames after the splash is gone (cover load, guides); at once when it is gone. */
export function onHomeRevealed(fn) {
  revealedHooks.push(fn);
  if (happened.revealed) runHooks([fn], undefined, '[Splash] Reveal step failed.');
}
/** Optional warm-up after the splash is bound ("wallpaper prewarm", "weather prewarm"). */
export function addSplashWarmUp(name, fn) {
  warmUps.push({ name, fn });
}

let audioContextProvider = null;
/** The player hands over its audio context so the chime and the music share one. */
export function setSplashAudioContextProvider(fn) {
  audioContextProvider = fn;
}

const state = {
  mode: 'none',
  phase: 'idle',
  startedAt: 0,
  frames: 0,
  particles: null,
  introPlayed: false,
  introArmed: false,
  introRequested: false,
  software: false,
  lastDrawAt: -Infinity,
  bound: false,
  timeline: null,
};

let splash = null;
let canvas = null;
let renderer = null;
let worker = null;
let readyTimer = null;

function mark(phase) {
  state.timeline?.mark(phase);
}

function applySnapshot(snapshot) {
  Object.assign(state, {
    mode: snapshot.mode, software: snapshot.software, frames: snapshot.frames, particles: snapshot.particles,
  });
}

function firstFrameDrawn() {
  performance.mark?.('quillbeat:splash-first-frame');
}

// A canvas whose WebGL set-up failed (or that went to a worker) is unusable for 2D on the page:
// a fresh one takes its place.
function freshCanvas() {
  const replacement = canvas.cloneNode(false);
  canvas.replaceWith(replacement);
  canvas = replacement;
}

function layerSize() {
  const size = { width: Math.max(1, window.innerWidth), height: Math.max(1, window.innerHeight), dpr: window.devicePixelRatio || 1 };
  canvas.style.width = `${size.width}px`;
  canvas.style.height = `${size.height}px`;
  return size;
}

function stopWorker() {
  if (!worker) return;
  worker.postMessage({ type: 'stop' });
  worker.terminate();
  worker = null;
}

function startWorker(mode, size) {
  if (typeof Worker !== 'function' || typeof canvas.transferControlToOffscreen !== 'function') return false;
  let offscreen = null;
  try {
    worker = new Worker(new URL('./splash-worker.js', import.meta.url), { type: 'module' });
    offscreen = canvas.transferControlToOffscreen();
  } catch {
    worker?.terminate();
    worker = null;
    if (offscreen) freshCanvas();
    return false;
  }
  state.mode = mode;
  worker.onmessage = ({ data }) => {
    if (data.type === 'state') {
      applySnapshot(data.snapshot);
      if (data.firstFrame) firstFrameDrawn();
    } else if (data.type === 'warn') {
      console.warn(data.text);
    } else if (data.type === 'fresh-canvas') {
      stopWorker();
      freshCanvas();
      startDrawing('2d');
    }
  };
  // A worker that cannot run here (no module workers): the page draws instead.
  worker.onerror = (event) => {
    event.preventDefault?.();
    stopWorker();
    freshCanvas();
    startOnPage(mode, layerSize());
  };
  worker.postMessage({ type: 'start', canvas: offscreen, mode, ...size, startedAt: performance.timeOrigin + state.startedAt }, [offscreen]);
  return true;
}

// The page draws only where no worker can; its drawing code loads then.
function startOnPage(mode, size) {
  import('./splash-draw.js').then(({ createSplashRenderer }) => {
    if (state.phase !== 'active' && state.phase !== 'ready') return;
    drawOnPage(createSplashRenderer, mode, size);
  }).catch(() => {
    console.warn('[Splash] Canvas initialization failed; continuing with CSS animation.');
    state.mode = 'none';
  });
}

function drawOnPage(createSplashRenderer, mode, size) {
  renderer = createSplashRenderer(canvas, { mode, warn: (text) => console.warn(text) });
  if (renderer.needsFreshCanvas) {
    freshCanvas();
    renderer = createSplashRenderer(canvas, { mode: '2d', warn: (text) => console.warn(text) });
  }
  renderer.resize(size.width, size.height, size.dpr);
  applySnapshot(renderer.snapshot());
  canvas.addEventListener('webglcontextlost', (event) => {
    event.preventDefault();
    renderer?.contextLost();
  });
  if (renderer.mode !== 'none') requestAnimationFrame(frame);
}

function startDrawing(mode = 'webgl') {
  if (!canvas) {
    state.mode = 'none';
    return;
  }
  const size = layerSize();
  if (!startWorker(mode, size)) startOnPage(mode, size);
}

function resize() {
  if (!canvas || state.phase === 'hidden') return;
  const size = layerSize();
  if (worker) {
    worker.postMessage({ type: 'resize', ...size });
  } else if (renderer) {
    renderer.resize(size.width, size.height, size.dpr);
    applySnapshot(renderer.snapshot());
  }
}

// The page's own frame loop, when no worker draws.
function frame(timestamp) {
  if (!document.body.classList.contains('splash-active') || !renderer) return;
  if (renderer.software && timestamp - state.lastDrawAt < SOFTWARE_SPLASH_FRAME_MS - 2) {
    requestAnimationFrame(frame);
    return;
  }
  state.lastDrawAt = timestamp;
  const drawn = renderer.draw((timestamp - state.startedAt) / 1000);
  if (renderer.needsFreshCanvas) {
    renderer = null;
    freshCanvas();
    startOnPage('2d', layerSize());
    return;
  }
  applySnapshot(renderer.snapshot());
  if (drawn && state.frames === 1) firstFrameDrawn();
  requestAnimationFrame(frame);
}

function audioContext() {
  if (audioContextProvider) return audioContextProvider();
  const Ctor = window.AudioContext || window.webkitAudioContext;
  if (!Ctor) return null;
  state.ownContext ||= new Ctor();
  return state.ownContext;
}


// One voice of the chime: a pitch sweep from `from` to `to` until `sweepEnd`, under a gain
// that rises to `peak` in 80 ms and fades out by `end`.
function playSweep(ac, destination, { wave, from, to, peak }, start, sweepEnd, end) {
  const osc = ac.createOscillator();
  osc.type = wave;
  osc.frequency.setValueAtTime(from, start);
  osc.frequency.exponentialRampToValueAtTime(to, sweepEnd);
  const g = ac.createGain();
  g.gain.setValueAtTime(0.0001, start);
  g.gain.exponentialRampToValueAtTime(peak, start + 0.08);
  g.gain.exponentialRampToValueAtTime(0.0001, end);
  osc.connect(g).connect(destination);
  osc.start(start);
  osc.stop(end + 0.02);
}
function scheduleChime(ac) {
  const t0 = ac.currentTime + 0.02;
  const master = ac.createGain();
  master.gain.setValueAtTime(INTRO_MASTER[0].value, t0);
  for (const point of INTRO_MASTER.slice(1)) master.gain.exponentialRampToValueAtTime(point.value, t0 + point.at);
  master.connect(ac.destination);

  const noiseBuffer = ac.createBuffer(1, Math.ceil(ac.sampleRate * INTRO_NOISE.length), ac.sampleRate);
  const data = noiseBuffer.getChannelData(0);
  for (let i = 0; i < data.length; i += 1) data[i] = Math.random() * 2 - 1;
  const noise = ac.createBufferSource();
  noise.buffer = noiseBuffer;
  const band = ac.createBiquadFilter();
  band.type = 'bandpass';
  band.Q.value = INTRO_NOISE.q;
  band.frequency.setValueAtTime(INTRO_NOISE.from, t0);
  band.frequency.exponentialRampToValueAtTime(INTRO_NOISE.to, t0 + INTRO_NOISE.sweep);
  const noiseGain = ac.createGain();
  noiseGain.gain.setValueAtTime(0.0001, t0);
  noiseGain.gain.exponentialRampToValueAtTime(INTRO_NOISE.peak, t0 + 0.6);
  noiseGain.gain.exponentialRampToValueAtTime(0.0001, t0 + INTRO_NOISE.length);
  noise.connect(band).connect(noiseGain).connect(master);
  noise.start(t0);
  noise.stop(t0 + INTRO_NOISE.length);

  const subEnd = t0 + INTRO_SUB.end;
  playSweep(ac, master, { ...INTRO_SUB, wave: 'sine' }, t0 + INTRO_SUB.start, subEnd, subEnd);

  const lowpass = ac.createBiquadFilter();
  lowpass.type = 'lowpass';
  lowpass.frequency.value = INTRO_LOWPASS_HZ;
  lowpass.connect(master);
  for (const tone of INTRO_TONES) {
    const start = t0 + tone.start;
    playSweep(ac, lowpass, tone, start, start + tone.length * 0.72, start + tone.length);
  }
}

/** Plays the chime once per launch; a context that is not running yet retries when it resumes. */
function playIntroSound() {
  if (state.introPlayed) return;
  let ac = null;
  try {
    ac = audioContext();
  } catch {
    ac = null;
  }
  if (!ac) {
    console.warn('[Splash] Intro sound unavailable.');
    return;
  }
  if (ac.state !== 'running') {
    if (!state.retryBound) {
      state.retryBound = true;
      ac.addEventListener?.('statechange', () => {
        if (ac.state === 'running') playIntroSound();
      });
    }
    ac.resume?.().catch(() => {});
    return;
  }
  try {
    state.introPlayed = true;
    scheduleChime(ac);
  } catch {
    console.warn('[Splash] Intro sound unavailable.');
  }
}

// Opening the audio output can block the page for most of a second (the first audio context
// of a browser starts its audio service): the chime is asked for in a task of its own, after
// the key or click that asked for it has been handled. Browsers keep the user's activation for
// such a follow-up task, so the context may still start.
function requestIntroSound() {
  if (state.introPlayed || state.introRequested) return;
  state.introRequested = true;
  setTimeout(() => {
    state.introRequested = false;
    playIntroSound();
  }, 0);
}

// The attempt before any input. A browser that reports no user activation yet would only hand
// out a suspended context, at the same cost: the chime then waits for the first key or click.
function tryIntroSoundNow() {
  if (navigator.userActivation && !navigator.userActivation.hasBeenActive) return;
  requestIntroSound();
}

function armIntroSound() {
  if (state.introArmed) return;
  state.introArmed = true;
  const fire = () => {
    window.removeEventListener('pointerdown', fire, true);
    window.removeEventListener('keydown', fire, true);
    requestIntroSound();
  };
  window.addEventListener('pointerdown', fire, true);
  window.addEventListener('keydown', fire, true);
}

function makeReady() {
  if (!splash || state.phase !== 'active') return;
  clearTimeout(readyTimer);
  state.phase = 'ready';
  splash.classList.add('ready');
  splash.setAttribute('role', 'button');
  splash.setAttribute('tabindex', '0');
  splash.setAttribute('aria-label', '点击进入 Quillbeat');
  mark('splash-ready');
}

function runHooks(list, arg, label) {
  for (const fn of list) {
    try {
      fn(arg);
    } catch (error) {
      console.warn(label, error);
    }
  }
}

// The page behind the opaque splash is left out of layout while the page boots (the
// "splash-covers" class on the root). Once booted it is laid out a few of its parts per frame,
// so that no single frame lays out the whole page and a key pressed meanwhile is handled at
// once. Entering lays out what is left in one go.
const COVER_CLASS = 'splash-covers';
const UNCOVER_PER_FRAME = 6;
let uncovering = false;

function endCover() {
  const root = document.documentElement;
  if (!root.classList.contains(COVER_CLASS)) return;
  root.classList.remove(COVER_CLASS);
  for (const part of document.querySelectorAll('[data-uncovered]')) {
    part.style.contentVisibility = '';
    delete part.dataset.uncovered;
  }
}

/** Lays out the page behind the splash, a few parts per frame (see above). */
export function uncoverPage() {
  if (uncovering || !document.documentElement.classList.contains(COVER_CLASS)) return;
  uncovering = true;
  const shell = document.getElementById('desktop-window-shell');
  const parts = shell ? [...shell.children] : [];
  const nextFrame = typeof requestAnimationFrame === 'function' && document.visibilityState === 'visible'
    ? requestAnimationFrame : (fn) => setTimeout(fn, 0);
  const step = () => {
    if (!document.documentElement.classList.contains(COVER_CLASS)) return;
    for (const part of parts.splice(0, UNCOVER_PER_FRAME)) {
      part.style.contentVisibility = 'visible';
      part.dataset.uncovered = '';
    }
    if (parts.length) nextFrame(step);
    else nextFrame(endCover);
  };
  nextFrame(step);
}

export function enterSplash() {
  if (!splash || (state.phase !== 'active' && state.phase !== 'ready')) return;
  makeReady();
  state.phase = 'exiting';
  mark('splash-dismiss');
  requestIntroSound();
  splash.classList.remove('ready');
  document.body.classList.add('splash-revealing');
  splash.classList.add('exiting');
  endCover();
  happened.reveal = true;
  runHooks(revealHooks, SPLASH_REVEAL_MS, '[Splash] Particle reveal failed.');
  setTimeout(() => {
    splash.classList.add('hide');
    splash.style.display = 'none';
    stopWorker();
    document.body.classList.remove('splash-active', 'splash-revealing');
    state.phase = 'hidden';
    mark('home-revealed');
    requestAnimationFrame(() => requestAnimationFrame(() => {
      happened.revealed = true;
      runHooks(revealedHooks, undefined, '[Splash] Reveal step failed.');
    }));
  }, SPLASH_EXIT_MS);
}

function isEntryKey(event) {
  return event.key === 'Enter' || event.key === ' ' || event.code === 'Space';
}

function bindSplash() {
  if (state.bound || !splash) return;
  state.bound = true;
  splash.addEventListener('click', () => enterSplash());
  window.addEventListener('keydown', (event) => {
    if (!document.body.classList.contains('splash-active')) return;
    if (isEntryKey(event)) {
      event.preventDefault();
      enterSplash();
    }
  });
  mark('dom-content-loaded');
  const optional = [
    { name: 'sound fallback', fn: armIntroSound },
    ...warmUps,
    { name: 'intro sound', fn: tryIntroSoundNow },
  ];
  for (const { name, fn } of optional) {
    queueMicrotask(() => {
      try {
        fn();
      } catch {
        console.warn(`[Splash] Optional ${name} failed.`);
      }
    });
  }
  readyTimer = setTimeout(makeReady, SPLASH_READY_MS);
}

let drawingStarted = false;

/**
 * Starts the splash's particles once the page has booted: the splash itself (its wordmark and
 * the key that enters) is up from the first paint, and the drawing's worker and its WebGL set-up
 * would otherwise take their share of the boot.
 */
export function drawSplash() {
  if (drawingStarted || !canvas || (state.phase !== 'active' && state.phase !== 'ready')) return;
  drawingStarted = true;
  try {
    startDrawing();
  } catch {
    console.warn('[Splash] Canvas initialization failed; continuing with CSS animation.');
    state.mode = 'none';
  }
}

export function startSplash(context = {}) {
  state.timeline = context.timeline || null;
  document.body.classList.add('splash-active');
  splash = document.getElementById('splash');
  if (!splash) return;
  state.phase = 'active';
  state.startedAt = performance.now();
  canvas = document.getElementById('splash-canvas');
  window.addEventListener('resize', resize);
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', bindSplash, { once: true });
  } else {
    queueMicrotask(bindSplash);
  }
}

onBootPhase('splash', startSplash);
registerTestSnapshot('splash', () => ({
  mode: state.mode,
  phase: state.phase,
  frames: state.frames,
  introPlayed: state.introPlayed,
  software: state.software,
  // {dust, streaks, bars: counts, width, height: the layer in CSS pixels}, from whoever draws.
  particles: state.particles,
  drawnBy: worker ? 'worker' : 'page',
  covering: document.documentElement.classList.contains(COVER_CLASS),
}));

// The splash: a full-screen launch layer drawn with WebGL (2D fallback, then CSS alone) that
// the user enters with a click, Enter or Space. Started by the first boot phase.

import { onBootPhase } from '../core/boot-phases.js';
import { registerTestSnapshot } from '../core/test-view.js';
import {
  INTRO_LOWPASS_HZ, INTRO_MASTER, INTRO_NOISE, INTRO_SUB, INTRO_TONES, SOFTWARE_SPLASH_FRAME_MS, SPLASH_EXIT_MS,
  SPLASH_READY_MS, SPLASH_REVEAL_MS, buildSplashParticles, easeOutCubic, fadeOut, splashScale,
} from './splash-scene.js';
import { SPLASH_FRAGMENT, SPLASH_VERTEX } from './splash-shader.js';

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
  earlyEntry: false,
  bound: false,
  timeline: null,
};

let splash = null;
let canvas = null;
let gl = null;
let glProgram = null;
let ctx2d = null;
let cssWidth = 0;
let cssHeight = 0;
let readyTimer = null;

function mark(phase) {
  state.timeline?.mark(phase);
}

// Software renderers (no GPU: SwiftShader, llvmpipe) shade every pixel on the CPU, and the page's
// thread waits for each frame: there the light is drawn at a lower resolution and scaled up.
const SOFTWARE_RENDERER = /swiftshader|llvmpipe|softpipe|software/i;

function isSoftwareRenderer(context) {
  try {
    const info = context.getExtension('WEBGL_debug_renderer_info');
    const name = info ? context.getParameter(info.UNMASKED_RENDERER_WEBGL) : context.getParameter(context.RENDERER);
    return SOFTWARE_RENDERER.test(String(name || ''));
  } catch {
    return false;
  }
}

function initWebGl(target) {
  const context = target.getContext('webgl', {
    depth: false, stencil: false, antialias: false, powerPreference: 'high-performance',
  });
  if (!context) return false;
  const compile = (type, source) => {
    const shader = context.createShader(type);
    context.shaderSource(shader, source);
    context.compileShader(shader);
    return shader;
  };
  // With parallel compiling the driver builds the program off the page's thread; the status
  // is read only once it reports completion (reading it earlier would wait for it).
  const parallel = context.getExtension('KHR_parallel_shader_compile');
  const vs = compile(context.VERTEX_SHADER, SPLASH_VERTEX);
  const fs = compile(context.FRAGMENT_SHADER, SPLASH_FRAGMENT);
  const program = context.createProgram();
  context.attachShader(program, vs);
  context.attachShader(program, fs);
  context.linkProgram(program);
  gl = context;
  glProgram = { program, vs, fs, parallel, ready: false, resolution: null, time: null };
  state.software = isSoftwareRenderer(context);
  if (parallel || finishProgram()) return true;
  gl = null;
  glProgram = null;
  return false;
}

// Checks the built program and sets up its buffer; false when it failed.
function finishProgram() {
  const context = gl;
  const { program, vs, fs } = glProgram;
  for (const shader of [vs, fs]) {
    if (!context.getShaderParameter(shader, context.COMPILE_STATUS)) {
      console.warn('Splash shader compile failed:', context.getShaderInfoLog(shader));
      return false;
    }
  }
  if (!context.getProgramParameter(program, context.LINK_STATUS)) {
    console.warn('Splash shader link failed:', context.getProgramInfoLog(program));
    return false;
  }
  const buffer = context.createBuffer();
  context.bindBuffer(context.ARRAY_BUFFER, buffer);
  context.bufferData(context.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), context.STATIC_DRAW);
  const position = context.getAttribLocation(program, 'aPosition');
  context.enableVertexAttribArray(position);
  context.vertexAttribPointer(position, 2, context.FLOAT, false, 0, 0);
  context.useProgram(program);
  glProgram.resolution = context.getUniformLocation(program, 'uResolution');
  glProgram.time = context.getUniformLocation(program, 'uTime');
  glProgram.ready = true;
  return true;
}

// Whether the program can draw this frame; a program still building skips the frame (the
// launch fades in from black, so a skipped first frame looks the same).
function programReady() {
  if (glProgram.ready) return true;
  const { parallel, program } = glProgram;
  if (parallel && !gl.getProgramParameter(program, parallel.COMPLETION_STATUS_KHR)) return false;
  if (finishProgram()) return true;
  switchTo2d('[Splash] WebGL initialization failed; using 2D fallback.');
  return false;
}

// A canvas whose WebGL set-up failed may be unusable for 2D: a fresh one takes its place.
function freshCanvas() {
  const replacement = canvas.cloneNode(false);
  canvas.replaceWith(replacement);
  canvas = replacement;
}

function switchTo2d(reason) {
  if (reason) console.warn(reason);
  gl = null;
  glProgram = null;
  freshCanvas();
  ctx2d = canvas.getContext('2d');
  state.mode = ctx2d ? '2d' : 'none';
  resize();
}

function initCanvas() {
  canvas = document.getElementById('splash-canvas');
  if (!canvas) {
    state.mode = 'none';
    return;
  }
  try {
    let webgl = false;
    try {
      webgl = initWebGl(canvas);
    } catch {
      webgl = false;
    }
    if (webgl) {
      state.mode = 'webgl';
    } else {
      console.warn('[Splash] WebGL initialization failed; using 2D fallback.');
      freshCanvas();
      ctx2d = canvas.getContext('2d');
      state.mode = ctx2d ? '2d' : 'none';
    }
  } catch {
    console.warn('[Splash] Canvas initialization failed; continuing with CSS animation.');
    state.mode = 'none';
  }
  resize();
}

function resize() {
  if (!canvas || state.phase === 'hidden') return;
  const scale = splashScale(window.devicePixelRatio, { software: state.software });
  cssWidth = Math.max(1, window.innerWidth);
  cssHeight = Math.max(1, window.innerHeight);
  canvas.width = Math.round(cssWidth * scale);
  canvas.height = Math.round(cssHeight * scale);
  canvas.style.width = `${cssWidth}px`;
  canvas.style.height = `${cssHeight}px`;
  state.particles = buildSplashParticles(cssWidth, cssHeight);
  if (gl) gl.viewport(0, 0, canvas.width, canvas.height);
  if (ctx2d) ctx2d.setTransform(scale, 0, 0, scale, 0, 0);
}

function drawWebGl(t) {
  if (!programReady()) return false;
  gl.uniform2f(glProgram.resolution, canvas.width, canvas.height);
  gl.uniform1f(glProgram.time, t);
  gl.drawArrays(gl.TRIANGLES, 0, 3);
  // getError waits for the GPU: ask only after the first frames, where a broken driver shows.
  if (state.frames < 2 && gl.getError() !== gl.NO_ERROR) throw new Error('draw failed');
  return true;
}

function draw2d(t) {
  const c = ctx2d;
  const w = cssWidth;
  const h = cssHeight;
  const { dust, streaks, bars } = state.particles;
  c.globalCompositeOperation = 'source-over';
  const bg = c.createLinearGradient(0, 0, w, h);
  bg.addColorStop(0, '#05070b');
  bg.addColorStop(1, '#0c1118');
  c.fillStyle = bg;
  c.fillRect(0, 0, w, h);
  c.fillStyle = 'rgba(255,255,255,0.018)';
  const scan = (t * 40) % 4;
  for (let y = scan; y < h; y += 4) c.fillRect(0, y, w, 1);

  for (const p of dust) {
    p.x = (p.x + p.vx + w) % w;
    p.y = (p.y + p.vy + h) % h;
    const twinkle = 0.6 + 0.4 * Math.sin(t * 2.2 + p.phase);
    c.fillStyle = `rgba(230,236,245,${(p.alpha * twinkle).toFixed(3)})`;
    c.beginPath();
    c.arc(p.x, p.y, p.r, 0, Math.PI * 2);
    c.fill();
  }

  c.globalCompositeOperation = 'lighter';
  const streakFade = fadeOut(t, 3.52, 4.12);
  for (const s of streaks) {
    const local = t - s.delay;
    if (local <= 0 || streakFade <= 0) continue;
    const alpha = s.alpha * Math.min(1, local / 0.4) * streakFade;
    const x = ((s.x + local * s.speed * w * 0.25) % (w + s.length)) - s.length;
    c.save();
    c.translate(x, s.y);
    c.rotate(s.angle);
    const g = c.createLinearGradient(0, 0, s.length, 0);
    g.addColorStop(0, `${s.color}0)`);
    g.addColorStop(0.5, `${s.color}${alpha.toFixed(3)})`);
    g.addColorStop(1, `${s.color}0)`);
    c.strokeStyle = g;
    c.lineWidth = s.lineWidth;
    c.beginPath();
    c.moveTo(0, 0);
    c.lineTo(s.length, 0);
    c.stroke();
    c.restore();
  }

  const lineFade = fadeOut(t, 3.58, 4.12);
  if (t >= 0.12 && lineFade > 0) {
    const grow = 0.16 + (0.88 - 0.16) * easeOutCubic((t - 0.12) / 1.18);
    const half = (w * grow) / 2;
    const cy = h / 2;
    const g = c.createLinearGradient(w / 2 - half, 0, w / 2 + half, 0);
    g.addColorStop(0, `rgba(255,83,103,${0.8 * lineFade})`);
    g.addColorStop(0.35, `rgba(255,255,255,${0.95 * lineFade})`);
    g.addColorStop(0.65, `rgba(244,210,138,${0.9 * lineFade})`);
    g.addColorStop(1, `rgba(122,215,194,${0.8 * lineFade})`);
    c.shadowColor = 'rgba(244,210,138,0.8)';
    c.shadowBlur = 14;
    c.strokeStyle = g;
    c.lineWidth = 1.4;
    c.beginPath();
    if (t >= 0.72 && t <= 1.95) {
      const amp = 10 * Math.sin(((t - 0.72) / 1.23) * Math.PI);
      for (let x = -half; x <= half; x += 4) {
        const y = cy + Math.sin(x * 0.045 + t * 9) * amp * Math.exp(-((x / half) ** 2) * 3);
        if (x === -half) c.moveTo(w / 2 + x, y);
        else c.lineTo(w / 2 + x, y);
      }
    } else {
      c.moveTo(w / 2 - half, cy);
      c.lineTo(w / 2 + half, cy);
    }
    c.stroke();
    c.shadowBlur = 0;
    for (const flashAt of [0.72, 2.52]) {
      const f = Math.exp(-(((t - flashAt) / 0.12) ** 2));
      if (f > 0.01) {
        c.fillStyle = `rgba(255,255,255,${(0.16 * f * lineFade).toFixed(3)})`;
        c.fillRect(0, cy - 26, w, 52);
      }
    }
    if (t >= 0.72 && t <= 2.45) {
      const spread = easeOutCubic((t - 0.72) / 1.73);
      for (const b of bars) {
        const jitter = Math.sin(t * 30 + b.phase) > 0.7 ? 6 : 0;
        c.fillStyle = `${b.color}${(b.alpha * lineFade).toFixed(3)})`;
        c.save();
        c.translate(w / 2 + b.dx * spread + jitter, cy + b.dy * spread);
        c.transform(1, 0, b.skew, 1, 0, 0);
        c.fillRect(-b.width / 2, -b.height / 2, b.width, b.height);
        c.restore();
      }
    }
  }
  c.globalCompositeOperation = 'source-over';
}

function frame(timestamp) {
  if (!document.body.classList.contains('splash-active')) return;
  if (state.software && gl && timestamp - state.lastDrawAt < SOFTWARE_SPLASH_FRAME_MS - 2) {
    requestAnimationFrame(frame);
    return;
  }
  state.lastDrawAt = timestamp;
  const t = (timestamp - state.startedAt) / 1000;
  try {
    let drawn = false;
    if (gl) drawn = drawWebGl(Math.max(0, t));
    else if (ctx2d) drawn = draw2d(Math.max(0, t)) !== false;
    if (drawn) {
      state.frames += 1;
      if (state.frames === 1) performance.mark?.('quillbeat:splash-first-frame');
    }
  } catch {
    if (gl) switchTo2d('[Splash] WebGL rendering failed; switching to 2D.');
  }
  requestAnimationFrame(frame);
}

function audioContext() {
  if (audioContextProvider) return audioContextProvider();
  const Ctor = window.AudioContext || window.webkitAudioContext;
  if (!Ctor) return null;
  state.ownContext ||= new Ctor();
  return state.ownContext;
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

  const sub = ac.createOscillator();
  sub.type = 'sine';
  const subGain = ac.createGain();
  const s0 = t0 + INTRO_SUB.start;
  const s1 = t0 + INTRO_SUB.end;
  sub.frequency.setValueAtTime(INTRO_SUB.from, s0);
  sub.frequency.exponentialRampToValueAtTime(INTRO_SUB.to, s1);
  subGain.gain.setValueAtTime(0.0001, s0);
  subGain.gain.exponentialRampToValueAtTime(INTRO_SUB.peak, s0 + 0.08);
  subGain.gain.exponentialRampToValueAtTime(0.0001, s1);
  sub.connect(subGain).connect(master);
  sub.start(s0);
  sub.stop(s1 + 0.02);

  const lowpass = ac.createBiquadFilter();
  lowpass.type = 'lowpass';
  lowpass.frequency.value = INTRO_LOWPASS_HZ;
  lowpass.connect(master);
  for (const tone of INTRO_TONES) {
    const start = t0 + tone.start;
    const end = start + tone.length;
    const osc = ac.createOscillator();
    osc.type = tone.wave;
    osc.frequency.setValueAtTime(tone.from, start);
    osc.frequency.exponentialRampToValueAtTime(tone.to, start + tone.length * 0.72);
    const g = ac.createGain();
    g.gain.setValueAtTime(0.0001, start);
    g.gain.exponentialRampToValueAtTime(tone.peak, start + 0.08);
    g.gain.exponentialRampToValueAtTime(0.0001, end);
    osc.connect(g).connect(lowpass);
    osc.start(start);
    osc.stop(end + 0.02);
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

export function enterSplash() {
  if (!splash || (state.phase !== 'active' && state.phase !== 'ready')) return;
  makeReady();
  state.phase = 'exiting';
  mark('splash-dismiss');
  requestIntroSound();
  splash.classList.remove('ready');
  document.body.classList.add('splash-revealing');
  splash.classList.add('exiting');
  happened.reveal = true;
  runHooks(revealHooks, SPLASH_REVEAL_MS, '[Splash] Particle reveal failed.');
  setTimeout(() => {
    splash.classList.add('hide');
    splash.style.display = 'none';
    document.body.classList.remove('splash-active', 'splash-revealing');
    state.phase = 'hidden';
    mark('home-revealed');
    requestAnimationFrame(() => requestAnimationFrame(() => {
      happened.revealed = true;
      runHooks(revealedHooks, undefined, '[Splash] Reveal step failed.');
    }));
  }, SPLASH_EXIT_MS);
}

// A click or key that arrives while the page is still loading (the splash is already shown by
// the document itself) is kept and enters as soon as the splash is bound.
function keepEarlyEntry(event) {
  if (event.type === 'keydown' && !isEntryKey(event)) return;
  if (event.type === 'click' && !event.target?.closest?.('#splash')) return;
  state.earlyEntry = true;
}
function isEntryKey(event) {
  return event.key === 'Enter' || event.key === ' ' || event.code === 'Space';
}
if (typeof window !== 'undefined' && typeof document !== 'undefined') {
  window.addEventListener('keydown', keepEarlyEntry, true);
  window.addEventListener('click', keepEarlyEntry, true);
}

function bindSplash() {
  if (state.bound || !splash) return;
  state.bound = true;
  window.removeEventListener('keydown', keepEarlyEntry, true);
  window.removeEventListener('click', keepEarlyEntry, true);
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
  if (state.earlyEntry) enterSplash();
}

export function startSplash(context = {}) {
  state.timeline = context.timeline || null;
  document.body.classList.add('splash-active');
  splash = document.getElementById('splash');
  if (!splash) return;
  state.phase = 'active';
  state.startedAt = performance.now();
  initCanvas();
  canvas?.addEventListener('webglcontextlost', (event) => {
    event.preventDefault();
    if (gl) switchTo2d('[Splash] WebGL rendering failed; switching to 2D.');
  });
  window.addEventListener('resize', resize);
  if (state.mode !== 'none') requestAnimationFrame(frame);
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
  particles: state.particles
    ? { dust: state.particles.dust.length, streaks: state.particles.streaks.length, bars: state.particles.bars.length, width: cssWidth, height: cssHeight }
    : null,
}));

// The splash's drawing data, DOM-free: particle lists, timing constants and the intro chime's
// score. `random` comes in as a parameter so tests can pin it.

export const SPLASH_READY_MS = 5000;
export const SPLASH_EXIT_MS = 1180;
export const SPLASH_REVEAL_MS = 2400;
export const SPLASH_COLORS = ['rgba(244,210,138,', 'rgba(122,215,194,', 'rgba(255,83,103,', 'rgba(157,184,207,'];

const between = (random, a, b) => a + (b - a) * random();

// On a software renderer every pixel and every frame cost the page's thread (the frame is read
// back for the compositor): the soft light is drawn at this scale (CSS stretches it), whatever
// the pixel ratio, and at most this often.
export const SOFTWARE_SPLASH_SCALE = 0.2;
export const SOFTWARE_SPLASH_FRAME_MS = 1000 / 20;

export function splashScale(devicePixelRatio, { software = false } = {}) {
  if (software) return SOFTWARE_SPLASH_SCALE;
  const r = Number(devicePixelRatio);
  return Math.min(1.6, Math.max(1, Number.isFinite(r) ? r : 1));
}

/** The three particle lists for a canvas of `width` × `height` CSS pixels. */
export function buildSplashParticles(width, height, random = Math.random) {
  const dust = Array.from({ length: 84 }, () => ({
    x: random() * width,
    y: random() * height,
    vx: between(random, -0.09, 0.09),
    vy: between(random, -0.055, 0.055),
    r: between(random, 0.28, 1.63),
    alpha: between(random, 0.025, 0.13),
    phase: random() * Math.PI * 2,
  }));
  const streaks = Array.from({ length: 22 }, (_, i) => ({
    x: random() * width,
    y: between(random, 0.2, 0.82) * height,
    length: between(random, 0.12, 0.36) * width,
    lineWidth: between(random, 0.75, 2.85),
    speed: between(random, 0.4, 1.6),
    angle: (between(random, -10, 10) * Math.PI) / 180,
    phase: random() * Math.PI * 2,
    color: SPLASH_COLORS[i % SPLASH_COLORS.length],
    delay: random() * 1.1,
    alpha: between(random, 0.18, 0.54),
  }));
  const bars = Array.from({ length: 34 }, (_, i) => ({
    dx: between(random, -0.46, 0.46) * width,
    dy: between(random, -0.11, 0.11) * height,
    width: between(random, 18, 104),
    height: between(random, 1, 6),
    skew: between(random, -0.4, 0.4),
    phase: random() * Math.PI * 2,
    color: SPLASH_COLORS[(i + 1) % SPLASH_COLORS.length],
    alpha: between(random, 0.1, 0.34),
  }));
  return { dust, streaks, bars };
}

/** Fade between 1 and 0 for t inside [from, to]. */
export function fadeOut(t, from, to) {
  if (t <= from) return 1;
  if (t >= to) return 0;
  return 1 - (t - from) / (to - from);
}

export const easeOutCubic = (x) => 1 - (1 - Math.min(1, Math.max(0, x))) ** 3;

// The chime: master envelope, a noise sweep, a falling sub and five tones.
export const INTRO_MASTER = [
  { value: 0.0001, at: 0 },
  { value: 0.062, at: 0.16 },
  { value: 0.04, at: 3.35 },
  { value: 0.0001, at: 5.28 },
];
export const INTRO_NOISE = { length: 2.45, from: 720, to: 2400, sweep: 2.2, q: 0.72, peak: 0.02 };
export const INTRO_SUB = { from: 86, to: 43, start: 0.18, end: 1.18, peak: 0.032 };
export const INTRO_LOWPASS_HZ = 3400;
export const INTRO_TONES = [
  { start: 1.05, wave: 'triangle', from: 440, to: 660, length: 0.72, peak: 0.018 },
  { start: 2.1, wave: 'sine', from: 880, to: 1320, length: 0.86, peak: 0.013 },
  { start: 2.72, wave: 'triangle', from: 1180, to: 1760, length: 0.52, peak: 0.01 },
  { start: 3.32, wave: 'triangle', from: 660, to: 1180, length: 0.82, peak: 0.014 },
  { start: 3.64, wave: 'sine', from: 1760, to: 1040, length: 0.46, peak: 0.01 },
];

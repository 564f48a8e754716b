// Strobe preset (9): the flash table, the lockout, the fade curve and the custom-background opacity.
// DOM-free: the layer binding writes what these return.

export const STROBE_LOCKOUT_MS = 220;
// x, y: light centre in percent of the screen; mid/edge: grey alphas at 54% and 100% of the gradient.
export const STROBE_FLASHES = Object.freeze([
  { x: 1, y: 0, duration: 560, exponent: 2.52, mid: 0.72, edge: 0.27 },
  { x: 78, y: 98, duration: 637, exponent: 2.86, mid: 0.72, edge: 0.27 },
  { x: 100, y: 72, duration: 590, exponent: 1.8, mid: 0.74, edge: 0.38 },
  { x: 67, y: 98, duration: 540, exponent: 1.8, mid: 0.72, edge: 0.27 },
  { x: 49, y: 29, duration: 1497, exponent: 3.43, mid: 0.91, edge: 0.69 },
  { x: 59, y: 66, duration: 517, exponent: 1.8, mid: 0.92, edge: 0.71 },
  { x: 49, y: 28, duration: 563, exponent: 2.2, mid: 0.92, edge: 0.71 },
  { x: 52, y: 33, duration: 993, exponent: 1.93, mid: 0.92, edge: 0.71 },
  { x: 50, y: 45, duration: 893, exponent: 2.62, mid: 0.92, edge: 0.71 },
].map(Object.freeze));

export function createStrobeState() {
  return { active: false, start: 0, duration: 0, exponent: 1, peak: 1, lastTrigger: -1000, sequence: 0, row: -1 };
}

export function strobeGradient(row) {
  return `radial-gradient(ellipse 105% 78% at ${row.x}% ${row.y}%, #fff 0%, rgba(248,248,248,.96) 18%, `
    + `rgba(238,238,238,${row.mid.toFixed(3)}) 54%, rgba(224,224,224,${row.edge.toFixed(3)}) 100%)`;
}

/** Starts a flash at `now` (ms); returns its table row, or null inside the lockout of an unforced flash. */
export function fireStrobe(state, now, forced = false) {
  if (!forced && now - state.lastTrigger < STROBE_LOCKOUT_MS) return null;
  const index = state.sequence % STROBE_FLASHES.length;
  const row = STROBE_FLASHES[index];
  state.active = true;
  state.start = now;
  state.duration = row.duration;
  state.exponent = row.exponent;
  state.peak = 1;
  state.lastTrigger = now;
  state.row = index;
  if (!forced) state.sequence += 1;
  return row;
}

/** Entering the preset: the sequence restarts at row 1 with one forced flash. */
export function enterStrobe(state, now) {
  state.sequence = 0;
  return fireStrobe(state, now, true);
}

export function stopStrobe(state) {
  state.active = false;
}

/** The flash layer's opacity at `now`; the flash ends (opacity 0) once its duration has passed. */
export function strobeOpacity(state, now) {
  if (!state.active) return 0;
  const p = Math.min(1, Math.max(0, (now - state.start) / state.duration));
  if (p >= 1) {
    state.active = false;
    return 0;
  }
  return (1 - p) ** state.exponent * state.peak;
}

/** The beat flag of a frame: a beat-map pulse fired, or a live beat lifted the beat level by more than 0.09. */
export function strobeBeatFlag(mapPulses, lastMapPulses, beat, lastBeat) {
  return mapPulses > lastMapPulses || beat - lastBeat > 0.09;
}

/** The custom background's opacity between flashes: 1 - transparency, three decimals. */
export function strobeBackgroundOpacity(transparency) {
  const t = Number.isFinite(Number(transparency)) ? Math.min(1, Math.max(0, Number(transparency))) : 0.65;
  return (1 - t).toFixed(3);
}

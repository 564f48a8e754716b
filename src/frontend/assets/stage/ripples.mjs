// Cover ripples: a 12-slot table written into a 1×12 RGBA float texture, and the bass trigger.

export const RIPPLE_SLOTS = 12;
export const RIPPLE_LIFE = 2;
export const COVER_PLANE_SIZE = 4.8;

export function createRipples() {
  return {
    data: new Float32Array(RIPPLE_SLOTS * 4), // x, y, age, strength
    next: 0,
    count: 0,
    prevBass: 0,
    lastBurstAt: -Infinity,
  };
}

export function spawnRipple(r, x, y, strength) {
  const i = r.next * 4;
  r.data[i] = x;
  r.data[i + 1] = y;
  r.data[i + 2] = 0;
  r.data[i + 3] = strength;
  r.next = (r.next + 1) % RIPPLE_SLOTS;
}

// Ages every slot; returns the live count (strength > 0.005).
export function ageRipples(r, dt) {
  let count = 0;
  for (let i = 0; i < RIPPLE_SLOTS * 4; i += 4) {
    if (r.data[i + 3] <= 0) continue;
    r.data[i + 2] += dt;
    if (r.data[i + 2] > RIPPLE_LIFE) r.data[i + 3] = 0;
    if (r.data[i + 3] > 0.005) count += 1;
  }
  r.count = count;
  return count;
}

// Copies the live slots to the front of `out` (RIPPLE_SLOTS × 4 floats) for the shader's uniform array;
// returns how many there are.
export function packRipples(r, out) {
  let n = 0;
  for (let i = 0; i < RIPPLE_SLOTS * 4; i += 4) {
    if (r.data[i + 3] <= 0.005) continue;
    out[n * 4] = r.data[i];
    out[n * 4 + 1] = r.data[i + 1];
    out[n * 4 + 2] = r.data[i + 2];
    out[n * 4 + 3] = r.data[i + 3];
    n += 1;
  }
  return n;
}

// A burst when uBass crosses from ≤ 0.225 to > 0.3, at least 0.32 s after the previous one.
// Returns the number of ripples spawned.
export function rippleTrigger(r, bass, time, random) {
  const crossed = bass > 0.3 && r.prevBass <= 0.225 && time - r.lastBurstAt >= 0.32;
  r.prevBass = bass;
  if (!crossed) return 0;
  r.lastBurstAt = time;
  const n = random() < 0.5 ? 2 : 3;
  let used = 0; // bit set of the 3×3 anchors taken
  for (let k = 0; k < n; k += 1) {
    let cell = Math.floor(random() * 9) % 9;
    while (used & (1 << cell)) cell = (cell + 1) % 9;
    used |= 1 << cell;
    const col = cell % 3, row = Math.floor(cell / 3);
    const x = (col / 2 - 0.5) * 3.456 + (random() * 2 - 1) * 0.35;
    const y = (row / 2 - 0.5) * 3.456 + (random() * 2 - 1) * 0.35;
    spawnRipple(r, x, y, 0.65 + 1.4 * bass + random() * 0.25);
  }
  return n;
}

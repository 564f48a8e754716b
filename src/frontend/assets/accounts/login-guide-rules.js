// The gathering of light before a guided login dialog: points drawn in from around the screen
// to a small cloud just above its middle. No DOM here; `random` comes in as a parameter.

export const GUIDE_POINTS = 92;
export const GUIDE_RUN_MS = 1050;
export const GUIDE_FADE_MS = 280;
export const GUIDE_MAX_PIXEL_RATIO = 1.8;
export const GUIDE_SHORT_MS = 120;
export const GUIDE_BUSY_MS = 720;
const TARGET_SPREAD = 86;
const JITTER = 40;
const MAX_DELAY = 0.22;
const SWIRL = 1.1; // radians of extra turn at the start, gone by the end

export const guideCentre = (width, height) => ({ x: width / 2, y: height / 2 - 10 });

export function makeGuidePoints({ width, height, random = Math.random, count = GUIDE_POINTS }) {
  const c = guideCentre(width, height);
  const side = Math.max(width, height);
  const between = (a, b) => a + random() * (b - a);
  return Array.from({ length: count }, () => {
    const quarter = random() < 0.42 ? Math.PI / 2 : 0;
    const angle = random() * Math.PI * 2 + quarter;
    const distance = between(0.3, 0.65) * side;
    // Targets fill a disc inside the ±86 px square: a round cloud, not a box.
    const aim = random() * Math.PI * 2;
    const reach = TARGET_SPREAD * Math.sqrt(random());
    return {
      startX: c.x + Math.cos(angle) * distance + between(-JITTER, JITTER),
      startY: c.y + Math.sin(angle) * distance * 0.72 + between(-JITTER, JITTER),
      targetX: c.x + Math.cos(aim) * reach,
      targetY: c.y + Math.sin(aim) * reach,
      delay: random() * MAX_DELAY,
      radius: between(0.8, 2.7),
    };
  });
}

export const easeOutCubic = (p) => 1 - (1 - p) ** 3;

/**
 * The run's progress 0..1 at a frame's timestamp. A frame's timestamp can be earlier than the
 * moment the run started (it is when the frame began), so progress never goes below 0.
 */
export const guideProgress = (start, now) => Math.min(1, Math.max(0, (now - start) / GUIDE_RUN_MS));

/** Where a point is at `t` (0..1 of the run): its own delayed, eased path with a fading swirl. */
export function guidePointAt(point, t, centre) {
  const p = Math.min(1, Math.max(0, (t - point.delay) / (1 - point.delay)));
  const e = easeOutCubic(p);
  const x = point.startX + (point.targetX - point.startX) * e;
  const y = point.startY + (point.targetY - point.startY) * e;
  const turn = SWIRL * (1 - e);
  const dx = x - centre.x;
  const dy = y - centre.y;
  return {
    x: centre.x + dx * Math.cos(turn) - dy * Math.sin(turn),
    y: centre.y + dx * Math.sin(turn) + dy * Math.cos(turn),
    alpha: Math.min(1, p * 3),
  };
}

/**
 * How the light runs: 'play' the whole gathering, or open the dialog after a short wait when
 * motion is reduced or there is no canvas (120 ms), or another gathering already plays (720 ms).
 */
export function guidePlan({ reducedMotion, hasCanvas, running }) {
  if (running) return { play: false, waitMs: GUIDE_BUSY_MS };
  if (reducedMotion || !hasCanvas) return { play: false, waitMs: GUIDE_SHORT_MS };
  return { play: true, waitMs: GUIDE_RUN_MS + GUIDE_FADE_MS };
}

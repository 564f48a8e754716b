// Hand-gesture classification on 21 normalised hand landmarks ({x, y, z}, x already mirrored):
// palm centre, openness, pinch and fist. No camera or DOM here.

export const PINCH_DISTANCE = 0.075;
export const FIST_CLOSEDNESS = 0.68;
export const SMOOTHING = 0.35;

const PALM = [0, 5, 9, 13, 17];
const TIPS = [8, 12, 16, 20];

const dist = (a, b) => Math.hypot(a.x - b.x, a.y - b.y);
const clamp01 = (v) => Math.max(0, Math.min(1, v));

export function palmCentre(points) {
  const sum = PALM.reduce((acc, i) => ({ x: acc.x + points[i].x, y: acc.y + points[i].y }), { x: 0, y: 0 });
  return { x: sum.x / PALM.length, y: sum.y / PALM.length };
}

/** 0 (closed) … 1 (open), from the fingertips' spread against the palm's width. */
export function openness(points) {
  const palm = palmCentre(points);
  const spread = TIPS.reduce((acc, i) => acc + dist(points[i], palm), 0) / TIPS.length;
  const width = Math.max(0.055, dist(points[5], points[17]));
  return clamp01((spread / width - 0.62) / 0.78);
}

/** Smoothed landmarks: the first result copied, later ones approached by 35 %. */
export function smoothLandmarks(previous, next) {
  if (!previous) return next.map((p) => ({ x: p.x, y: p.y, z: p.z ?? 0 }));
  return previous.map((p, i) => ({
    x: p.x + (next[i].x - p.x) * SMOOTHING,
    y: p.y + (next[i].y - p.y) * SMOOTHING,
    z: p.z + ((next[i].z ?? 0) - p.z) * SMOOTHING,
  }));
}

/**
 * One frame's class: { state: 'pinch' | 'fist' | 'open' | 'hover', openness, closedness,
 * gripTarget, palm }. `r` is the raw openness of this frame.
 */
export function classifyHand(points) {
  const r = openness(points);
  const closedness = 1 - r;
  const pinch = dist(points[4], points[8]) < PINCH_DISTANCE && r > 0.28;
  const fist = !pinch && closedness > FIST_CLOSEDNESS;
  const state = pinch ? 'pinch' : fist ? 'fist' : r > 0.62 ? 'open' : 'hover';
  return { state, openness: r, closedness, gripTarget: closedness > 0.55 ? closedness : 0, palm: palmCentre(points) };
}

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeGuidePoints, guidePointAt, guideCentre, guidePlan, guideProgress } from '../assets/accounts/login-guide-rules.js';

// A small deterministic generator: the same points on every run.
function seeded(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

test('the light gathers 92 points from around the screen into a cloud above its middle', () => {
  const width = 1200;
  const height = 800;
  const centre = guideCentre(width, height);
  assert.deepEqual(centre, { x: 600, y: 390 });
  const points = makeGuidePoints({ width, height, random: seeded(7) });
  assert.equal(points.length, 92);
  for (const p of points) {
    // Start: 30 %..65 % of the larger side away (vertical part scaled by 0.72), plus ±40 px jitter.
    const dx = p.startX - centre.x;
    const dy = (p.startY - centre.y) / 0.72;
    const far = Math.hypot(dx, dy);
    assert.ok(far >= 0.3 * 1200 - 40 / 0.72 - 40 && far <= 0.65 * 1200 + 40 / 0.72 + 40, `start ${far}`);
    assert.ok(Math.abs(p.targetX - centre.x) <= 86 && Math.abs(p.targetY - centre.y) <= 86);
    assert.ok(p.delay >= 0 && p.delay <= 0.22);
    assert.ok(p.radius >= 0.8 && p.radius <= 2.7);
    // The path: at its start before its delay, exactly on target at the end.
    const before = guidePointAt(p, 0, centre);
    assert.ok(Math.abs(Math.hypot(before.x - centre.x, before.y - centre.y) - Math.hypot(p.startX - centre.x, p.startY - centre.y)) < 1e-6,
      'the swirl turns the start point around the centre without moving it closer');
    assert.equal(before.alpha, 0);
    const end = guidePointAt(p, 1, centre);
    assert.ok(Math.abs(end.x - p.targetX) < 1e-9 && Math.abs(end.y - p.targetY) < 1e-9);
  }
  // Halfway through, every point is closer to the centre than where it started.
  for (const p of points) {
    const mid = guidePointAt(p, 0.5, centre);
    assert.ok(Math.hypot(mid.x - centre.x, mid.y - centre.y) < Math.hypot(p.startX - centre.x, p.startY - centre.y));
  }
});

test('when the light plays and how long the dialog waits otherwise', () => {
  const cases = [
    [{ reducedMotion: false, hasCanvas: true, running: false }, { play: true, waitMs: 1330 }],
    [{ reducedMotion: true, hasCanvas: true, running: false }, { play: false, waitMs: 120 }],
    [{ reducedMotion: false, hasCanvas: false, running: false }, { play: false, waitMs: 120 }],
    [{ reducedMotion: false, hasCanvas: true, running: true }, { play: false, waitMs: 720 }],
  ];
  for (const [input, want] of cases) assert.deepEqual(guidePlan(input), want, JSON.stringify(input));
});

test('progress runs 0..1 over 1,050 ms and stays there for frames stamped before the start', () => {
  // A loaded machine stamps the first frame before the run began; below 0 the glow's radius
  // went negative and the canvas threw, so nothing was drawn for the rest of the run.
  const cases = [[-200, 0], [0, 0], [525, 0.5], [1050, 1], [5000, 1]];
  for (const [after, want] of cases) assert.equal(guideProgress(1000, 1000 + after), want, `${after} ms`);
});

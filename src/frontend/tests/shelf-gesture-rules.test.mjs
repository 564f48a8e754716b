import assert from 'node:assert/strict';
import test from 'node:test';

import { classifyHand, openness, palmCentre, smoothLandmarks } from '../assets/gestures/gesture-rules.mjs';
import { createWheelAccumulator, formatPlayCount, shelfHoverZone, shelfSignature } from '../assets/shelf/shelf-rules.mjs';

test('play counts', () => {
  const cases = [[0, '0'], [9999, '9999'], [10000, '1.0万'], [123456, '12.3万'], [99999999, '10000.0万'],
    [100000000, '1.0亿'], [1234567890, '12.3亿'], [-5, '0'], ['x', '0'], [42.9, '42']];
  for (const [n, text] of cases) assert.equal(formatPlayCount(n), text, String(n));
});

test('wheel: threshold, one step per interval, quiet reset, horizontal ignored, line and page units', () => {
  const cards = createWheelAccumulator();
  assert.equal(cards.push({ deltaY: 40 }, 0), 0);
  assert.equal(cards.push({ deltaY: 40 }, 50), 1);
  assert.equal(cards.push({ deltaY: 100 }, 100), 0, 'within 118 ms of the last step');
  assert.equal(cards.push({ deltaY: 10 }, 170), 1);
  assert.equal(cards.push({ deltaY: -50 }, 1000), 0);
  assert.equal(cards.push({ deltaY: -50 }, 1300), 0, 'the sum was forgotten after 260 ms of quiet');
  assert.equal(cards.push({ deltaY: -50 }, 1400), -1);
  assert.equal(cards.push({ deltaY: 500, deltaX: 600 }, 3000), 0, 'a mostly horizontal wheel');
  assert.equal(cards.push({ deltaY: 5, deltaMode: 1 }, 4000), 1, 'lines count 16 px');
  assert.equal(cards.push({ deltaY: 1, deltaMode: 2 }, 5000, 800), 1, 'a page counts the viewport height');
  assert.equal(cards.push({ deltaY: 70 }, 6000), 0);
  assert.equal(cards.push({ deltaY: -1000 }, 6010), 0, 'one delta counts at most 140');

  const rows = createWheelAccumulator({ rows: true });
  assert.equal(rows.push({ deltaY: 63 }, 0), 1);
  assert.equal(rows.push({ deltaY: 63 }, 95), 0);
  assert.equal(rows.push({ deltaY: 63 }, 97), 1);
});

test('the shelf signature changes with the edges of the list, not its middle', () => {
  const items = Array.from({ length: 40 }, (_, i) => ({ type: 'playlist', playlistId: i, title: `P${i}`, sub: 's', tag: '我的歌单' }));
  const base = { source: 'library', pane: 'mine', merged: false, podcasts: true, items, podcastCount: 0 };
  const sig = shelfSignature(base);
  const middle = items.map((it, i) => (i === 20 ? { ...it, title: 'changed' } : it));
  assert.equal(shelfSignature({ ...base, items: middle }), sig);
  const last = items.map((it, i) => (i === 39 ? { ...it, title: 'changed' } : it));
  assert.notEqual(shelfSignature({ ...base, items: last }), sig);
  assert.notEqual(shelfSignature({ ...base, merged: true }), sig);
  assert.notEqual(shelfSignature({ ...base, items: items.slice(1) }), sig);
  const queue = { source: 'queue', items: items.slice(0, 4), queueIndex: 1 };
  assert.notEqual(shelfSignature(queue), shelfSignature({ ...queue, queueIndex: 2 }));
});

test('the hover zone at the right edge, wider while the shelf shows', () => {
  const zone = shelfHoverZone({ width: 1280, height: 800 });
  assert.ok(Math.abs(zone.width - 230.4) < 1e-9);
  assert.deepEqual([zone.top, zone.right, zone.bottom, zone.height], [130, 1280, 650, 520]);
  assert.equal(shelfHoverZone({ width: 400, height: 900 }).width, 148);
  const wide = shelfHoverZone({ width: 1280, height: 800 }, { wide: true });
  assert.ok(Math.abs(wide.width - 716.8) < 1e-9);
  assert.equal(wide.top, 96);
});

// A hand whose fingertips sit at the distance that gives openness r, the thumb tip `gap` from
// the index tip.
function hand(r, gap = 0.3) {
  const points = Array.from({ length: 21 }, () => ({ x: 0.5, y: 0.5, z: 0 }));
  Object.assign(points[0], { x: 0.5, y: 0.8 });
  Object.assign(points[5], { x: 0.42, y: 0.6 });
  Object.assign(points[9], { x: 0.48, y: 0.58 });
  Object.assign(points[13], { x: 0.54, y: 0.59 });
  Object.assign(points[17], { x: 0.6, y: 0.62 });
  const palm = palmCentre(points);
  const width = Math.hypot(0.18, 0.02);
  const d = (0.62 + 0.78 * r) * width;
  [8, 12, 16, 20].forEach((i, k) => {
    const angle = -Math.PI / 2 + (k - 1.5) * 0.3;
    Object.assign(points[i], { x: palm.x + d * Math.cos(angle), y: palm.y + d * Math.sin(angle) });
  });
  Object.assign(points[4], { x: points[8].x + gap, y: points[8].y });
  return points;
}

test('gesture classes: open, hover, pinch under 0.075, fist above 0.68 closedness', () => {
  const cases = [
    [hand(1), 'open'], [hand(0.63), 'open'], [hand(0.5), 'hover'], [hand(0.33), 'hover'],
    [hand(0.31), 'fist'], [hand(0), 'fist'],
    [hand(1, 0.07), 'pinch'], [hand(1, 0.08), 'open'],
    [hand(0.25, 0.01), 'fist'], // too closed to pinch
  ];
  for (const [points, state] of cases) {
    const c = classifyHand(points);
    assert.equal(c.state, state, `r=${openness(points).toFixed(3)}`);
  }
  assert.equal(classifyHand(hand(0.3)).gripTarget.toFixed(2), '0.70');
  assert.equal(classifyHand(hand(0.5)).gripTarget, 0);
  assert.ok(Math.abs(openness(hand(0.4)) - 0.4) < 1e-9);
});

test('landmark smoothing copies the first result and approaches by 35 %', () => {
  const a = hand(1);
  const first = smoothLandmarks(null, a);
  assert.deepEqual(first[8], { x: a[8].x, y: a[8].y, z: 0 });
  const moved = a.map((p) => ({ ...p, x: p.x + 0.1 }));
  const next = smoothLandmarks(first, moved);
  assert.ok(Math.abs(next[0].x - (a[0].x + 0.035)) < 1e-12);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { backCoverLayout, backCoverColors, BACK_COVER_POINTS } from '../assets/stage/back-cover.mjs';

function seq(values) { let i = 0; return () => values[i++ % values.length]; }

test('back-cover points lie behind the 4.8-unit plane with mirrored cover coordinates', () => {
  const l = backCoverLayout(BACK_COVER_POINTS, Math.random);
  for (let i = 0; i < BACK_COVER_POINTS; i += 1) {
    assert.ok(Math.abs(l.position[i * 3]) <= 2.4 && Math.abs(l.position[i * 3 + 1]) <= 2.4);
    const z = l.position[i * 3 + 2];
    assert.ok(z <= -1.5 && z >= -1.9, `z ${z}`);
    assert.ok(Math.abs(l.uv[i * 2] - (0.5 - l.position[i * 3] / 4.8)) < 1e-5, 'x mirrored');
  }
  assert.deepEqual([...l.color.slice(0, 3)].map((c) => Math.round(c * 10) / 10), [0.7, 0.6, 0.8]);
});

test('each point takes the cover pixel under it × 0.85', () => {
  // 2×2 cover: top row red, green; bottom row blue, white.
  const rgba = new Uint8ClampedArray([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255]);
  // u = 0.1 → mirrored uv.x 0.9 (right column); v = 0.9 → top row.
  const l = backCoverLayout(2, seq([0.1, 0.9, 0.5, 0.5, 0.9, 0.1, 0.5, 0.5]));
  backCoverColors(rgba, 2, 2, l.uv, l.color);
  const round = (a) => [...a].map((c) => Math.round(c * 100) / 100);
  assert.deepEqual(round(l.color.slice(0, 3)), [0, 0.85, 0], 'top right: green');
  assert.deepEqual(round(l.color.slice(3, 6)), [0, 0, 0.85], 'bottom left: blue');
});

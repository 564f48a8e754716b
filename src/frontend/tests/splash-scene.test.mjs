import assert from 'node:assert/strict';
import { test } from 'node:test';
import { SOFTWARE_SPLASH_SCALE, buildSplashParticles, splashScale } from '../assets/ui/splash-scene.js';
import { escHtml, clampRange } from '../assets/ui/dom-format.js';

test('particle lists keep their counts and ranges at both ends of the random source', () => {
  for (const r of [0, 0.999999]) {
    const { dust, streaks, bars } = buildSplashParticles(1000, 500, () => r);
    assert.deepEqual([dust.length, streaks.length, bars.length], [84, 22, 34]);
    for (const p of dust) {
      assert.ok(p.r >= 0.28 && p.r <= 1.63 && p.alpha >= 0.025 && p.alpha <= 0.13);
      assert.ok(Math.abs(p.vx) <= 0.09 && Math.abs(p.vy) <= 0.055);
    }
    for (const s of streaks) {
      assert.ok(s.y >= 100 && s.y <= 410 && s.length >= 120 && s.length <= 360 && s.delay <= 1.1);
      assert.ok(s.alpha >= 0.18 && s.alpha <= 0.54 && Math.abs(s.angle) <= (10 * Math.PI) / 180 + 1e-9);
    }
    for (const b of bars) assert.ok(Math.abs(b.dx) <= 460 && b.width >= 18 && b.width <= 104 && b.height >= 1 && b.height <= 6);
  }
});

test('drawing scale is the pixel ratio clamped to 1..1.6, and a fixed low scale on a software renderer', () => {
  for (const [ratio, want] of [[0.5, 1], [1.25, 1.25], [3, 1.6], [undefined, 1], [NaN, 1]]) assert.equal(splashScale(ratio), want);
  for (const ratio of [1, 2, 3]) assert.equal(splashScale(ratio, { software: true }), SOFTWARE_SPLASH_SCALE);
  assert.ok(SOFTWARE_SPLASH_SCALE < 0.5);
});

test('escHtml escapes all five characters and absent values; clampRange bounds numbers', () => {
  assert.equal(escHtml(`<a href="x" title='y'>&</a>`), '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;');
  assert.equal(escHtml(null), '');
  assert.equal(escHtml(undefined), '');
  assert.equal(escHtml(0), '0');
  for (const [v, want] of [[5, 5], [-1, 0], [11, 10], ['7', 7], ['x', 0], [NaN, 0]]) assert.equal(clampRange(v, 0, 10), want);
});

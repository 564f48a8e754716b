import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRipples, rippleTrigger, ageRipples, packRipples, spawnRipple, RIPPLE_SLOTS } from '../assets/stage/ripples.mjs';
import {
  coverGridSize, coverTextureSize, presetCameraPose, clampPreset, transitionFor, startTransition, stepTransition,
  fieldVisibility, PRESETS,
} from '../assets/stage/presets.mjs';
import { PRESET } from '../assets/stage/preset-ids.mjs';

function seq(values) { let i = 0; return () => values[i++ % values.length]; }

test('ripple trigger fires once per bass rise and respects the 0.32 s gap', () => {
  const r = createRipples();
  const rnd = () => 0.1;
  const steps = [
    // [time, bass, bursts expected]
    [0, 0.2, 0], [0.016, 0.5, 2], [0.033, 0.5, 0], [0.05, 0.5, 0], [0.1, 0.2, 0], [0.2, 0.5, 0],
    [0.3, 0.2, 0], [0.4, 0.5, 2], [0.5, 0.26, 0], [0.9, 0.5, 0],
  ];
  for (const [time, bass, want] of steps) assert.equal(rippleTrigger(r, bass, time, rnd), want, `t=${time}`);
});

test('a burst spawns distinct 3×3 anchors with jitter and strength from the bass', () => {
  const r = createRipples();
  // odds pick 3; every anchor draw lands on cell 4 (the centre) and must move on to a free one.
  const rnd = seq([0.9, 4.5 / 9, 0.5, 0.5, 0]);
  assert.equal(rippleTrigger(r, 0.5, 1, rnd), 3);
  const anchors = [];
  for (let i = 0; i < 3; i += 1) {
    const [x, y, age, s] = r.data.slice(i * 4, i * 4 + 4);
    anchors.push(`${x.toFixed(3)},${y.toFixed(3)}`);
    assert.equal(age, 0);
    assert.ok(s >= 0.65 + 0.7 - 1e-6 && s <= 0.65 + 0.7 + 0.25 + 1e-6);
    assert.ok(Math.abs(x) <= 1.728 + 0.35 + 1e-6 && Math.abs(y) <= 1.728 + 0.35 + 1e-6);
  }
  assert.equal(new Set(anchors).size, 3);
});

test('ripple slots age out after 2 s and wrap round robin', () => {
  const r = createRipples();
  for (let i = 0; i < RIPPLE_SLOTS + 2; i += 1) spawnRipple(r, i, 0, 1);
  assert.equal(r.data[0], 12, 'slot 0 reused by the 13th ripple');
  assert.equal(ageRipples(r, 1.5), RIPPLE_SLOTS);
  assert.equal(ageRipples(r, 0.6), 0);
  assert.equal(r.data[3], 0);
});

test('live ripples are packed to the front of the shader table, dead slots skipped', () => {
  const r = createRipples();
  spawnRipple(r, 1, 1, 1);
  spawnRipple(r, 2, 2, 0.004); // below the live threshold
  spawnRipple(r, 3, 3, 0.8);
  const out = new Float32Array(RIPPLE_SLOTS * 4).fill(-1);
  assert.equal(packRipples(r, out), 2);
  assert.deepEqual([...out.slice(0, 8)], [1, 1, 0, 1, 3, 3, 0, Math.fround(0.8)]);
  ageRipples(r, 2.5);
  assert.equal(packRipples(r, out), 0);
});

test('grid and texture sizes follow the cover resolution', () => {
  for (const [res, n, tex] of [[1.55, 183, 512], [1.32, 157, 512], [1.1, 131, 384], [1, 119, 256], [0.75, 89, 256], [0.5, 89, 256], [3, 183, 512]]) {
    assert.equal(coverGridSize(res), n, `grid ${res}`);
    assert.equal(coverTextureSize(res), tex, `texture ${res}`);
  }
});

test('preset ids keep the numbers stored in saved settings, and every id has a table row and a transition', () => {
  assert.deepEqual({ ...PRESET }, { COVER_FIELD: 0, TUNNEL: 1, PLANET: 2, VOID: 3, VINYL: 4, GALAXY: 5, SKULL: 6,
    HEXAGRAM: 7, PARTICLE_CLOCK: 8, STROBE: 9, TOPOGRAPHY: 10 });
  assert.deepEqual(PRESETS.map((p) => p.id), Object.values(PRESET));
  for (const id of Object.values(PRESET)) assert.equal(transitionFor(id).target, id);
});

test('preset switch: index clamp, camera poses, visibility and the transition table', () => {
  assert.equal(clampPreset(-3), 0);
  assert.equal(clampPreset(12), 10);
  assert.equal(clampPreset('x'), 0);
  assert.deepEqual(presetCameraPose(5), { radius: 9.4, elevation: 0.34, azimuth: -0.52 });
  assert.deepEqual(presetCameraPose(9), presetCameraPose(0));

  const vis = (p, s) => fieldVisibility(p, { bloom: true, bloomStrength: 0.62, ...s });
  assert.deepEqual(vis(0), { field: true, bloom: true, backCover: true });
  assert.deepEqual(vis(7), { field: true, bloom: false, backCover: true });
  assert.deepEqual(vis(9), { field: false, bloom: false, backCover: false });
  assert.equal(vis(0, { bloomStrength: 0.01 }).bloom, false);

  for (const [target, duration, b0] of [[0, 0.24, 0.15], [5, 0.3, 0.05], [7, 0.42, 0.2], [8, 0.42, 0.12], [10, 0.42, 0.05], [4, 0.24, 0.15]]) {
    const t = transitionFor(target);
    assert.equal(t.duration, duration, `duration ${target}`);
    assert.equal(t.b0, b0, `b0 ${target}`);
  }

  // 0 → 7: burst raised to 0.2 at once and along the sine envelope for 0.42 s, then back to the record.
  const settings = { scatter: 0.1, point: 1 };
  const u = { scatter: 0.1, burst: 0, pointScale: 1 };
  const cam = { cameraPunch: 0 };
  const tr = startTransition(7, 10, settings, u, cam);
  assert.equal(u.burst, 0.2);
  assert.equal(cam.cameraPunch, 0.1);
  assert.ok(Math.abs(u.scatter - 0.106) < 1e-12);
  u.burst = 0;
  assert.equal(stepTransition(tr, 10.21, settings, u), false);
  assert.ok(Math.abs(u.burst - 0.2) < 1e-3, `mid-way burst ${u.burst}`);
  assert.ok(Math.abs(u.pointScale - 1.032) < 1e-3);
  assert.equal(stepTransition(tr, 10.43, settings, u), true);
  assert.equal(u.pointScale, 1);
  assert.equal(u.scatter, 0.1);
});

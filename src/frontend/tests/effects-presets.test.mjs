import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { STROBE_FLASHES, createStrobeState, fireStrobe, enterStrobe, strobeOpacity, strobeGradient,
  strobeBackgroundOpacity, strobeBeatFlag } from '../assets/stage/layers/strobe.mjs';
import { topographyGridSize, topographyColumns, bandBins, bandTarget, TOPOGRAPHY_BANDS, updateBandLevels, topographyDrive,
  createTopographyRipples, autoTopographyRipples, clickRippleStrength, applyTopographyTheme, resetTopography,
  floatingCube } from '../assets/stage/layers/topography.mjs';
import { parseSkullPoints, skullFlashTarget, skullJawTarget, skullTint, skullZoomScale, clampSkullZoom,
  skullCameraPose } from '../assets/stage/layers/skull.mjs';
import { generateSkullPoints, SKULL_POINTS, JAW_POINTS, BOUNDS } from '../../../scripts/generate-skull-points.mjs';
import { DEFAULT_VISUAL_SETTINGS, cloneRecord } from '../assets/stage/visual-settings.mjs';

const near = (a, b, eps = 1e-3) => assert.ok(Math.abs(a - b) <= eps, `${a} ≉ ${b}`);

test('strobe lockout: beats 150 ms apart flash every second time; rows run 1..9 then 1 again', () => {
  const s = createStrobeState();
  const fired = [];
  for (let i = 0; i < 8; i += 1) fired.push(fireStrobe(s, 1000 + 150 * i) !== null);
  assert.deepEqual(fired, [true, false, true, false, true, false, true, false]);

  const rows = createStrobeState();
  const used = [];
  for (let i = 0; i < 10; i += 1) { fireStrobe(rows, 1000 * i); used.push(rows.row + 1); }
  assert.deepEqual(used, [1, 2, 3, 4, 5, 6, 7, 8, 9, 1]);
});

test('entering the strobe flashes at once and the next beat uses row 1 again', () => {
  const s = createStrobeState();
  for (let i = 0; i < 4; i += 1) fireStrobe(s, 1000 * i);
  assert.equal(enterStrobe(s, 10_000), STROBE_FLASHES[0]);
  assert.equal(fireStrobe(s, 10_100), null, 'inside the lockout of the entering flash');
  assert.equal(fireStrobe(s, 10_300), STROBE_FLASHES[0]);
  assert.equal(fireStrobe(s, 10_600), STROBE_FLASHES[1]);
});

test('strobe fade follows (1 - p)^exponent and ends at 0; gradient and background opacity texts', () => {
  const s = createStrobeState();
  const row = fireStrobe(s, 0);
  near(strobeOpacity(s, row.duration / 2), 0.5 ** row.exponent, 1e-9);
  assert.equal(strobeOpacity(s, row.duration), 0);
  assert.equal(s.active, false);
  assert.equal(strobeGradient(STROBE_FLASHES[2]),
    'radial-gradient(ellipse 105% 78% at 100% 72%, #fff 0%, rgba(248,248,248,.96) 18%, rgba(238,238,238,0.740) 54%, rgba(224,224,224,0.380) 100%)');
  assert.equal(strobeBackgroundOpacity(0.65), '0.350');
  assert.equal(strobeBackgroundOpacity(0), '1.000');
  assert.equal(strobeBeatFlag(3, 2, 0, 0), true, 'a map pulse');
  assert.equal(strobeBeatFlag(2, 2, 0.5, 0.4), true, 'a live rise above 0.09');
  assert.equal(strobeBeatFlag(2, 2, 0.5, 0.45), false);
});

test('topography grid size and band rules', () => {
  assert.deepEqual([0, 46, 100, -5, 500, 'x'].map(topographyGridSize), [96, 155, 224, 96, 224, 155]);
  // Only the corners beyond radius 78 (fully transparent there) are left without an instance.
  for (const n of [96, 155, 224]) {
    const cols = topographyColumns(n);
    const xs = cols.positions.filter((_, i) => i % 2 === 0), zs = cols.positions.filter((_, i) => i % 2 === 1);
    assert.ok(xs.every((x, i) => Math.hypot(x, zs[i]) < 78));
    const expected = Math.PI * 78 * 78 / (cols.step * cols.step);
    assert.ok(Math.abs(cols.count - expected) / expected < 0.02, `${n}: ${cols.count} vs ${expected}`);
    assert.ok(cols.count < n * n);
  }
  const sub = TOPOGRAPHY_BANDS[0];
  assert.deepEqual(bandBins(sub, 44100, 1024), [0, 3]);
  assert.deepEqual(bandBins(TOPOGRAPHY_BANDS[7], 0, 1024), [557, 929], 'unknown rate reads as 44.1 kHz');
  assert.deepEqual(bandBins(TOPOGRAPHY_BANDS[7], 8000, 1024), [1023, 1023], 'bins beyond the last one are cut');
  assert.equal(bandTarget(0.3, sub, 100, false), 0, 'a switched-off band adds nothing');
  near(bandTarget(0.05, sub, 100, true), (0.05 * 2.7 * 2) ** 0.72, 1e-12);
  near(bandTarget(0.05, sub, 50, true), (0.05 * 2.7) ** 0.72, 1e-12);
  assert.equal(bandTarget(1, sub, 100, true), 1);

  const bins = new Uint8Array(1024).fill(64);
  const settings = cloneRecord(DEFAULT_VISUAL_SETTINGS);
  settings.topographyEnabledBands[3] = false;
  const levels = new Float32Array(8);
  for (let i = 0; i < 60; i += 1) updateBandLevels(levels, bins, settings, 48000, 1 / 60);
  assert.equal(levels[3], 0);
  assert.ok(levels[0] > 0.5 && levels[7] > 0.5, String([...levels]));
  const drive = topographyDrive([1, 1, 0, 0, 0, 0, 0, 0], 1, 1, settings, {});
  assert.deepEqual([drive.subBass, drive.bass, drive.energy, drive.warmth, drive.brightness], [1.2, 1.15, 1, 1, 0]);
  near(drive.amplitude, 1.5);
});

test('topography ripples: beats, sharpness and clicks', () => {
  const r = createTopographyRipples();
  const rnd = () => 0.5;
  autoTopographyRipples(r, 0.5, 0, 1, rnd);
  autoTopographyRipples(r, 0.6, 0, 1.1, rnd); // too soon after the last
  autoTopographyRipples(r, 0.7, 0, 1.4, rnd);
  autoTopographyRipples(r, 0.7, 0.5, 1.5, rnd); // beat flat: white only
  assert.deepEqual(r.slots.filter((s) => s.active).map((s) => [s.type, Math.round(s.strength * 100) / 100]),
    [[0, 1.75], [0, 2.19], [1, 1.3]]);
  near(clickRippleStrength(0.5), 1.6, 1e-9);
  assert.equal(clickRippleStrength(5), 3);
  for (let i = 0; i < 12; i += 1) autoTopographyRipples(r, i % 2 ? 0.9 : 0.1, 0, 10 + i, rnd);
  assert.equal(r.slots.length, 10, 'slots are reused round robin');
});

test('topography themes and reset', () => {
  const s = cloneRecord(DEFAULT_VISUAL_SETTINGS);
  applyTopographyTheme(s, 'ink-wash');
  assert.deepEqual([s.topographyTheme, s.topographyBackgroundColor, s.topographyCoolColor, s.topographyWarmColor, s.topographyGlowIntensity],
    ['ink-wash', '#FFFFFF', '#000000', '#000000', 110]);
  applyTopographyTheme(s, 'custom');
  assert.equal(s.topographyTheme, 'custom');
  assert.equal(s.topographyBackgroundColor, '#FFFFFF', 'custom keeps the colours');
  s.topographyTerrainDensity = 90;
  s.topographyBands[0] = 3;
  resetTopography(s);
  assert.deepEqual([s.topographyTheme, s.topographyTerrainDensity, s.topographyBands[0], s.topographyBackgroundColor],
    ['nocturnal', 46, 90, '#03050A']);
  assert.notEqual(s.topographyBands, DEFAULT_VISUAL_SETTINGS.topographyBands, 'a copy, not the frozen defaults');
  const cube = floatingCube(3, 80, 2, s, 1, {});
  assert.ok(cube.size > 0 && cube.stretch > 1 && cube.y >= 6 - 3.01, JSON.stringify(cube));
});

function recordBytes(records) {
  const buf = new ArrayBuffer(records.length * 20);
  const v = new DataView(buf);
  records.flat().forEach((x, i) => v.setFloat32(i * 4, x, true));
  return buf;
}

test('skull file validation: multiples of 20 bytes only', () => {
  assert.deepEqual([...parseSkullPoints(recordBytes([[0.5, -0.25, 0.125, 1.5, 42]]))], [0.5, -0.25, 0.125, 1.5, 42]);
  for (const size of [0, 19, 21, 1_048_321]) {
    assert.throws(() => parseSkullPoints(new ArrayBuffer(size)), /invalid skull asset/, String(size));
  }
  assert.equal(parseSkullPoints(new ArrayBuffer(1_048_320)).length, 52416 * 5);
});

test('skull flash, jaw, zoom and camera rules', () => {
  assert.equal(skullFlashTarget(0.16, 0), 0);
  assert.equal(skullFlashTarget(0.1, 1), 0);
  near(skullFlashTarget(0.5, 0), 0.32, 0.01);
  assert.equal(skullFlashTarget(1, 1), 1);
  for (const t of [0, 1, 2, 3]) {
    const jaw = skullJawTarget(t, 0, 0);
    assert.ok(jaw >= 0.52 && jaw <= 0.88);
  }
  assert.equal(skullJawTarget(0, 5, 1), 0.88);
  assert.deepEqual([clampSkullZoom(-3), clampSkullZoom(4)], [-0.95, 1.28]);
  near(skullZoomScale(1.28), 0.9296, 1e-9);
  near(skullZoomScale(1), 0.945, 1e-9);
  const pose = skullCameraPose(0, false, 0, {});
  assert.deepEqual([pose.px, pose.py, pose.pz, pose.ly], [0, -2.52, 4.98, -0.2]);
  near(skullCameraPose(1, true, 1, {}).pz, 4.88 + 0.78);
  const custom = skullTint({ visualTintMode: 'custom', visualTintColor: '#ff0000' }, null);
  const auto = skullTint({ visualTintMode: 'auto', visualTintColor: '#9db8cf' }, null);
  assert.notDeepEqual(custom, auto);
  assert.match(auto.colorA, /^#[0-9a-f]{6}$/);
});

test('the shipped skull file is the generator output and has the stated shape', () => {
  const bytes = generateSkullPoints();
  const shipped = readFileSync(new URL('../assets/skull-decimation-points.bin', import.meta.url));
  assert.ok(Buffer.from(bytes).equals(shipped), 'regenerate with scripts/generate-skull-points.mjs');
  assert.equal(bytes.length, 1_048_320);
  const v = parseSkullPoints(bytes.buffer);
  const eps = 1e-6;
  let jaw = 0, jawTop = -Infinity;
  const min = [Infinity, Infinity, Infinity, Infinity, Infinity], max = min.map(() => -Infinity);
  for (let i = 0; i < SKULL_POINTS; i += 1) {
    const kind = v[i * 5 + 3];
    const rec = [v[i * 5], v[i * 5 + 1], v[i * 5 + 2], kind % 1, v[i * 5 + 4]];
    rec.forEach((x, k) => { min[k] = Math.min(min[k], x); max[k] = Math.max(max[k], x); });
    if (Math.floor(kind) === 1) { jaw += 1; jawTop = Math.max(jawTop, rec[1]); }
  }
  assert.equal(jaw, JAW_POINTS);
  assert.ok(jawTop < BOUNDS.jawTop, `jaw reaches ${jawTop}`);
  const names = ['x', 'y', 'z', 'shade', 'seed'];
  names.forEach((name, k) => {
    const [lo, hi] = BOUNDS[name];
    assert.ok(min[k] >= lo - eps && max[k] <= hi + eps, `${name} ${min[k]}..${max[k]}`);
    assert.ok(max[k] - min[k] > 0.8 * (hi - lo), `${name} spans ${min[k]}..${max[k]}`);
  });
});

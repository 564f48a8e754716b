import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  computeRenderSize, renderSizeChanged, renderLoadClass, createFrameLimiter, isDeepSleep, isHiddenNoKeep,
  cacheTrimDue, trimOldest, createInteractionBoost,
} from '../assets/stage/render-policy.mjs';
import {
  createAudioFeatures, readBands, normaliseBands, settleFeatures, decayFeatures, mapAudioUniforms, onsetBeat,
} from '../assets/stage/audio-features.mjs';

test('pixel-budget table: ratio = max(floor, min(dpr, cap, sqrt(budget / pixels)))', () => {
  const cases = [
    [{ width: 3840, height: 2160, devicePixelRatio: 1, quality: 'high' }, 0.712],
    [{ width: 390, height: 844, devicePixelRatio: 3, quality: 'high' }, 1.2],
    [{ width: 390, height: 844, devicePixelRatio: 3, quality: 'ultra' }, 1.4],
    [{ width: 1280, height: 720, devicePixelRatio: 1, quality: 'high' }, 1],
    [{ width: 1920, height: 1080, devicePixelRatio: 2, quality: 'eco' }, 0.85],
    [{ width: 7680, height: 4320, devicePixelRatio: 2, quality: 'eco' }, 0.5],
    [{ width: 1920, height: 1080, devicePixelRatio: 2, quality: 'weird' }, 1.2],
    [{ width: 1280, height: 720, devicePixelRatio: 2, deepSleep: true }, 0.3],
  ];
  for (const [input, want] of cases) {
    const got = computeRenderSize(input);
    assert.equal(Math.round(got.ratio * 1000) / 1000, want, JSON.stringify(input));
  }
  const sleep = computeRenderSize({ width: 1280, height: 720, devicePixelRatio: 0.2, deepSleep: true });
  assert.deepEqual(sleep, { mode: 'sleep', width: 4, height: 4, ratio: 0.2 });

  const a = computeRenderSize({ width: 1280, height: 720 });
  assert.equal(renderSizeChanged(null, a), true);
  assert.equal(renderSizeChanged(a, { ...a, ratio: a.ratio + 0.0005 }), false);
  assert.equal(renderSizeChanged(a, { ...a, ratio: a.ratio + 0.002 }), true);
  assert.equal(renderSizeChanged(a, { ...a, mode: 'sleep' }), true);

  for (const [w, r, want] of [[7200000, 0, 2], [0, 5000000, 2], [3200000, 0, 1], [0, 3600000, 1], [3199999, 3599999, 0]]) {
    assert.equal(renderLoadClass(w, r), want);
  }
});

test('frame limiter: 60 fps cap under a 120 Hz clock, early frames skipped, stalls reset the schedule', () => {
  const lim = createFrameLimiter();
  let rendered = 0;
  for (let i = 0; i <= 240; i += 1) if (lim.tick(i * (1000 / 120))) rendered += 1;
  assert.ok(lim.stats.fps <= 61 && lim.stats.fps >= 59, `fps ${lim.stats.fps}`);
  assert.equal(rendered, 121);
  assert.equal(lim.stats.skipped, 120);

  const l2 = createFrameLimiter();
  assert.equal(l2.tick(1000), true);
  assert.equal(l2.state.dt, 0);
  assert.equal(l2.tick(1010), false, '10 ms after the last rendered frame is skipped');
  assert.equal(l2.tick(1100), true, '100 ms later renders');
  assert.equal(l2.state.last, 1100, 'and resets the schedule to now');
  assert.equal(l2.state.dt, 0.05, 'the step is capped at 0.05 s');
  assert.equal(l2.stats.longFrames, 1);
  // A slightly late frame keeps the grid: 1100 + 16.67 × 2.
  assert.equal(l2.tick(1135), true);
  assert.ok(Math.abs(l2.state.last - (1100 + 2000 / 60)) < 1e-9);
  // boostInteraction: the next frame renders at once.
  l2.renderNext();
  assert.equal(l2.tick(1136), true);
  // Deep sleep: 1 fps target.
  const l3 = createFrameLimiter();
  l3.tick(0, 1);
  assert.equal(l3.tick(500, 1), false);
  assert.equal(l3.tick(1000, 1), true);
  assert.equal(l3.stats.mode, '1fps');
});

test('render policy: deep sleep, trims and interaction boost', () => {
  for (const [input, deep, hiddenNoKeep] of [
    [{ policy: 'keep', hidden: true }, false, false],
    [{ policy: 'auto', hidden: true }, true, true],
    [{ policy: 'release', hidden: false, minimized: true }, true, false],
    [{ policy: 'auto', hidden: false }, false, false],
  ]) {
    assert.equal(isDeepSleep(input), deep, JSON.stringify(input));
    assert.equal(isHiddenNoKeep(input), hiddenNoKeep);
  }
  const base = { startedAt: 0, lastTrimAt: undefined };
  assert.equal(cacheTrimDue({ ...base, now: 20000, deepSleep: false }), '', 'not in the first 30 s');
  assert.equal(cacheTrimDue({ ...base, now: 31000, deepSleep: false }), 'active-frame');
  assert.equal(cacheTrimDue({ startedAt: 0, lastTrimAt: 31000, now: 60000, deepSleep: false }), '');
  assert.equal(cacheTrimDue({ startedAt: 0, lastTrimAt: 31000, now: 76000, deepSleep: false }), 'active-frame');
  assert.equal(cacheTrimDue({ startedAt: 0, lastTrimAt: 1000, now: 4700, deepSleep: true, policy: 'release' }), 'release-frame');
  assert.equal(cacheTrimDue({ startedAt: 0, lastTrimAt: 1000, now: 4700, deepSleep: true, policy: 'auto' }), '');
  assert.equal(cacheTrimDue({ startedAt: 0, lastTrimAt: 1000, now: 8000, deepSleep: true, policy: 'auto' }), 'deep-frame');

  const m = new Map([['a', 1], ['cur', 2], ['b', 3], ['c', 4]]);
  assert.equal(trimOldest(m, 2, (k) => k === 'cur'), 2);
  assert.deepEqual([...m.keys()], ['cur', 'c']);

  const boost = createInteractionBoost();
  boost.boost(1000, 'canvas-drag', 1200);
  boost.boost(1100, 'canvas-wheel', 100);
  assert.equal(boost.deadline, 2200, 'a shorter boost never shortens the deadline');
  assert.equal(boost.reason, 'canvas-wheel');
  assert.equal(boost.isInteracting(2199), true);
  assert.equal(boost.isInteracting(2200), false);
});

function bins(bassByte, midByte, trebleByte) {
  const f = new Uint8Array(1024);
  f.fill(bassByte, 0, 7); f.fill(midByte, 140, 280); f.fill(trebleByte, 280, 1024);
  return f;
}
function wave(amp) {
  const t = new Uint8Array(2048);
  for (let i = 0; i < t.length; i += 1) t[i] = 128 + Math.round(amp * 127 * Math.sin(i / 5));
  return t;
}

test('audio features: bands, adaptive peaks and smoothing rise with loud input and decay when paused', () => {
  const f = createAudioFeatures();
  readBands(f, bins(255, 0, 0), wave(0));
  assert.equal(f.bass, 1);
  assert.equal(f.treble, 0);
  assert.equal(f.rms, 0);
  const loudF = bins(220, 140, 90), loudT = wave(0.6);
  for (let i = 0; i < 60; i += 1) { readBands(f, loudF, loudT); normaliseBands(f); settleFeatures(f, 1 / 60); }
  assert.ok(f.bassSmooth > 0.5 && f.bassSmooth <= 0.82, `bassSmooth ${f.bassSmooth}`);
  assert.ok(f.trebleSmooth <= 0.56 && f.energySmooth <= 0.72);
  assert.ok(f.bassPeak >= f.bass);
  const out = {};
  mapAudioUniforms(f, 0, 0.85, null, out);
  assert.ok(out.bass > 0.3 && out.bass <= 0.9 * 0.85);
  // Paused: bands fall by 0.91 per frame and the beat by 0.82; within a second all is near zero.
  f.beatLevel = 0.6;
  const b0 = f.bassSmooth;
  decayFeatures(f);
  assert.ok(Math.abs(f.bassSmooth - b0 * 0.91) < 1e-12);
  assert.ok(Math.abs(f.beatLevel - 0.6 * 0.82) < 1e-12);
  for (let i = 0; i < 59; i += 1) decayFeatures(f);
  mapAudioUniforms(f, 0, 0.85, null, out);
  assert.ok(out.bass < 0.01 && out.beat < 0.001 && out.energy < 0.01, JSON.stringify(out));
});

test('audio features: onset beat, map pulse decay and the per-preset band separation', () => {
  const f = createAudioFeatures();
  Object.assign(f, { lowOnset: 0.5, low: 0.6, energyOnset: 0.05 });
  onsetBeat(f);
  assert.equal(f.beatLevel, 0.09);
  f.beatLevel = 0; f.mapPulse = 0.5;
  settleFeatures(f, 1);
  assert.equal(f.beatLevel, 0.5);
  assert.ok(Math.abs(f.mapPulse - 0.16) < 1e-12);

  const g = createAudioFeatures();
  Object.assign(g, { bassSmooth: 0.6, midSmooth: 0.5, trebleSmooth: 0.4, energySmooth: 0.3, beatLevel: 0.5 });
  const o = {};
  const cases = [
    // preset → check
    [0, (u) => Math.abs(u.bass - Math.min(0.9, 1.05 * 0.6 + 0.18 * 0.5)) < 1e-12 && u.beat === 0.5],
    [5, (u) => u.bass <= 0.46 + 1e-12 && u.mid <= 0.4 + 1e-12 && u.treble <= 0.36 + 1e-12 && Math.abs(u.beat - 0.17) < 1e-12],
    [7, (u) => u.bass <= 0.92 && u.mid <= 0.76 && u.treble <= 0.72],
    [4, (u) => u.bass === 1 && u.mid === 1 && u.treble === 1],
  ];
  for (const [preset, check] of cases) {
    mapAudioUniforms(g, preset, 1, null, o);
    assert.ok(check(o), `preset ${preset}: ${JSON.stringify(o)}`);
  }
  mapAudioUniforms(g, 0, 1, { sectionChange: 0, sectionEnergy: 0.9 }, o);
  assert.ok(Math.abs(o.energy - 0.54 * 0.9) < 1e-12);
});

import test from 'node:test';
import assert from 'node:assert/strict';
import { kickSignal } from './fixtures/beat-signals.mjs';
import { bandEnvelope } from '../assets/beats/dsp.js';
import {
  BAND_FILTERS, buildBandSet, assembleQvMap, cleanTrackerBeats, findOnsets, fitKickLine, phaseCorrection, pulseFromCamera,
} from '../assets/beats/qv-core.js';
import { analysisProfileFor, bandHelpers, SOFT_GROOVE_PROFILE } from '../assets/beats/soft-groove.js';

function bandsOf(samples, rate, seconds, profile) {
  const env = Object.fromEntries(BAND_FILTERS.map(([name, hp, lp]) => [name, bandEnvelope(samples, rate, hp, lp)]));
  return buildBandSet(env, { duration: seconds }, profile);
}
const nearestError = (beats, kicks) => Math.max(...beats.map((b) => Math.min(...kicks.map((k) => Math.abs(k - b.time)))));

const sig = kickSignal({ seconds: 24 });
const bands = bandsOf(sig.samples, sig.rate, sig.seconds);

test('120 BPM kicks: onset grid at 0.5 s, camera beats on the kicks, with or without the tracker', async () => {
  const local = await assembleQvMap({ bands, duration: sig.seconds, trackerBeats: null, now: 5 });
  assert.equal(local.tempoSource, 'local');
  assert.ok(Math.abs(local.gridStep - 0.5) <= 0.02, `grid step ${local.gridStep}`);
  assert.ok(local.cameraBeats.length >= sig.kicks.length - 2, `${local.cameraBeats.length} camera beats`);
  assert.ok(nearestError(local.cameraBeats, sig.kicks) <= 0.025);
  assert.equal(local.analyzedAt, 5);

  // A tracker 70 ms late is pulled into phase with the onsets.
  const lines = [];
  const late = sig.kicks.map((k) => k + 0.07);
  const tracked = await assembleQvMap({ bands, duration: sig.seconds, trackerBeats: late, tempo: 120, log: (...a) => lines.push(a.join(' ')) });
  assert.equal(tracked.tempoSource, 'music-tempo');
  assert.ok(Math.abs(tracked.gridStep - 0.5) <= 0.02);
  assert.ok(nearestError(tracked.cameraBeats, sig.kicks) <= 0.025);
  assert.ok(lines.some((l) => l.startsWith('music-tempo phase correction: -0.070s')), lines.join('\n'));
  assert.deepEqual(tracked.cameraBeats.slice(0, 5).map((b) => b.combo), ['downbeat', 'push', 'drop', 'rebound', 'downbeat']);
  assert.equal(tracked.visualBeatCount, tracked.cameraBeats.filter((b) => b.primary && b.camera && b.pulse).length);
});

test('silence, a too-short track and a 3-beat tracker reply give the local map', async () => {
  const quiet = new Float32Array(44100 * 5);
  const silent = await assembleQvMap({ bands: bandsOf(quiet, 44100, 5), duration: 5, trackerBeats: [] });
  assert.deepEqual([silent.cameraBeats, silent.pulseBeats, silent.beats, silent.gridStep], [[], [], [], 0]);

  const short = kickSignal({ seconds: 0.5 });
  const tiny = await assembleQvMap({ bands: bandsOf(short.samples, short.rate, 0.5), duration: 0.5, trackerBeats: null });
  assert.equal(tiny.beats.length, 0);
  assert.equal(tiny.tempoSource, 'local');

  const three = await assembleQvMap({ bands, duration: sig.seconds, trackerBeats: [1, 1.5, 2] });
  assert.equal(three.tempoSource, 'local');
});

// A kick alone (a falling sine, nothing above the body band but its attack): the bands above
// are near silence, and the attack leaking into them must not make the kicks "not kick-like"
// (the map had 0 camera beats whenever the tracker did not answer in time).
test('a bare kick track gives camera beats on the kicks without the tracker', async () => {
  const rate = 44100;
  const seconds = 12;
  const samples = new Float32Array(seconds * rate);
  for (let i = 0; i < samples.length; i += 1) {
    const t = i / rate;
    const k = t % 0.5;
    samples[i] = 0.92 * Math.exp(-k / 0.09) * Math.sin(2 * Math.PI * (55 + 90 * Math.exp(-k / 0.02)) * k)
      + 0.03 * Math.sin(2 * Math.PI * 330 * t);
  }
  const kicks = Array.from({ length: seconds * 2 }, (_, i) => i * 0.5);
  const map = await assembleQvMap({ bands: bandsOf(samples, rate, seconds), duration: seconds, trackerBeats: null });
  assert.ok(map.visualBeatCount >= kicks.length - 4, `${map.visualBeatCount} visual beats`);
  assert.ok(Math.abs(map.gridStep - 0.5) < 0.005, `grid step ${map.gridStep}`);
  assert.ok(nearestError(map.cameraBeats, kicks) <= 0.025, `${nearestError(map.cameraBeats, kicks)}`);
});

// Kick times fall on 10 ms frames; a grid stepping by the median interval (0.47 s for 128 BPM)
// is 160 ms off the kicks after a minute.
test('the kick grid stays on a steady beat whose step is no whole number of frames', async () => {
  const fitted = [[0.46875, 0.31], [60 / 174, 1.005], [0.6, 0.73]].map(([step, first]) => {
    const kicks = Array.from({ length: 400 }, (_, i) => Math.round((first + i * step) * 100) / 100);
    return [step, first, fitKickLine(kicks, Math.round(step * 100) / 100)];
  });
  for (const [step, first, line] of fitted) {
    assert.ok(Math.abs(line.step - step) < 0.0002, `${step}: fitted ${line.step}`);
    assert.ok(Math.abs(line.start - first) < 0.006, `${step}: starts at ${line.start}`);
  }

  const seconds = 60;
  const sig = kickSignal({ seconds, bpm: 128, first: 0.31 });
  const map = await assembleQvMap({ bands: bandsOf(sig.samples, sig.rate, seconds), duration: seconds, trackerBeats: null });
  const late = sig.kicks.filter((k) => k > seconds - 20);
  const onGrid = map.cameraBeats.filter((b) => b.time > seconds - 20);
  assert.ok(onGrid.length >= 0.8 * late.length, `${onGrid.length} camera beats for ${late.length} kicks in the last 20 s`);
  assert.ok(nearestError(onGrid, late) <= 0.02, `late beats ${nearestError(onGrid, late) * 1000} ms off`);
});

test('a stale job ends the onset search with nothing', async () => {
  let yields = 0;
  const long = kickSignal({ seconds: 12 });
  const result = await findOnsets(bandsOf(long.samples, long.rate, 12), 12,
    { frameYield: async () => { yields += 1; }, isStale: () => true });
  assert.equal(result, null);
  assert.equal(yields, 1);
});

test('tracker cleaning: range, order and minimum spacing', () => {
  const cases = [
    { times: [3, 1, NaN, 0.01, 9.99, 2], duration: 10, want: [1, 2, 3] },
    // Fast tracker (0.25 s median): spacing min(0.44, 1.65 × 0.25) thins every other beat.
    { times: [1, 1.25, 1.5, 1.75, 2, 2.25, 2.5], duration: 10, want: [1, 1.5, 2, 2.5] },
    { times: [1, 1.3, 1.8, 2.3, 2.8], duration: 10, want: [1, 1.8, 2.3, 2.8] },
  ];
  for (const { times, duration, want } of cases) assert.deepEqual(cleanTrackerBeats(times, duration), want);
});

test('phase correction needs 8 tracker beats, agreeing onsets and a shift of at least 45 ms', () => {
  const tracker = Array.from({ length: 16 }, (_, i) => 2 + i * 0.5);
  const onsets = (shift) => tracker.map((t) => ({ time: t + shift, strength: 0.9, camera: true, primary: true, low: 0.6, mass: 0.7 }));
  assert.ok(Math.abs(phaseCorrection(tracker, onsets(0.1), 0.5, 20) - 0.1) < 0.005);
  assert.equal(phaseCorrection(tracker, onsets(0.03), 0.5, 20), 0);
  assert.equal(phaseCorrection(tracker.slice(0, 7), onsets(0.1), 0.5, 20), 0);
  // Weak non-camera onsets are ignored.
  assert.equal(phaseCorrection(tracker, onsets(0.1).map((b) => ({ ...b, camera: false, strength: 0.3 })), 0.5, 20), 0);
});

test('pulse beats: main beats kept by strength or impact; bare numbers count', () => {
  const { pulseBeats, visualBeatCount } = pulseFromCamera([
    1, { time: 2, strength: 0.3, impact: 0.1 }, { time: 3, strength: 0.3, impact: 0.25, combo: 'push' },
    { time: 4, primary: false, strength: 0.9 },
  ]);
  assert.equal(visualBeatCount, 3);
  assert.deepEqual(pulseBeats.map((b) => b.time), [1, 3]);
  assert.equal(pulseBeats[1].combo, 'push');
});

test('soft-groove profile: chosen by title, sparse camera keeps few beats, restarts when too sparse', () => {
  assert.equal(analysisProfileFor({ name: '晴 天', artist: 'x' }).id, 'soft-groove');
  assert.equal(analysisProfileFor({ title: 'QingTian (live)' }).id, 'soft-groove');
  assert.equal(analysisProfileFor({ name: 'Other', artist: 'y' }).id, 'default');

  const set = { nFrames: 20000, energy: new Float32Array(20000), bodyEnergy: new Float32Array(20000),
    vocalEnergy: new Float32Array(20000), snapEnergy: new Float32Array(20000), onset: new Float32Array(20000),
    bodyOnset: new Float32Array(20000), vocalOnset: new Float32Array(20000), snapOnset: new Float32Array(20000),
    lowRef: 1, bodyRef: 1, vocalRef: 1, snapRef: 1, lowOnsetRef: 1, bodyOnsetRef: 1, vocalOnsetRef: 1, snapOnsetRef: 1 };
  const helpers = bandHelpers(set, { ...SOFT_GROOVE_PROFILE, introPattern: false });
  const five = Array.from({ length: 5 }, (_, i) => ({ time: 2 + i * 0.5, index: i }));
  assert.equal(helpers.sparseSoftGrooveCamera(five, 0.5, 200), five);

  // 200 s of 0.5 s beats, strong only on every fourth beat: the phase walk gives 100 beats
  // (more than the minimum of 62) on the strong phase, at least 1.12 s apart.
  const beats = Array.from({ length: 396 }, (_, i) => ({ time: 1 + i * 0.5, index: i,
    grooveEvidence: i % 4 === 1 ? 0.9 : 0.1, impact: 0.5, strength: 0.5, low: 0.5, body: 0.3 }));
  const lines = [];
  const sparse = helpers.sparseSoftGrooveCamera(beats, 0.5, 200, (...a) => lines.push(a.join(' ')));
  assert.ok(sparse.length >= 62, `${sparse.length}`);
  assert.ok(sparse.every((b) => b.index % 4 === 1 && b.sparse && b.tone === 'soft-groove-sparse'));
  assert.ok(sparse.slice(1).every((b, i) => b.time - sparse[i].time >= 1.12));
  // Only the first 80 s groove: the phase walk finds 40 beats (below the minimum of 62) and
  // starts again from every camera-and-pulse beat, which takes beats off the 2 s rail too.
  const early = beats.map((b) => ({ ...b, grooveEvidence: 0.3, low: 0.4, body: 0.1,
    impact: b.time < 80 ? 0.5 : 0, strength: b.time < 80 ? 0.5 : 0 }));
  const restarted = helpers.sparseSoftGrooveCamera(early, 0.5, 200, () => {});
  assert.ok(restarted.length > 40 && restarted.length < 62, `${restarted.length}`);
  assert.ok(restarted.some((b) => b.index % 4 !== 0));
  assert.ok(restarted.every((b) => b.sparse && b.time < 80));
});

import test from 'node:test';
import assert from 'node:assert/strict';
import { createLiveBeatState, liveBeatStep, resetLiveBeat } from '../assets/beats/live-beat.js';

const RATE = 44100;
const BIN_HZ = RATE / 2048;
const bins = (lo, hi) => [Math.max(1, Math.floor(lo / BIN_HZ)), Math.min(1023, Math.ceil(hi / BIN_HZ))];

// A synthetic analyser: a quiet bed, kicks in the sub/low bands and optional vocal onsets, each
// decaying after its start. Returns the frames' results.
function run({ kicks = [], vocals = [], seconds = 6, dj = false, fps = 60, state = createLiveBeatState(), djRecord }) {
  const freq = new Uint8Array(1024);
  const timeData = new Uint8Array(2048);
  const [kLo, kHi] = bins(38, 165);
  const [vLo, vHi] = bins(420, 2600);
  const envelope = (events, t, tau) => {
    let a = 0;
    for (const start of events) if (t >= start) a = Math.max(a, Math.exp(-(t - start) / tau));
    return a;
  };
  resetLiveBeat(state, 0, dj);
  const hits = [];
  for (let frame = 0; frame < seconds * fps; frame += 1) {
    const t = frame / fps;
    const kick = envelope(kicks, t, 0.07);
    const vocal = envelope(vocals, t, 0.12);
    freq.fill(12);
    for (let i = kLo; i <= kHi; i += 1) freq[i] = Math.round(18 + 225 * kick + 60 * vocal);
    for (let i = vLo; i <= vHi; i += 1) freq[i] = Math.round(16 + 235 * vocal);
    const amp = 0.05 + 0.6 * Math.max(kick, vocal);
    for (let i = 0; i < 2048; i += 1) timeData[i] = Math.round(128 + 127 * amp * Math.sin(i / 9));
    const out = liveBeatStep(state, { freq, timeData, sampleRate: RATE, currentTime: t, dt: 1 / fps, dj, djRecord });
    if (out.hit) hits.push({ ...out, frame });
  }
  return { hits, state };
}

const grid = (step, from, to) => Array.from({ length: Math.floor((to - from) / step) + 1 }, (_, i) => from + i * step);

test('120 BPM kicks: no beat while warming up, then one beat per kick and a learned 0.5 s gap', () => {
  const kicks = grid(0.5, 0.1, 8);
  const { hits, state } = run({ kicks, seconds: 8 });
  assert.ok(hits.length >= 10, `hits ${hits.length}`);
  assert.ok(hits[0].time >= 1.15, `first hit at ${hits[0].time}`);
  for (const hit of hits) {
    const nearest = kicks.reduce((best, k) => (Math.abs(k - hit.time) < Math.abs(best - hit.time) ? k : best));
    assert.ok(Math.abs(nearest - hit.time) < 0.05, `hit ${hit.time} far from a kick`);
  }
  assert.ok(Math.abs(state.tempoGap - 0.5) < 0.03, `gap ${state.tempoGap}`);
  assert.deepEqual(hits.slice(0, 4).map((h) => h.combo).map((c) => (c === 'accent' ? 'x' : c)).filter((c) => c !== 'x')[0], 'downbeat');
});

test('the first frames after a reset never beat, even on a kick', () => {
  for (const [dj, frames] of [[false, 17], [true, 7]]) {
    const state = createLiveBeatState();
    // Warm-up by time is over at once when the reset happened long ago; the frame count still holds.
    const { hits } = run({ kicks: grid(0.05, 0, 0.5), seconds: 0.5, dj, state });
    assert.ok(hits.every((h) => h.frame >= frames), `dj=${dj}: ${hits.map((h) => h.frame)}`);
  }
});

test('loud vocal onsets whose low end is outweighed by the voice are rejected', () => {
  const { hits, state } = run({ vocals: grid(0.5, 1.6, 6), seconds: 6 });
  assert.equal(hits.length, 0);
  assert.ok(state.stats.rejected > 0);
});

test('DJ mode: beats are stamped 26 ms early and feed the DJ record', () => {
  const djRecord = {};
  const { hits } = run({ kicks: grid(0.46, 0.1, 6), seconds: 6, dj: true, djRecord });
  assert.ok(hits.length > 5);
  for (const hit of hits) assert.ok(Math.abs((hit.frame / 60 - hit.time) - 0.026) < 1e-9);
  assert.ok(djRecord.tempoGap > 0);
  assert.ok(Math.abs(djRecord.lastBeatTime - hits.at(-1).frame / 60) < 1e-9);
});

test('DJ mode: an on-time kick inside the minimum interval is blocked', () => {
  // Learn nothing: put the state straight into a locked 0.35 s tempo, a hit 0.30 s ago.
  const state = createLiveBeatState();
  const freq = new Uint8Array(1024);
  const timeData = new Uint8Array(2048).fill(128);
  const [kLo, kHi] = bins(38, 165);
  resetLiveBeat(state, -5, true);
  // Settle a quiet bed first so the kick is a clear onset.
  for (let i = 0; i < 60; i += 1) {
    freq.fill(12);
    liveBeatStep(state, { freq, timeData, sampleRate: RATE, currentTime: 10 + i / 60, dt: 1 / 60, dj: true });
  }
  const now = 11;
  Object.assign(state, { tempoGap: 0.35, tempoConfidence: 0.9, lastHit: now - 0.3 });
  freq.fill(12);
  for (let i = kLo; i <= kHi; i += 1) freq[i] = 250;
  const blockedBefore = state.stats.blocked;
  const out = liveBeatStep(state, { freq, timeData, sampleRate: RATE, currentTime: now, dt: 1 / 60, dj: true });
  assert.equal(out.hit, false);
  assert.equal(state.stats.blocked, blockedBefore + 1);
});

test('a frame step allocates nothing new: the same result records come back', () => {
  const state = createLiveBeatState();
  const input = { freq: new Uint8Array(1024), timeData: new Uint8Array(2048).fill(128), sampleRate: RATE, currentTime: 0, dt: 1 / 60 };
  const first = liveBeatStep(state, input);
  const second = liveBeatStep(state, { ...input, currentTime: 1 / 60 });
  assert.strictEqual(first, second);
});

import test from 'node:test';
import assert from 'node:assert/strict';
import { kickSignal, bufferOf } from './fixtures/beat-signals.mjs';
import { buildKickGrid, kickGridFromScan, estimateStep, scanLowBand } from '../assets/beats/kick-grid.js';
import { createDjMode, djKey, djDuration, isLongEpisode, djRouteAddress } from '../assets/beats/dj-mode.js';
import { TooLongError } from '../assets/beats/analysis.js';

const nearestError = (beats, kicks) => Math.max(...beats.map((b) => Math.min(...kicks.map((k) => Math.abs(k - b.time)))));

test('DJ kick grid: 120 BPM at 44.1, 22.05 and 16 kHz gives a 0.5 s grid on the kicks', async () => {
  for (const rate of [44100, 22050, 16000]) {
    const sig = kickSignal({ seconds: 30, rate });
    const map = await buildKickGrid(bufferOf(sig.samples, rate), undefined, 7);
    assert.ok(Math.abs(map.gridStep - 0.5) <= 0.02, `${rate}: step ${map.gridStep}`);
    // Below 25.6 kHz the frames are longer than 10 ms: beat times must not stretch with them.
    assert.ok(nearestError(map.cameraBeats, sig.kicks) <= 0.025, `${rate}: ${nearestError(map.cameraBeats, sig.kicks)}`);
    assert.ok(map.cameraBeats.length >= sig.kicks.length - 2, `${rate}: ${map.cameraBeats.length}`);
    assert.equal(map.tempoSource, 'podcast-dj-low-offline');
    assert.ok(map.beats.every((b) => b.dj && b.grid && b.kickOnly && b.tone === 'podcast-dj-low-grid'));
    assert.equal(map.visualBeatCount, map.cameraBeats.length);
    assert.ok(map.pulseBeats.every((b) => b.dj && (b.impact >= 0.16 || b.combo === 'downbeat')));
  }
});

test('DJ kick grid: silence gives the empty map', async () => {
  const map = await buildKickGrid(bufferOf(new Float32Array(22050 * 8), 22050), undefined, 3);
  assert.deepEqual(map, { kicks: [], beats: [], pulseBeats: [], cameraBeats: [], duration: 8, visualBeatCount: 0,
    tempoSource: 'podcast-dj-low-empty', analyzedAt: 3 });
});

test('scan: frame size and hop follow the sample rate; stale scans end with nothing', async () => {
  const scan = await scanLowBand(bufferOf(new Float32Array(22050), 22050));
  assert.equal(scan.nFrames, Math.floor(22050 / 256));
  assert.equal(scan.hopSec, 256 / 22050);
  const chips = [];
  const stale = await scanLowBand(bufferOf(new Float32Array(44100 * 10), 44100),
    { frameYield: async () => {}, isStale: () => true, chip: (t) => chips.push(t), log: () => {} });
  assert.equal(stale, null);
  assert.deepEqual(chips, ['DJ kick scan 0%']);
});

test('a long recording (4,300 s) uses 96 s sections, one step each', async () => {
  const hop = 0.0125;
  const frames = Math.floor(4300 / hop);
  const L = new Float32Array(frames).fill(0.01);
  const H = new Float32Array(frames).fill(0.01);
  for (let t = 0.3; t < 4299; t += 0.5) {
    const f = Math.round(t / hop);
    for (let k = 0; k < 6; k += 1) { L[f + k] = 0.5 * Math.exp(-k / 3); H[f + k] = 0.7 * Math.exp(-k / 3); }
  }
  const map = await kickGridFromScan({ duration: 4300, hitEnergy: H, hopSec: hop, lowEnergy: L, nFrames: frames });
  assert.equal(map.sectionSteps.length, Math.ceil(4300 / 96));
  assert.ok(map.sectionSteps.every((s) => Math.abs(s - 0.5) < 0.01));
  const last = map.cameraBeats[map.cameraBeats.length - 1];
  assert.ok(last.time > 4290 && nearestError([last], [Math.round((last.time - 0.3) / 0.5) * 0.5 + 0.3]) <= 0.025);
});

// A step that is no whole number of frames, over a long recording: the grid must not walk off.
test('DJ kick grid: a steady beat stays on the kicks for six minutes', async () => {
  for (const bpm of [128]) {
    const rate = 16000;
    const seconds = 360;
    const sig = kickSignal({ seconds, rate, bpm, first: 0.31 });
    const map = await buildKickGrid(bufferOf(sig.samples, rate), undefined, 1);
    const late = sig.kicks.filter((k) => k > seconds - 60);
    const last = late[late.length - 1];
    const beats = map.beats.filter((b) => b.time > seconds - 60 && b.time < last + 0.1);
    assert.ok(Math.abs(beats.length - late.length) <= 1, `${bpm}: ${beats.length} beats for ${late.length} kicks`);
    assert.ok(nearestError(beats, late) <= 0.02, `${bpm}: late beats ${nearestError(beats, late) * 1000} ms off`);
  }
});

test('step estimate: a clear 0.5 s pulse keeps 0.5 s; 3 candidates are too few', () => {
  const cands = Array.from({ length: 40 }, (_, i) => ({ time: 1 + i * 0.5, power: 1 }));
  assert.ok(Math.abs(estimateStep(cands) - 0.5) < 0.002);
  assert.equal(estimateStep(cands.slice(0, 2)), 0);
  // An 0.8 s pulse with every off-beat present still answers one of the two steps in range.
  const off = Array.from({ length: 60 }, (_, i) => ({ time: 1 + i * 0.4, power: i % 2 ? 0.3 : 1 }));
  assert.ok([0.4, 0.8].some((s) => Math.abs(estimateStep(off) - s) < 0.01));
});

test('DJ keys, durations and the server/page split', () => {
  assert.equal(djKey({ type: 'local', localKey: 'a.mp3:1:2' }), 'local:a.mp3:1:2');
  assert.equal(djKey({ programId: 0, id: 5 }), 'podcast:0');
  assert.equal(djKey({ name: 'ep' }), 'podcast:ep');
  assert.equal(djKey(null), '');
  const cases = [
    [{ duration: 3600000 }, 'https://x/a.mp3', 3600, true],
    [{ duration: 3000000 }, 'https://x/a.mp3', 3000, false],
    [{}, 'http://x/a.mp3', 0, true],
    [{ duration: 7200 }, 'blob:http://127.0.0.1/abc', 7200, false],
  ];
  for (const [record, address, seconds, long] of cases) {
    assert.equal(djDuration(record), seconds);
    assert.equal(isLongEpisode(address, seconds), long, address + seconds);
  }
  assert.equal(djRouteAddress('https://x/a b.mp3', 0, true), '/api/podcast/dj-beatmap?url=https%3A%2F%2Fx%2Fa%20b.mp3&duration=0&intro=180');
});

function fakeDj({ replies = {}, bytes = new ArrayBuffer(8), buffer = null } = {}) {
  const calls = { get: [], fetch: [], toasts: [], chips: [], maps: [] };
  let time = 0;
  const timers = [];
  const env = {
    now: () => time,
    chip: { show: (t) => calls.chips.push(t), hide: () => calls.chips.push('(hidden)') },
    toast: (t) => calls.toasts.push(t),
    getJson: async (address) => {
      calls.get.push(address);
      const intro = address.includes('&intro=180');
      return replies[intro ? 'intro' : 'full'] || { status: 502, ok: false, json: { ok: false, error: 'down' } };
    },
    fetchBytes: async (address) => { calls.fetch.push(address); return bytes; },
    canDecode: () => true,
    decode: async () => buffer,
    waits: { idleWait: async () => {}, frameYield: async () => {}, idleFrameRun: (fn) => timers.push(fn) },
    setTimeout: (fn) => { timers.push(fn); return timers.length; },
    clearTimeout: () => {},
    requestIdle: (fn) => fn(),
    stage: { useDjMap: (m) => calls.maps.push(m), clearSongMap: () => {}, setDj: () => {} },
    abortSongAnalysis: () => {},
    currentTime: () => 0,
    log: () => {},
    warn: () => {},
  };
  const dj = createDjMode(env);
  const flush = async () => {
    for (let i = 0; i < 20 && timers.length; i += 1) {
      timers.shift()();
      await new Promise((r) => setImmediate(r));
    }
  };
  return { dj, calls, flush, tick: (ms) => { time += ms; } };
}

const serverMap = (partial) => ({ cameraBeats: [1, 2, 3, 4].map((time) => ({ time })), pulseBeats: [], visualBeatCount: 4, partial });

test('DJ routing: a 60-minute episode goes to the server (intro and full), a short one is analysed here', async () => {
  const long = fakeDj({ replies: { intro: { status: 200, ok: true, json: { ok: true, map: serverMap(true) } },
    full: { status: 200, ok: true, json: { ok: true, map: serverMap(false) } } } });
  const episode = { type: 'podcast', programId: 77, duration: 3600000 };
  long.dj.setDjMode(true, episode);
  long.dj.startDjTrack({ track: episode }, 'https://media.example/ep.mp3');
  await long.flush();
  assert.deepEqual(long.calls.get.sort(), [
    '/api/podcast/dj-beatmap?url=https%3A%2F%2Fmedia.example%2Fep.mp3&duration=3600',
    '/api/podcast/dj-beatmap?url=https%3A%2F%2Fmedia.example%2Fep.mp3&duration=3600&intro=180',
  ]);
  assert.deepEqual(long.calls.fetch, []);
  assert.equal(long.dj.activeMap.partial, false);
  assert.ok(long.calls.toasts.includes('DJ 离线锁拍完成: 4 个主拍'));
  assert.deepEqual(long.dj.debug().stored, ['podcast:77']);

  const sig = kickSignal({ seconds: 12, rate: 22050 });
  const short = fakeDj({ buffer: bufferOf(sig.samples, 22050) });
  const shortEp = { type: 'podcast', programId: 8, duration: 3000000 };
  short.dj.setDjMode(true, shortEp);
  short.dj.startDjTrack({ track: shortEp }, 'https://media.example/s.mp3');
  await short.flush();
  assert.deepEqual(short.calls.get, []);
  assert.deepEqual(short.calls.fetch, ['/api/audio?url=https%3A%2F%2Fmedia.example%2Fs.mp3']);
  assert.equal(short.dj.activeMap.tempoSource, 'podcast-dj-low-offline');
});

test('DJ: no server map means no map; an intro map not marked partial is never applied', async () => {
  const failing = fakeDj({ replies: { intro: { status: 200, ok: true, json: { ok: true, map: serverMap(false) } } } });
  const episode = { type: 'podcast', id: 1 };
  failing.dj.setDjMode(true, episode);
  failing.dj.startDjTrack({ track: episode }, 'https://media.example/x.mp3');
  await failing.flush();
  assert.equal(failing.dj.activeMap, null);
  assert.deepEqual(failing.calls.fetch, []);
  assert.equal(failing.calls.chips.at(-1), '(hidden)');
});

test('DJ: switching to a song while the analysis runs drops its result and leaves DJ mode off', async () => {
  const sig = kickSignal({ seconds: 8, rate: 22050 });
  const run = fakeDj({ buffer: bufferOf(sig.samples, 22050) });
  const local = { type: 'local', localKey: 'mix:1:1' };
  run.dj.setDjMode(true, local);
  const token = run.dj.token;
  const pending = run.dj.runDjAnalysis('blob:http://127.0.0.1/mix', token, 100);
  run.dj.setDjMode(false, null);
  assert.equal(await pending, null);
  assert.equal(run.dj.record.active, false);
  // A local file longer than the in-page limit is refused before any fetch.
  run.dj.setDjMode(true, local);
  await assert.rejects(run.dj.runDjAnalysis('blob:http://127.0.0.1/mix', run.dj.token, 3 * 3600), TooLongError);
  assert.deepEqual(run.calls.fetch, []);
});

test('DJ notice shows at most once per 8 s', () => {
  const { dj, calls, tick } = fakeDj();
  dj.notice(); tick(7999); dj.notice(); tick(1); dj.notice();
  assert.deepEqual(calls.toasts, ['DJ Mode · 离线锁拍', 'DJ Mode · 离线锁拍']);
});

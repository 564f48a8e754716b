// Beat-grid drift of the page's own analyses on generated kick tracks with known beats
// (a four-on-the-floor kick over hats and a chord, tests/fixtures/beat-signals.mjs), fed to
// the DOM-free modules directly:
//   - the song ("QV") analysis: its onset kick grid (the map when the tracker gives nothing)
//     and its tracker map (music-tempo run here on the same samples);
//   - the DJ low-band kick grid over a long recording.
// Prints the F-measure of the camera beats within +-70 ms of the kicks, the grid step, and
// the offset of the beats from the kicks over the last tenth of the track. Figures only.
//
//   node bench/beats_drift_bench.mjs [--seconds 240] [--dj-minutes 60]
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const seconds = option('--seconds', 240);
const djMinutes = option('--dj-minutes', 60);

const { kickSignal, bufferOf } = await import(path.join(root, 'src/frontend/tests/fixtures/beat-signals.mjs'));
const { bandEnvelope } = await import(path.join(root, 'src/frontend/assets/beats/dsp.js'));
const { BAND_FILTERS, buildBandSet, assembleQvMap } = await import(path.join(root, 'src/frontend/assets/beats/qv-core.js'));
const { buildKickGrid } = await import(path.join(root, 'src/frontend/assets/beats/kick-grid.js'));
const MusicTempo = createRequire(import.meta.url)(path.join(root, 'node_modules/music-tempo'));

const TOLERANCE = 0.07;
const quiet = { frameYield: async () => {}, isStale: () => false, chip() {}, log() {} };

function fMeasure(estimated, truth) {
  let matched = 0;
  let j = 0;
  const used = new Uint8Array(truth.length);
  for (const t of estimated) {
    while (j < truth.length && truth[j] < t - TOLERANCE) j += 1;
    for (let k = j; k < truth.length && truth[k] <= t + TOLERANCE; k += 1) {
      if (!used[k]) { used[k] = 1; matched += 1; break; }
    }
  }
  if (!matched) return 0;
  const p = matched / estimated.length;
  const r = matched / truth.length;
  return (2 * p * r) / (p + r);
}

// Median and worst offset (ms) from the nearest kick, over the beats in the last tenth that
// fall within the kicks' span.
function lateOffset(estimated, truth, length) {
  const last = truth[truth.length - 1];
  const offsets = [];
  let j = 0;
  for (const t of estimated) {
    if (t < 0.9 * length || t > last + 0.1) continue;
    while (j + 1 < truth.length && Math.abs(truth[j + 1] - t) <= Math.abs(truth[j] - t)) j += 1;
    offsets.push((t - truth[j]) * 1000);
  }
  if (!offsets.length) return '-';
  offsets.sort((a, b) => a - b);
  const worst = offsets.reduce((a, b) => (Math.abs(b) > Math.abs(a) ? b : a), 0);
  return `${offsets[offsets.length >> 1].toFixed(1).padStart(6)} / ${worst.toFixed(1).padStart(6)} ms`;
}

const row = (name, f, step, late) => console.log(`${name.padEnd(34)} ${f.toFixed(3).padStart(6)}  ${step.toFixed(5).padStart(8)}  ${late}`);

console.log(`QV: ${seconds} s kick tracks at 44.1 kHz; DJ: ${djMinutes} min at 22.05 kHz. F-measure within +-70 ms.`);
console.log(`${'analysis'.padEnd(34)} ${'F'.padStart(6)}  ${'step'.padStart(8)}  late offset median / worst`);
for (const bpm of [90, 120, 128, 174]) {
  const sig = kickSignal({ seconds, bpm, first: 0.31 });
  const envelopes = Object.fromEntries(BAND_FILTERS.map(([name, hp, lp]) => [name, bandEnvelope(sig.samples, sig.rate, hp, lp)]));
  const bands = buildBandSet(envelopes, { duration: seconds });
  const local = await assembleQvMap({ bands, duration: seconds, trackerBeats: null });
  const times = local.cameraBeats.map((b) => b.time);
  row(`${bpm} BPM  QV onset kick grid`, fMeasure(times, sig.kicks), local.gridStep, lateOffset(times, sig.kicks, seconds));
  const tracker = new MusicTempo(sig.samples, { bufferSize: 2048, hopSize: Math.max(128, Math.round(sig.rate * 0.01)),
    timeStep: 0.01, minBeatInterval: 0.36, maxBeatInterval: 0.95, expiryTime: 8 });
  const tracked = await assembleQvMap({ bands, duration: seconds, trackerBeats: tracker.beats, tempo: tracker.tempo });
  const tracked_ = tracked.cameraBeats.map((b) => b.time);
  row(`${bpm} BPM  QV tracker (${tracked.tempoSource})`, fMeasure(tracked_, sig.kicks), tracked.gridStep,
    lateOffset(tracked_, sig.kicks, seconds));
}
for (const bpm of [90, 120, 128, 174]) {
  const length = djMinutes * 60;
  const sig = kickSignal({ seconds: length, rate: 22050, bpm, first: 0.31 });
  const map = await buildKickGrid(bufferOf(sig.samples, sig.rate), quiet, 0);
  const times = map.beats.map((b) => b.time);
  row(`${bpm} BPM  DJ kick grid`, fMeasure(times, sig.kicks), map.gridStep, lateOffset(times, sig.kicks, length));
}

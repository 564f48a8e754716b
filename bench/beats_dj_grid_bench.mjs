// DJ kick-grid benchmark: the page's low-band scan and kick grid over a synthetic 60-minute
// 44.1 kHz kick signal (time and peak memory, in a child process of its own), beside the
// server's analyser (`quillbeat-analyze`) on the same signal written as a 16-bit WAV, in the
// same run. Figures are printed, never asserted.
//
//   node bench/beats_dj_grid_bench.mjs [--minutes 60] [--build build] [--runs 1]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const minutes = Number(option('--minutes', 60));
const runs = Number(option('--runs', 1));
const buildDir = path.resolve(root, option('--build', 'build'));
const RATE = 44100;

const { kickSignal } = await import(path.join(root, 'src/frontend/tests/fixtures/beat-signals.mjs'));

// The WAV is written in one-minute slices (the whole signal as floats would be 600+ MiB twice).
function writeWav(file) {
  const seconds = minutes * 60;
  const n = seconds * RATE;
  const fd = fs.openSync(`${file}.part`, 'w');
  const head = Buffer.alloc(44);
  head.write('RIFF', 0); head.writeUInt32LE(36 + n * 2, 4); head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16); head.writeUInt16LE(1, 20); head.writeUInt16LE(1, 22); head.writeUInt32LE(RATE, 24);
  head.writeUInt32LE(RATE * 2, 28); head.writeUInt16LE(2, 32); head.writeUInt16LE(16, 34); head.write('data', 36);
  head.writeUInt32LE(n * 2, 40);
  fs.writeSync(fd, head);
  // 60 s at 120 BPM is a whole number of beats: every slice is the same minute.
  const { samples } = kickSignal({ seconds: 60, rate: RATE, first: 0.25 });
  const slice = Buffer.alloc(samples.length * 2);
  for (let i = 0; i < samples.length; i += 1) slice.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(samples[i] * 32767))), i * 2);
  for (let m = 0; m < minutes; m += 1) fs.writeSync(fd, slice);
  fs.closeSync(fd);
  fs.renameSync(`${file}.part`, file);
}

// Child: read the WAV as decoded floats (what the page's decoder hands the scan), then time
// the scan and the grid. Prints one JSON line.
async function child(file) {
  const { buildKickGrid } = await import(path.join(root, 'src/frontend/assets/beats/kick-grid.js'));
  const fd = fs.openSync(file, 'r');
  const total = (fs.fstatSync(fd).size - 44) / 2;
  const samples = new Float32Array(total);
  const chunk = Buffer.alloc(1 << 24);
  let at = 0;
  let pos = 44;
  for (;;) {
    const got = fs.readSync(fd, chunk, 0, chunk.length, pos);
    if (got <= 0) break;
    for (let i = 0; i + 1 < got; i += 2) samples[at++] = chunk.readInt16LE(i) / 32768;
    pos += got;
  }
  fs.closeSync(fd);
  const inputRss = process.resourceUsage().maxRSS;
  const buffer = { sampleRate: RATE, length: total, duration: total / RATE, numberOfChannels: 1, getChannelData: () => samples };
  const t0 = process.hrtime.bigint();
  const map = await buildKickGrid(buffer, undefined, 0);
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const peak = process.resourceUsage().maxRSS;
  console.log(JSON.stringify({ seconds, peakMiB: peak / 1024, inputMiB: inputRss / 1024, inputFloatsMiB: samples.byteLength / 1048576,
    beats: map.cameraBeats.length, step: map.gridStep }));
}

if (args[0] === '--child') {
  await child(args[1]);
} else {
  const tool = path.join(buildDir, 'quillbeat-analyze');
  if (!fs.existsSync(tool)) throw new Error(`missing ${tool}: build the quillbeat-analyze target first`);
  const work = path.join(buildDir, 'bench-beats');
  fs.mkdirSync(work, { recursive: true });
  const wav = path.join(work, `kicks-${minutes}min.wav`);
  if (!fs.existsSync(wav)) {
    console.log(`generating a ${minutes}-minute 44.1 kHz kick signal ...`);
    writeWav(wav);
  }
  const best = (list, key) => list.reduce((a, b) => (b[key] < a[key] ? b : a));
  const page = [];
  const server = [];
  for (let r = 0; r < runs; r += 1) {
    const out = spawnSync(process.execPath, [fileURLToPath(import.meta.url), '--child', wav], { encoding: 'utf8', maxBuffer: 1 << 20 });
    if (out.status !== 0) throw new Error(out.stderr);
    page.push(JSON.parse(out.stdout.trim().split('\n').pop()));
    const t0 = process.hrtime.bigint();
    const run = spawnSync('/usr/bin/time', ['-f', '%M', tool, wav], { encoding: 'utf8', maxBuffer: 1 << 28 });
    const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
    if (run.status !== 0) throw new Error(`quillbeat-analyze failed: ${run.stderr}`);
    const map = JSON.parse(run.stdout);
    server.push({ seconds, peakMiB: Number(run.stderr.trim().split('\n').pop()) / 1024, beats: (map.cameraBeats || []).length });
  }
  const p = best(page, 'seconds');
  const s = best(server, 'seconds');
  const fmt = (x) => x.toFixed(2);
  console.log(`signal: ${minutes} min, 44.1 kHz mono, kicks every 0.5 s (${path.relative(root, wav)})`);
  console.log(`page DJ kick grid (node):   ${fmt(p.seconds)} s   peak RSS ${fmt(p.peakMiB)} MiB `
    + `(${fmt(p.peakMiB - p.inputMiB)} MiB beyond the ${fmt(p.inputFloatsMiB)} MiB of decoded floats)   `
    + `${p.beats} camera beats, step ${p.step.toFixed(4)} s`);
  console.log(`quillbeat-analyze (WAV):    ${fmt(s.seconds)} s   peak RSS ${fmt(s.peakMiB)} MiB   ${s.beats} camera beats`);
  console.log(`page / server time:         ${fmt(p.seconds / s.seconds)} x   (goal: within 3 x)`);
}

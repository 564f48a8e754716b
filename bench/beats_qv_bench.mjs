// Song ("QV") analysis benchmark: the page's analysis of a 4-minute track while the page
// renders its stage, in headless chromium. Prints the longest task seen while it runs and the
// analysis wall time beside the floor: a bare decodeAudioData plus the four offline band
// renders of the same file, measured in the same page. Figures are printed, never asserted.
//
//   node bench/beats_qv_bench.mjs [--minutes 4] [--runs 3] [--build build]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, openPage, enterPage } from '../src/frontend/tests/browser/harness.mjs';
import { kickSignal, wavOf } from '../src/frontend/tests/fixtures/beat-signals.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const minutes = Number(option('--minutes', 4));
const runs = Number(option('--runs', 3));
process.env.QB_BINARY_DIR ||= path.resolve(root, option('--build', 'build'));

const sig = kickSignal({ seconds: minutes * 60, rate: 44100 });
const wav = wavOf(sig.samples, sig.rate);

// Served from the built page folder (a routed reply of 20 MiB is slow through the driver).
const trackFile = path.join(process.env.QB_BINARY_DIR, 'public', 'bench', 'track.wav');
fs.mkdirSync(path.dirname(trackFile), { recursive: true });
fs.writeFileSync(trackFile, wav);
const server = await startServer({ fakes: false });

async function measure(stage) {
  const session = await openPage(server, stage ? {} : { webgl: false });
  const { page } = session;
  try {
    await enterPage(page);
    if (stage) await page.waitForFunction(() => (window.__quillbeatPerf?.frames || 0) > 30, null, { timeout: 120000 });
    return await page.evaluate(PAGE_RUN, runs);
  } finally {
    await session.browser.close();
  }
}

const PAGE_RUN = async (count) => {
  const { createBeatAnalysis } = await import('/assets/beats/analysis.js');
  const { createWaits } = await import('/assets/beats/waits.js');
  const { BAND_FILTERS, BAND_Q } = await import('/assets/beats/qv-core.js');
  const waits = createWaits({ hidden: () => false, setTimeout: (f, ms) => setTimeout(f, ms),
    requestIdle: (f, o) => requestIdleCallback(f, o), requestFrame: (f) => requestAnimationFrame(f) });
  const longest = { ms: 0 };
  const observer = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longest.ms = Math.max(longest.ms, e.duration);
  });
  // The stage alone, for comparison: its own frames are tasks too.
  observer.observe({ entryTypes: ['longtask'] });
  await new Promise((r) => setTimeout(r, 8000));
  observer.disconnect();
  const stageOnly = longest.ms;
  const out = [];
  for (let r = 0; r < count; r += 1) {
    // Floor: fetch, decode and the four band renders, back to back.
    const f0 = performance.now();
    const bytes = await (await fetch('/bench/track.wav')).arrayBuffer();
    const ctx = new AudioContext();
    const buffer = await ctx.decodeAudioData(bytes);
    await ctx.close();
    for (const [, hp, lp] of BAND_FILTERS) {
      const off = new OfflineAudioContext(1, buffer.length, buffer.sampleRate);
      const src = off.createBufferSource();
      src.buffer = buffer;
      const h = off.createBiquadFilter(); h.type = 'highpass'; h.frequency.value = hp; h.Q.value = BAND_Q.highpass;
      const l = off.createBiquadFilter(); l.type = 'lowpass'; l.frequency.value = lp; l.Q.value = BAND_Q.lowpass;
      src.connect(h); h.connect(l); l.connect(off.destination); src.start(0);
      await off.startRendering();
    }
    const floor = performance.now() - f0;

    const analysis = createBeatAnalysis({
      fetch: (...a) => fetch(...a), AudioContextClass: AudioContext, OfflineAudioContextClass: OfflineAudioContext,
      WorkerClass: Worker, waits, hidden: () => false, beatToken: () => 1,
      chip: { show() {}, hide() {} }, log() {}, warn: (...a) => console.warn(...a), now: () => Date.now(),
    });
    longest.ms = 0;
    observer.observe({ entryTypes: ['longtask'] });
    const a0 = performance.now();
    const map = await analysis.analyzeTrackBeats('/bench/track.wav', 1, { background: true });
    const wall = performance.now() - a0;
    await new Promise((r) => setTimeout(r, 50));
    observer.disconnect();
    out.push({ stageOnly, floor, wall, longest: longest.ms, beats: map?.cameraBeats.length ?? -1, source: map?.tempoSource });
  }
  return out;
};

try {
  for (const stage of [true, false]) {
    const results = await measure(stage);
    console.log(stage ? '--- with the stage rendering (WebGL through SwiftShader)' : '--- without WebGL (no stage)');
    report(results);
  }
} finally {
  fs.rmSync(path.dirname(trackFile), { recursive: true, force: true });
  await server.stop();
}

function report(results) {
  const med = (key) => results.map((r) => r[key]).sort((a, b) => a - b)[Math.floor(results.length / 2)];
  for (const r of results) console.log(`run: analysis ${r.wall.toFixed(0)} ms, floor ${r.floor.toFixed(0)} ms, longest task ${r.longest.toFixed(0)} ms, ${r.beats} camera beats (${r.source})`);
  console.log(`track: ${minutes} min, 44.1 kHz mono WAV (${(wav.length / 1048576).toFixed(1)} MiB), stage rendering`);
  console.log(`analysis wall time (median):  ${med('wall').toFixed(0)} ms`);
  console.log(`decode + band renders floor:  ${med('floor').toFixed(0)} ms   analysis / floor: ${(med('wall') / med('floor')).toFixed(2)} x (goal: within 2 x)`);
  console.log(`longest task during analysis: ${Math.max(...results.map((r) => r.longest)).toFixed(0)} ms (goal: under 50 ms); `
    + `page alone for 8 s before: ${results[0].stageOnly.toFixed(0)} ms`);
}

#!/usr/bin/env node
// Stage frame time in headless chromium (SwiftShader) at 1280×720: preset 0, default tier, full 183×183 field
// with its bloom copy, beside a bare three.js r128 page drawing the same points twice with a trivial shader,
// in the same run, the two pages taking turns. Then a 10 s heap sample of the running stage, and every
// allocation made under 2,000 stepped frames of a warmed-up loop, by site (the stage's own modules apart
// from three.js). Figures only: nothing here passes or fails.
//
//   node bench/stage_frame_bench.mjs [FRAMES]
import { launch, openPage, waitFor } from '../src/frontend/tests/browser/stage-harness.mjs';
import { frameTimer, stats } from './frame-timing.mjs';

const FRAMES = Number(process.argv[2]) || 40;
const LEVEL = Number(process.env.STAGE_BENCH_LEVEL ?? 0.45);
const browser = await launch();
const viewport = { width: 1280, height: 720 };

const fmt = (ms) => `${ms.toFixed(1)} ms`;

const bare = await openPage(browser, 'tests/fixtures/bare-points.html', { viewport });
await waitFor(bare.page, () => window.bareReady === true);
const stage = await openPage(browser, 'tests/fixtures/stage-page.html?bloom=true&coverResolution=1.55&performanceQuality="high"', { viewport });
await waitFor(stage.page, () => window.stageReady === true);
const info = await stage.page.evaluate(() => {
  const s = window.__quillbeatTest.snapshot('stage');
  return { points: s.points, ratio: s.perf.viewport.renderPixelRatio };
});
// Music-like drive so the noise terms run: a steady level on the fake analysers.
await stage.page.evaluate((level) => { window.fakeAudio.playing = true; window.fakeAudio.level = level; }, LEVEL);
await stage.page.waitForTimeout(1500);
// The uniforms now hold a steady music drive; the stage's own loop stops so that it does not draw
// beside the other page's timed frames (both pages share one software GPU).
await stage.page.evaluate(() => {
  window.__benchLoop = [window.requestAnimationFrame, window.setTimeout];
  window.requestAnimationFrame = () => 0;
  window.setTimeout = () => 0;
});
await stage.page.waitForTimeout(200);
// The two pages take turns in blocks of 5 frames, so a change in the machine's load hits both alike.
const bareTimer = frameTimer(bare.page, '(() => { const f = () => window.renderOnce(); f.gl = window.gl; return f; })()');
const stageTimer = frameTimer(stage.page, '(() => { const f = () => { window.fakeAudio.time += 1 / 60; window.stage.renderOnce(); }; f.gl = window.stage.renderer.getContext(); return f; })()');
await bareTimer.prepare();
await stageTimer.prepare();
const bareAll = [];
const stageAll = [];
for (let done = 0; done < FRAMES; done += 5) {
  bareAll.push(...await bareTimer.run(5));
  stageAll.push(...await stageTimer.run(5));
}
const bareTimes = stats(bareAll);
const stageTimes = stats(stageAll);
await bare.context.close();

console.log(`stage frame bench, headless chromium (SwiftShader), ${viewport.width}x${viewport.height}, ${FRAMES} frames each, interleaved`);
console.log(`  field: ${info.points} points x2 (field + bloom), render pixel ratio ${info.ratio}`);
console.log(`  bare three.js r128 page, trivial shader: mean ${fmt(bareTimes.mean)}, median ${fmt(bareTimes.median)}`);
console.log(`  stage preset 0:                          mean ${fmt(stageTimes.mean)}, median ${fmt(stageTimes.median)}`);
console.log(`  ratio stage / bare (median): ${(stageTimes.median / bareTimes.median).toFixed(2)} (goal <= 1.25)`);

// Heap sample: the real loop runs for 10 s; allocations whose stack passes through the stage's per-frame code.
async function heapSample(page, label, samplingInterval = 512) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.enable');
  await cdp.send('HeapProfiler.startSampling', { samplingInterval });
  const f0 = await page.evaluate(() => window.__quillbeatPerf.frames);
  await page.waitForTimeout(10000);
  const f1 = await page.evaluate(() => window.__quillbeatPerf.frames);
  const { profile } = await cdp.send('HeapProfiler.stopSampling');
  let frameBytes = 0;
  let stageOwnBytes = 0;
  const byFn = new Map();
  const walk = (node, stack) => {
    const next = [...stack, { fn: node.callFrame.functionName, url: node.callFrame.url || '' }];
    const self = node.selfSize || 0;
    if (self && next.some((f) => f.fn === 'stageFrame')) {
      frameBytes += self;
      const top = next[next.length - 1];
      if (/\/assets\/stage\//.test(top.url)) stageOwnBytes += self;
      const key = `${top.fn || '(anonymous)'} ${top.url.split('/').slice(-2).join('/')}`;
      byFn.set(key, (byFn.get(key) || 0) + self);
    }
    for (const c of node.children || []) walk(c, next);
  };
  walk(profile.head, []);
  console.log(`  heap sample, ${label}, 10 s (${f1 - f0} frames, sampling every ${samplingInterval} B): ${frameBytes} bytes`
    + ` sampled under stageFrame (${(frameBytes / Math.max(1, f1 - f0)).toFixed(1)} B a frame), ${stageOwnBytes} of them in the stage's own modules`);
  for (const [k, v] of [...byFn.entries()].sort((a, b) => b[1] - a[1]).slice(0, 4)) console.log(`    ${v} B  ${k}`);
}
// The loop runs again (a focus event restarts it) for the heap sample.
await stage.page.evaluate(() => {
  [window.requestAnimationFrame, window.setTimeout] = window.__benchLoop;
  window.dispatchEvent(new Event('focus'));
});
await heapSample(stage.page, 'benchmark page');
await stage.context.close();

// Stepped frames on a small void-preset page (cheap enough to step thousands of times): after a warm-up
// that lets the frame code be optimised, every allocation made under the frame in N frames (sampled every
// 16 B, short-lived ones included), by site.
const small = await openPage(browser, 'tests/fixtures/stage-page.html?preset=3&coverResolution=0.75', { viewport: { width: 320, height: 180 } });
await waitFor(small.page, () => window.stageReady === true);
await small.page.evaluate((level) => {
  window.fakeAudio.playing = true;
  window.fakeAudio.level = level;
  window.requestAnimationFrame = () => 0; // the page's own loop stops; frames are stepped below
  // The clock lives in a typed array: a number kept in a closure would be boxed on every step.
  const clock = new Float64Array([performance.now(), 0]);
  const audio = window.fakeAudio;
  const stage = window.stage;
  audio.time = 0.5;
  window.__step = (n) => {
    for (let i = 0; i < n; i += 1) {
      clock[0] += 1000 / 60;
      clock[1] += 1 / 60;
      audio.time = clock[1];
      stage.stepFrame(clock[0]);
    }
  };
  window.__step(3000);
}, LEVEL);
const STEPS = 2000;
const cdp = await small.page.context().newCDPSession(small.page);
await cdp.send('HeapProfiler.enable');
// Objects already collected count too: a short-lived allocation per frame is what this looks for.
await cdp.send('HeapProfiler.startSampling', { samplingInterval: 16,
  includeObjectsCollectedByMajorGC: true, includeObjectsCollectedByMinorGC: true });
await small.page.evaluate((n) => window.__step(n), STEPS);
const { profile } = await cdp.send('HeapProfiler.stopSampling');
let sampled = 0;
const sites = new Map();
let own = 0;
const walk = (node, inFrame) => {
  const here = inFrame || node.callFrame.functionName === 'frameAt';
  if (here && node.selfSize) {
    sampled += node.selfSize;
    const key = `${node.callFrame.functionName || '(anonymous)'} ${node.callFrame.url.split('/').slice(-2).join('/')}:${node.callFrame.lineNumber + 1}`;
    sites.set(key, (sites.get(key) || 0) + node.selfSize);
    if (/\/assets\//.test(node.callFrame.url)) own += node.selfSize;
  }
  for (const c of node.children || []) walk(c, here);
};
walk(profile.head, false);
console.log(`  stepped frames, 320x180 void preset, ${STEPS} frames after 3000 warm-up: ${(sampled / STEPS).toFixed(0)} B a frame`
  + ` allocated under the frame, ${(own / STEPS).toFixed(0)} B of it in the page's own modules (the rest in three.js)`);
for (const [k, v] of [...sites.entries()].sort((a, b) => b[1] - a[1]).slice(0, 8)) console.log(`    ${v} B  ${k}`);
await small.context.close();
await browser.close();

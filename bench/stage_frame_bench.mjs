#!/usr/bin/env node
// Stage frame time in headless chromium (SwiftShader) at 1280×720: preset 0, default tier, full 183×183 field
// with its bloom copy, beside a bare three.js r128 page drawing the same points twice with a trivial shader,
// in the same run. Then a 10 s heap sample of the running stage, counting allocations made on the stage's
// render path. Figures only: nothing here passes or fails.
//
//   node bench/stage_frame_bench.mjs [FRAMES]
import { launch, openPage, waitFor } from '../src/frontend/tests/browser/stage-harness.mjs';

const FRAMES = Number(process.argv[2]) || 40;
const LEVEL = Number(process.env.STAGE_BENCH_LEVEL ?? 0.45);
const browser = await launch();
const viewport = { width: 1280, height: 720 };

// Mean time of one forced-complete frame (render, then a 1-pixel read so the GPU work is counted).
async function timeFrames(page, renderFn) {
  return page.evaluate(async ([frames, fnText]) => {
    const render = new Function(`return (${fnText})`)();
    const gl = render.gl;
    const px = new Uint8Array(4);
    for (let i = 0; i < 5; i += 1) { render(); gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px); }
    const times = [];
    for (let i = 0; i < frames; i += 1) {
      const t0 = performance.now();
      render();
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return { mean: times.reduce((a, b) => a + b, 0) / times.length, median: times[times.length >> 1] };
  }, [FRAMES, renderFn]);
}

const fmt = (ms) => `${ms.toFixed(1)} ms`;

const bare = await openPage(browser, 'tests/fixtures/bare-points.html', { viewport });
await waitFor(bare.page, () => window.bareReady === true);
const bareTimes = await timeFrames(bare.page, '(() => { const f = () => window.renderOnce(); f.gl = window.gl; return f; })()');
await bare.context.close();

const stage = await openPage(browser, 'tests/fixtures/stage-page.html?bloom=true&coverResolution=1.55&performanceQuality="high"', { viewport });
await waitFor(stage.page, () => window.stageReady === true);
const info = await stage.page.evaluate(() => {
  const s = window.__quillbeatTest.snapshot('stage');
  return { points: s.points, ratio: s.perf.viewport.renderPixelRatio };
});
// Music-like drive so the noise terms run: a steady level on the fake analysers.
await stage.page.evaluate((level) => { window.fakeAudio.playing = true; window.fakeAudio.level = level; }, LEVEL);
const stageTimes = await timeFrames(stage.page, '(() => { const f = () => { window.fakeAudio.time += 1 / 60; window.stage.renderOnce(); }; f.gl = window.stage.renderer.getContext(); return f; })()');

console.log(`stage frame bench, headless chromium (SwiftShader), ${viewport.width}x${viewport.height}, ${FRAMES} frames each`);
console.log(`  field: ${info.points} points x2 (field + bloom), render pixel ratio ${info.ratio}`);
console.log(`  bare three.js r128 page, trivial shader: mean ${fmt(bareTimes.mean)}, median ${fmt(bareTimes.median)}`);
console.log(`  stage preset 0:                          mean ${fmt(stageTimes.mean)}, median ${fmt(stageTimes.median)}`);
console.log(`  ratio stage / bare (median): ${(stageTimes.median / bareTimes.median).toFixed(2)} (goal <= 1.25)`);

// Heap sample: the real loop runs for 10 s; allocations whose stack passes through the stage's per-frame code.
const cdp = await stage.page.context().newCDPSession(stage.page);
await cdp.send('HeapProfiler.enable');
await cdp.send('HeapProfiler.startSampling', { samplingInterval: 512 });
const f0 = await stage.page.evaluate(() => window.__quillbeatPerf.frames);
await stage.page.waitForTimeout(10000);
const f1 = await stage.page.evaluate(() => window.__quillbeatPerf.frames);
const { profile } = await cdp.send('HeapProfiler.stopSampling');
const FRAME_FNS = new Set(['stageFrame']);
let frameBytes = 0;
let stageOwnBytes = 0;
const byFn = new Map();
function walk(node, stack) {
  const fn = node.callFrame.functionName;
  const url = node.callFrame.url || '';
  const next = [...stack, { fn, url }];
  const self = node.selfSize || 0;
  if (self && next.some((f) => FRAME_FNS.has(f.fn))) {
    frameBytes += self;
    const top = next[next.length - 1];
    if (/\/assets\/stage\//.test(top.url)) stageOwnBytes += self;
    const key = `${top.fn || '(anonymous)'} ${top.url.split('/').slice(-2).join('/')}`;
    byFn.set(key, (byFn.get(key) || 0) + self);
  }
  for (const c of node.children || []) walk(c, next);
}
walk(profile.head, []);
console.log(`  heap sample, 10 s of the running loop (${f1 - f0} frames): ${frameBytes} bytes sampled under stageFrame,`
  + ` ${stageOwnBytes} of them allocated in the stage's own modules`);
for (const [k, v] of [...byFn.entries()].sort((a, b) => b[1] - a[1]).slice(0, 6)) console.log(`    ${v} B  ${k}`);
await stage.context.close();
await browser.close();

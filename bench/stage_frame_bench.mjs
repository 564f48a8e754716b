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

// Forced-complete frames (render, then a 1-pixel read so the GPU work is counted), timed in the page.
function frameTimer(page, renderFn) {
  return {
    async prepare() {
      await page.evaluate((fnText) => {
        window.__benchRender = new Function(`return (${fnText})`)();
        window.__benchPx = new Uint8Array(4);
      }, renderFn);
      return this.run(5);
    },
    run(frames) {
      return page.evaluate((n) => {
        const render = window.__benchRender;
        const gl = render.gl;
        const px = window.__benchPx;
        const times = [];
        for (let i = 0; i < n; i += 1) {
          const t0 = performance.now();
          render();
          gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
          times.push(performance.now() - t0);
        }
        return times;
      }, frames);
    },
  };
}

const stats = (times) => {
  const sorted = [...times].sort((a, b) => a - b);
  return { mean: sorted.reduce((a, b) => a + b, 0) / sorted.length, median: sorted[sorted.length >> 1] };
};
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

// The same loop where frames are cheap enough for the frame code to be optimised (small viewport, void preset).
const small = await openPage(browser, 'tests/fixtures/stage-page.html?preset=3&coverResolution=0.75', { viewport: { width: 320, height: 180 } });
await waitFor(small.page, () => window.stageReady === true);
await small.page.evaluate((level) => { window.fakeAudio.playing = true; window.fakeAudio.level = level;
  setInterval(() => { window.fakeAudio.time += 0.05; }, 50); }, LEVEL);
// A long warm-up: the frame code is optimised once it has run some hundreds of times.
await small.page.waitForTimeout(10000);
await heapSample(small.page, '320x180 void preset, warmed up', 64);
await small.context.close();
await browser.close();

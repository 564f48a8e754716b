// Stage rendering in chromium (SwiftShader WebGL): presets, bloom, frame cap, deep sleep, pixel budget.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, waitFor, RAF_120HZ, HIDDEN_PAGE } from './stage-harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

async function stagePage(query = '', opts = {}) {
  const handle = await openPage(browser, `tests/fixtures/stage-page.html?${query}`, opts);
  await waitFor(handle.page, () => window.stageReady === true);
  return handle;
}
const frames = (page) => page.evaluate(() => window.__quillbeatPerf.frames);
async function waitFrames(page, n) {
  const start = await frames(page);
  await waitFor(page, ([s, k]) => window.__quillbeatPerf.frames >= s + k, [start, n], 60000);
}

test('every built preset renders without a shader error; bloom draws the field twice', async () => {
  const { page, errors, foreign, context } = await stagePage('bloom=true&coverResolution=1.55', { viewport: { width: 480, height: 270 } });
  try {
    for (const preset of [0, 1, 2, 3, 4]) {
      await page.evaluate((p) => window.stage.setPreset(p, { silent: true }), preset);
      await waitFrames(page, 2);
      const snap = await page.evaluate(() => window.__quillbeatTest.snapshot('stage'));
      assert.equal(snap.preset, preset);
    }
    // The void preset's points are all transparent: nothing is drawn for them, except while the loading
    // mist (which shows there) is up.
    const drawnPoints = async () => {
      await waitFrames(page, 2);
      return (await page.evaluate(() => window.__quillbeatTest.snapshot('stage'))).perf.renderer.points;
    };
    await page.evaluate(() => window.stage.setPreset(3, { silent: true }));
    assert.equal(await drawnPoints(), 0, 'void preset');
    await page.evaluate(() => window.stage.showLoadingMist());
    assert.equal(await drawnPoints(), 183 * 183 * 2, 'void preset with the loading mist');
    await page.evaluate(() => window.stage.settleLoadingMist());
    assert.equal(await drawnPoints(), 0, 'void preset after the mist');
    await page.evaluate(() => window.stage.setPreset(0, { silent: true }));
    await waitFrames(page, 2);
    const snap = await page.evaluate(() => window.__quillbeatTest.snapshot('stage'));
    assert.equal(snap.gridSize, 183);
    assert.equal(snap.perf.renderer.points, 183 * 183 * 2, 'field + bloom copy');
    assert.equal(snap.bloomVisible, true);
    assert.deepEqual(errors, [], 'no console errors (shader compile errors are logged as errors)');
    assert.deepEqual(foreign, []);
  } finally { await context.close(); }
});

test('the loop is capped at 60 fps under a 120 Hz requestAnimationFrame', async () => {
  const { page, context } = await stagePage('preset=3&coverResolution=0.75', { viewport: { width: 320, height: 240 }, initScripts: [RAF_120HZ] });
  try {
    await waitFor(page, () => window.__quillbeatPerf.frames + window.__quillbeatPerf.skipped >= 360, undefined, 60000);
    const perf = await page.evaluate(() => ({ ...window.__quillbeatPerf }));
    // The fake clock hands 120 Hz timestamps whatever SwiftShader's speed, so the figures are the limiter's own.
    assert.ok(perf.fps <= 61, `fps ${perf.fps}`);
    const share = perf.skipped / (perf.frames + perf.skipped);
    assert.ok(share > 0.3 && share < 0.6, `skipped share ${share.toFixed(2)} (${JSON.stringify(perf)})`);
  } finally { await context.close(); }
});

test('hidden page: deep sleep on a 4×4 canvas at about a frame a second, full size on return; "keep" keeps running', async () => {
  const { page, context } = await stagePage('coverResolution=0.75', { viewport: { width: 640, height: 360 }, initScripts: [HIDDEN_PAGE] });
  try {
    await waitFrames(page, 3);
    await page.evaluate(() => window.__setHidden(true));
    const sleeping = await page.evaluate(() => window.__quillbeatPerfSnapshot());
    assert.equal(sleeping.deepSleep, true);
    assert.ok(sleeping.viewport.canvasWidth <= 4 && sleeping.viewport.canvasHeight <= 4, JSON.stringify(sleeping.viewport));
    assert.ok(sleeping.viewport.renderPixelRatio <= 0.3);
    assert.equal(sleeping.viewport.targetFps, 1);
    assert.ok(await page.evaluate(() => document.body.classList.contains('render-deep-sleep')));
    const f0 = await frames(page);
    await waitFor(page, (f) => window.__quillbeatPerf.frames >= f + 2, f0, 20000);
    const elapsedFrames = await page.evaluate(async (f) => {
      const t0 = performance.now();
      const start = window.__quillbeatPerf.frames;
      await new Promise((r) => setTimeout(r, 2500));
      return { n: window.__quillbeatPerf.frames - start, ms: performance.now() - t0 };
    }, f0);
    assert.ok(elapsedFrames.n <= 4, `about one frame a second while hidden: ${JSON.stringify(elapsedFrames)}`);

    await page.evaluate(() => window.__setHidden(false));
    const awake = await page.evaluate(() => window.__quillbeatPerfSnapshot());
    assert.equal(awake.deepSleep, false);
    assert.deepEqual([awake.viewport.canvasWidth, awake.viewport.canvasHeight], [640, 360]);
    assert.equal(awake.viewport.interactionReason, 'restore');

    await page.evaluate(() => window.stage.setBackgroundPolicy('keep', true));
    await page.evaluate(() => window.__setHidden(true));
    const kept = await page.evaluate(() => window.__quillbeatPerfSnapshot());
    assert.equal(kept.deepSleep, false);
    assert.equal(kept.viewport.canvasWidth, 640);
  } finally { await context.close(); }
});

test('pixel budget: 3840×2160 on "high" renders at 0.712, a 390×844 phone at 3× at 1.2', async () => {
  for (const [viewport, scale, want] of [[{ width: 3840, height: 2160 }, 1, 0.712], [{ width: 390, height: 844 }, 3, 1.2]]) {
    const { page, context } = await stagePage('preset=3&coverResolution=0.75', { viewport, deviceScaleFactor: scale });
    try {
      const snap = await page.evaluate(() => window.__quillbeatPerfSnapshot());
      assert.equal(snap.viewport.renderPixelRatio, want, JSON.stringify(viewport));
      assert.ok(Math.abs(snap.viewport.canvasWidth - viewport.width * want) <= 3, `canvas ${snap.viewport.canvasWidth}`);
    } finally { await context.close(); }
  }
});

test('without WebGL the stage turns itself off and every stage call is a no-op', async () => {
  const noGl = await launch({ webgl: false });
  try {
    const { page, errors } = await openPage(noGl, 'tests/fixtures/stage-page.html');
    await waitFor(page, () => window.stageReady === true);
    const state = await page.evaluate(() => ({
      cls: document.body.classList.contains('stage-unavailable'),
      available: window.stage.available,
      preset: window.stage.setPreset(2),
      canvas: document.querySelectorAll('#canvas-container canvas').length,
      snap: window.__quillbeatTest.snapshot('stage').available,
    }));
    assert.deepEqual(state, { cls: true, available: false, preset: undefined, canvas: 0, snap: false });
    // Background layers still work.
    await page.evaluate(() => window.system.background.setBackgroundOpacity(0.5));
    assert.ok(await page.evaluate(() => document.body.classList.contains('custom-background-override')));
    assert.ok(errors.every((e) => !/Uncaught/.test(e)), errors.join('\n'));
  } finally { await noGl.close(); }
});

// The stage inside the real page (server binary, service fakes): it boots with the page, draws after the
// splash, and a page without WebGL keeps working with the stage turned off.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { enterPage, startServer, withPage } from './harness.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server?.stop(); });

test('the stage boots with the page and renders preset 0 after the splash', async () => {
  await withPage(server, {}, async (session) => {
    const { page } = session;
    await page.waitForFunction(() => window.__quillbeatTest?.snapshot('stage')?.available === true);
    await enterPage(page);
    await page.waitForFunction(() => (window.__quillbeatPerf.frames || 0) > 3 && window.__quillbeatTest.snapshot('stage').uniforms.uAlpha > 0.5,
      undefined, { timeout: 60000 });
    const snap = await page.evaluate(() => window.__quillbeatTest.snapshot('stage'));
    assert.equal(snap.preset, 0);
    assert.equal(snap.fieldVisible, true);
    assert.ok(snap.points > 0);
    const perf = await page.evaluate(() => window.__quillbeatPerfSnapshot());
    assert.equal(perf.render.mode, '60fps');
    assert.ok(perf.viewport.renderPixelRatio > 0);
    // The frame statistics, kept current by the loop: a fps sample comes once a second of frames ran.
    await page.waitForFunction(() => window.__quillbeatPerf.lastSampleAt > 0, undefined, { timeout: 60000 });
    const stats = await page.evaluate(() => ({ ...window.__quillbeatPerf, now: performance.now() }));
    for (const key of ['fps', 'frames', 'skipped', 'longFrames', 'lastRenderAt', 'lastSampleAt']) {
      assert.equal(typeof stats[key], 'number', key);
    }
    assert.equal(stats.mode, '60fps');
    assert.ok(stats.fps > 0 && stats.frames > 3);
    assert.ok(stats.lastRenderAt >= stats.lastSampleAt && stats.lastRenderAt <= stats.now);
    await page.waitForFunction((f) => window.__quillbeatPerf.frames > f, stats.frames);
    assert.ok(!snap.bodyClasses.includes('stage-unavailable'));
    await session.screenshot('stage-home');
  });
});

test('without WebGL the page boots, the stage is off and the background layers still apply', async () => {
  await withPage(server, { webgl: false, allowConsoleErrors: [/WebGL/i] }, async (session) => {
    const { page } = session;
    await page.waitForFunction(() => window.__quillbeatTest?.snapshot('boot')?.steps.includes('persistence'));
    const snap = await page.evaluate(() => window.__quillbeatTest.snapshot('stage'));
    assert.equal(snap.available, false);
    assert.ok(snap.bodyClasses.includes('stage-unavailable'));
    await enterPage(page);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#canvas-container canvas').length), 0);
    assert.ok(await page.evaluate(() => document.getElementById('search-input') !== null));
    await session.screenshot('stage-no-webgl');
  });
});

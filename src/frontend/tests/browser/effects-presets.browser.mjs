// Presets 5–10 in chromium (SwiftShader WebGL) on the stage fixture: shaders compile, the clock, the skull file,
// the strobe and the topography field.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, waitFor } from './stage-harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const SMALL = { viewport: { width: 480, height: 270 } };

async function stagePage(query = 'coverResolution=0.75', opts = SMALL) {
  const handle = await openPage(browser, `tests/fixtures/stage-page.html?${query}`, opts);
  await waitFor(handle.page, () => window.stageReady === true);
  return handle;
}
const effects = (page) => page.evaluate(() => window.__quillbeatTest.snapshot('stage').effects);
// Software WebGL beside other browser tests can fall below one frame a second on the heavier
// presets: the wait is generous, the frame count is what matters.
async function waitFrames(page, n) {
  const start = await page.evaluate(() => window.__quillbeatPerf.frames);
  await waitFor(page, ([s, k]) => window.__quillbeatPerf.frames >= s + k, [start, n], 150000);
}

test('every preset from 5 to 10 switches and draws without a shader error', async () => {
  const { page, errors, foreign, context } = await stagePage();
  try {
    for (const preset of [5, 7, 8, 6, 9, 10, 0]) {
      await page.evaluate((p) => window.stage.setPreset(p), preset);
      await waitFrames(page, 3);
      const snap = await page.evaluate(() => window.__quillbeatTest.snapshot('stage'));
      assert.equal(snap.preset, preset);
      assert.equal(snap.fieldVisible, ![6, 9, 10].includes(preset), `field on preset ${preset}`);
    }
    await page.evaluate(() => window.stage.setPreset(10));
    await waitFor(page, () => window.__quillbeatTest.snapshot('stage').effects.topography.visible);
    const fx = await effects(page);
    assert.equal(fx.topography.grid, 155);
    assert.ok(fx.topography.instances > 0.6 * 155 * 155 && fx.topography.instances < 155 * 155, String(fx.topography.instances));
    assert.equal(fx.topography.cubes, 80);
    assert.ok(await page.evaluate(() => document.body.classList.contains('sonic-topography-preset')));
    await page.evaluate(() => window.stage.setPreset(0));
    await waitFrames(page, 2);
    assert.equal(await page.evaluate(() => document.body.classList.contains('sonic-topography-preset')), false);
    assert.deepEqual(errors, [], 'no console errors (shader compile errors are logged as errors)');
    assert.deepEqual(foreign, []);
  } finally { await context.close(); }
});

test('preset 7 fades its overlay in and out; preset 8 redraws its clock once a second, not every frame', async () => {
  const { page, context } = await stagePage();
  try {
    await page.evaluate(() => window.stage.setPreset(7));
    await waitFor(page, () => window.__quillbeatTest.snapshot('stage').effects.hexagram.presence > 0.9, undefined, 60000);
    await page.evaluate(() => window.stage.setPreset(8));
    await waitFor(page, () => !window.__quillbeatTest.snapshot('stage').effects.hexagram.visible, undefined, 60000);
    await waitFor(page, () => window.__quillbeatTest.snapshot('stage').effects.clock.redraws >= 1);
    const seen = new Set();
    const frames0 = await page.evaluate(() => window.__quillbeatPerf.frames);
    const first = (await effects(page)).clock;
    seen.add(first.text);
    // Sample until the clock has moved on twice.
    while (seen.size < 3) {
      const { clock } = await effects(page);
      seen.add(clock.text);
      await page.waitForTimeout(50);
    }
    const last = (await effects(page)).clock;
    const frames = await page.evaluate(() => window.__quillbeatPerf.frames) - frames0;
    assert.match(last.text, /^\d\d:\d\d:\d\d$/);
    // One redraw per second the clock moved between the two samples (a slow machine may sample
    // past a second unseen, so count the seconds, not the texts seen).
    const secs = (t) => t.split(':').reduce((a, p) => a * 60 + Number(p), 0);
    const span = (secs(last.text) - secs(first.text) + 86400) % 86400;
    const redraws = last.redraws - first.redraws;
    assert.ok(redraws >= span && redraws <= span + 1, `redraws ${redraws} for ${[...seen]} (${span} s) over ${frames} frames`);
    assert.ok(frames > redraws, `frames ${frames}`);
  } finally { await context.close(); }
});

test('the skull file is fetched once across switches; the cloud has the shipped point count', async () => {
  const { page, context, errors } = await stagePage();
  const requests = [];
  page.on('request', (r) => { if (r.url().includes('skull-decimation-points.bin')) requests.push(r.url()); });
  try {
    for (const preset of [6, 0, 6, 9, 6]) {
      await page.evaluate((p) => window.stage.setPreset(p), preset);
      await waitFrames(page, 2);
    }
    await waitFor(page, () => window.__quillbeatTest.snapshot('stage').effects.skull.visible, undefined, 60000);
    const fx = await effects(page);
    assert.equal(fx.skull.points, 52416);
    assert.equal(fx.skull.fetches, 1);
    assert.equal(requests.length, 1, requests.join('\n'));
    assert.match(requests[0], /\/assets\/skull-decimation-points\.bin\?v=regular-surface-teeth-soften-20260621$/);
    // The wheel zooms the skull within its range instead of moving the orbit camera.
    const radius = await page.evaluate(() => window.stage.orbit.user.radius);
    await page.mouse.move(240, 135);
    for (let i = 0; i < 8; i += 1) await page.mouse.wheel(0, 400);
    await waitFor(page, () => window.__quillbeatTest.snapshot('stage').effects.skull.zoom === 1.28);
    assert.equal(await page.evaluate(() => window.stage.orbit.user.radius), radius);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('a malformed skull file leaves preset 6 empty and the rest of the stage working', async () => {
  const bad = { match: (url) => url.pathname.endsWith('/skull-decimation-points.bin'),
    handle: (route) => route.fulfill({ status: 200, body: Buffer.alloc(1_048_321), headers: { 'content-type': 'application/octet-stream' } }) };
  const { page, context, errors } = await stagePage('coverResolution=0.75', { ...SMALL, routes: [bad] });
  try {
    await page.evaluate(() => window.stage.setPreset(6));
    await waitFor(page, () => window.__quillbeatTest.snapshot('stage').effects.skull.failed !== '');
    const fx = await effects(page);
    assert.equal(fx.skull.failed, 'invalid skull asset');
    assert.equal(fx.skull.visible, false);
    await waitFrames(page, 5);
    assert.equal((await effects(page)).skull.fetches, 1, 'a failure is remembered, not retried every frame');
    // The background layers still answer and another preset draws.
    await page.evaluate(() => window.system.background.refreshBackground());
    await page.evaluate(() => window.stage.setPreset(0));
    await waitFrames(page, 2);
    assert.equal((await page.evaluate(() => window.__quillbeatTest.snapshot('stage'))).fieldVisible, true);
    assert.deepEqual(errors.filter((e) => !/skull particle asset load failed/.test(e)), []);
  } finally { await context.close(); }
});

test('strobe: entering flashes at once, beats flash and fade, leaving clears the class', async () => {
  const { page, context } = await stagePage();
  try {
    await page.evaluate(() => window.stage.setPreset(9));
    const opacity = () => page.evaluate(() => Number(document.getElementById('strobe-flash-layer').style.opacity || 0));
    assert.ok(await page.evaluate(() => document.body.classList.contains('strobe-preset')));
    let fx = await effects(page);
    assert.equal(fx.strobe.row, 0, 'the entering flash uses row 1');
    assert.equal(fx.strobe.sequence, 0);
    await waitFor(page, () => document.getElementById('strobe-flash-layer').style.opacity === '0', undefined, 60000);
    // A live beat lifts the beat level: one flash from the next row of the sequence.
    await page.evaluate(() => { window.fakeAudio.playing = true; window.fakeAudio.level = 0; });
    await waitFrames(page, 2);
    await page.evaluate(() => window.stage.features.beatLevel = 1);
    await waitFor(page, () => window.__quillbeatTest.snapshot('stage').effects.strobe.sequence === 1, undefined, 60000);
    fx = await effects(page);
    assert.equal(fx.strobe.row, 0);
    assert.ok(await opacity() > 0 || !fx.strobe.active);
    await page.evaluate(() => window.stage.setPreset(0));
    await waitFrames(page, 2);
    assert.equal(await page.evaluate(() => document.body.classList.contains('strobe-preset')), false);
  } finally { await context.close(); }
});

test('topography: a click on the field starts a ripple whose strength grows with the press', async () => {
  const { page, context } = await stagePage();
  try {
    await page.evaluate(() => window.stage.setPreset(10));
    await waitFor(page, () => window.__quillbeatTest.snapshot('stage').effects.topography.visible, undefined, 60000);
    await waitFrames(page, 30);
    await page.mouse.move(240, 140);
    await page.mouse.down();
    await page.waitForTimeout(500);
    await page.mouse.up();
    await waitFor(page, () => window.__quillbeatTest.snapshot('stage').effects.topography.ripples.length > 0);
    const { topography } = await effects(page);
    const strength = topography.ripples.at(-1).strength;
    assert.ok(strength >= 1.5 && strength <= 3, `strength ${strength}`);
    // A drag is not a click.
    const before = topography.ripples.length;
    await page.mouse.move(100, 140);
    await page.mouse.down();
    await page.mouse.move(200, 160, { steps: 5 });
    await page.mouse.up();
    await waitFrames(page, 2);
    assert.equal((await effects(page)).topography.ripples.length, before);
  } finally { await context.close(); }
});

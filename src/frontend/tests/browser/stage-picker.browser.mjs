// The cover colour picker, the tint input's events, the back-cover layer and the cache trims, on the stage fixture page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { launch, openPage, waitFor, pngBytes, HIDDEN_PAGE } from './stage-harness.mjs';
import { ARTIFACTS_DIR as ARTIFACTS } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// Left half red, right half blue.
const HALVES = `data:image/png;base64,${pngBytes(64, 64, (x) => (x < 32 ? [255, 0, 0] : [0, 0, 255])).toString('base64')}`;

async function stagePage(initScripts = []) {
  const h = await openPage(browser, 'tests/fixtures/stage-page.html?coverResolution=1', { viewport: { width: 640, height: 480 }, initScripts });
  await waitFor(h.page, () => window.stageReady === true);
  return h;
}

const snap = (page) => page.evaluate(() => window.__quillbeatTest.snapshot('stage'));

test('cover colour picker: no cover falls back to auto; a click on the cover sets the tint; the loupe follows', async () => {
  const { page, context } = await stagePage();
  try {
    assert.equal(await page.evaluate(() => window.system.picker.open()), false);
    assert.deepEqual(await page.evaluate(() => [window.toasts.at(-1), window.settings.visualTintMode]),
      ['暂无封面，已切换为自动封面取色', 'auto']);

    await page.evaluate((src) => {
      window.fakePlayer.track = { id: 3, name: 'a', artist: 'b', customCover: src };
      return window.system.loadTrackCover(window.fakePlayer.track, { trackToken: 1 });
    }, HALVES);
    await waitFor(page, () => window.__quillbeatTest.snapshot('stage').uniforms.uHasDepth > 0.5);
    assert.equal(await page.evaluate(() => window.system.picker.open()), true);
    const pop = await page.evaluate(() => ({
      shown: document.getElementById('cover-color-pop').classList.contains('show'),
      hint: document.getElementById('cover-color-hint').textContent,
      swatches: [...document.querySelectorAll('#cover-color-swatches button')].map((b) => [b.dataset.action, b.dataset.value]),
      art: document.getElementById('cover-color-art').style.backgroundImage,
    }));
    assert.equal(pop.shown, true);
    assert.equal(pop.hint, '点击专辑封面任意位置取色，或使用下方推荐色。');
    assert.ok(pop.swatches.length >= 1 && pop.swatches.length <= 5);
    assert.ok(pop.swatches.every(([action, v]) => action === 'applyCoverPickerColor' && /^#[0-9a-f]{6}$/.test(v)));
    assert.match(pop.art, /^url\("data:image\/jpeg;base64,/);

    const box = await page.locator('#cover-color-art').boundingBox();
    await page.mouse.move(box.x + box.width * 0.8, box.y + box.height * 0.5);
    const loupe = await page.evaluate(() => {
      const l = document.getElementById('cover-color-loupe');
      const r = l.getBoundingClientRect();
      return { shown: l.classList.contains('show'), right: r.right, bottom: r.bottom, size: l.style.backgroundSize };
    });
    assert.equal(loupe.shown, true);
    assert.ok(loupe.right <= 640 && loupe.bottom <= 480, 'the loupe stays inside the window');
    assert.match(loupe.size, /^680%/);
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: `${ARTIFACTS}/stage-cover-color-pop.png` });

    await page.mouse.click(box.x + box.width * 0.25, box.y + box.height * 0.5);
    const after = await page.evaluate(() => ({ mode: window.settings.visualTintMode, color: window.settings.visualTintColor,
      toast: window.toasts.at(-1), open: window.system.picker.isOpen(), strength: window.stage.uniforms.uTintStrength.value }));
    assert.equal(after.mode, 'custom');
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(after.color.slice(i, i + 2), 16));
    assert.ok(r > 200 && g < 60 && b < 60, `the red half picked: ${after.color}`);
    assert.equal(after.toast, `视觉主色: ${after.color.toUpperCase()}`);
    assert.equal(after.open, false);
    assert.equal(after.strength, 0.42);

    // Opened again, a press outside closes it.
    await page.evaluate(() => window.system.picker.open());
    await page.mouse.click(5, 5);
    assert.equal(await page.evaluate(() => window.system.picker.isOpen()), false);
  } finally { await context.close(); }
});

test('the tint colour input: input applies silently, change toasts the colour in upper case', async () => {
  const { page, context } = await stagePage();
  try {
    const toasts = await page.evaluate(() => {
      const input = document.createElement('input');
      input.type = 'color';
      input.id = 'visual-tint-picker';
      document.body.append(input);
      const before = window.toasts.length;
      input.value = '#12ab34';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      const afterInput = window.toasts.length - before;
      input.dispatchEvent(new Event('change', { bubbles: true }));
      return { afterInput, last: window.toasts.at(-1), mode: window.settings.visualTintMode, tint: document.documentElement.style.getPropertyValue('--visual-tint') };
    });
    assert.deepEqual(toasts, { afterInput: 0, last: '视觉主色: #12AB34', mode: 'custom', tint: '#12ab34' });
  } finally { await context.close(); }
});

test('back-cover layer: built and coloured from the cover, hidden with the field, removed; the float layer stays off', async () => {
  const { page, context } = await stagePage();
  try {
    await page.evaluate(() => window.stage.setBackCover(true));
    let s = await snap(page);
    assert.equal(s.backCover.built, true);
    assert.equal(s.backCover.points, 3000);
    assert.deepEqual(s.backCover.firstColor.map((c) => Math.round(c * 10) / 10), [0.7, 0.6, 0.8]);
    await page.evaluate((src) => {
      window.fakePlayer.track = { id: 4, name: 'a', artist: 'b', customCover: src };
      return window.system.loadTrackCover(window.fakePlayer.track, { trackToken: 1 });
    }, HALVES);
    await waitFor(page, () => {
      const c = window.__quillbeatTest.snapshot('stage').backCover.firstColor;
      return c[0] > 0.8 || c[2] > 0.8;
    });
    s = await snap(page);
    assert.ok(s.backCover.firstColor.every((c) => c <= 0.851), 'cover colour × 0.85');
    assert.equal(s.backCover.visible, true);

    await page.evaluate(() => window.stage.setPreset(6, { silent: true }));
    await waitFor(page, () => window.__quillbeatTest.snapshot('stage').backCover.visible === false);
    await page.evaluate(() => window.stage.setBackCover(false));
    assert.equal((await snap(page)).backCover.built, false);

    assert.deepEqual(await page.evaluate(() => [window.stage.setFloatLayer(true), window.settings.floatLayer]), [false, false]);
  } finally { await context.close(); }
});

test('a registered cache is counted and trimmed to its deep limit, sparing the protected entry', async () => {
  const { page, context } = await stagePage([HIDDEN_PAGE]);
  try {
    const out = await page.evaluate(() => {
      const maps = new Map();
      for (let i = 0; i < 40; i += 1) maps.set(`k${i}`, {});
      window.stage.registerCache('beatMaps', () => maps, (key) => key === 'k0');
      const before = window.stage.perfSnapshot().runtime.cacheCounts.beatMaps;
      window.__setHidden(true);
      window.stage.setBackgroundPolicy('release', true); // hidden under "release": a deep trim at once
      let unknown = '';
      try { window.stage.registerCache('nope', () => maps); } catch (e) { unknown = e.message; }
      return { before, after: maps.size, keptCurrent: maps.has('k0'), newest: maps.has('k39'), oldest: maps.has('k1'),
        counted: window.stage.perfSnapshot().runtime.cacheCounts.beatMaps, reason: window.stage.perfSnapshot().runtime.trimReason, unknown };
    });
    assert.deepEqual(out, { before: 40, after: 12, keptCurrent: true, newest: true, oldest: false, counted: 12,
      reason: 'performance-release', unknown: 'unknown cache: nope' });
  } finally { await context.close(); }
});

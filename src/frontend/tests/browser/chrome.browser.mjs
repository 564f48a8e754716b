// Self-hiding controls, immersive mode, the idle cursor and the first-run guide in a real
// browser.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { enterPage, startServer, waitFor, withPage } from './harness.mjs';

let server;
before(async () => {
  server = await startServer({ fakes: false });
});
after(async () => {
  await server?.stop();
});

const chrome = (page) => page.evaluate(() => window.__quillbeatTest.snapshot('chrome'));
const guideState = (page) => page.evaluate(() => window.__quillbeatTest.snapshot('guide'));
const toastText = (page) => page.evaluate(() => document.getElementById('toast')?.textContent ?? '');
const barRect = (page) => page.evaluate(() => {
  const r = document.getElementById('bottom-bar').getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, top: r.top };
});
const softHidden = async (page) => (await chrome(page)).barClasses.includes('soft-hidden');

test('the bar hides itself only with auto-hide on, and comes back near its edge', async () => {
  await withPage(server, {}, async ({ page, screenshot }) => {
    await enterPage(page);
    const bar = await barRect(page);
    assert.deepEqual((await chrome(page)).barClasses, ['visible']);

    // Auto-hide off: moving away never fades it.
    await page.mouse.move(bar.x, bar.y);
    await page.mouse.move(640, 80, { steps: 4 });
    await page.waitForTimeout(400);
    assert.equal(await softHidden(page), false);

    await page.click('#controls-hide-btn');
    await waitFor(async () => (await toastText(page)) === '控制条自动隐藏已开启', { what: 'auto-hide toast' });
    assert.equal((await chrome(page)).autoHide, true);
    await page.mouse.move(640, 60, { steps: 3 });
    await waitFor(() => softHidden(page), { what: 'bar faded' });
    const stored = await page.evaluate(() => localStorage.getItem('quillbeat-controls-auto-hide-v1'));
    assert.equal(stored, '1');

    // Back over the bar's place (it slid down a little while faded).
    await page.mouse.move(bar.x, bar.y, { steps: 3 });
    await waitFor(async () => !(await softHidden(page)), { what: 'bar shown again' });
    // Resting on it keeps it shown past its hold.
    await page.waitForTimeout(900);
    assert.equal(await softHidden(page), false);
    assert.ok(await page.evaluate(() => document.body.classList.contains('controls-visible')));
    await screenshot('chrome-bar');

    await page.evaluate(() => document.getElementById('controls-hide-btn').click());
    await waitFor(async () => (await toastText(page)) === '控制条保持显示', { what: 'auto-hide off toast' });
    assert.equal(await softHidden(page), false);
  });
});

test('immersive mode clears the stage, lets the bar hide and restores the arrangement', async () => {
  await withPage(server, {}, async ({ page, screenshot }) => {
    await enterPage(page);
    await page.evaluate(() => document.getElementById('search-area')?.classList.add('peek'));
    const before = await chrome(page);
    const storedBefore = await page.evaluate(() => localStorage.getItem('quillbeat-controls-auto-hide-v1'));
    await page.click('#immersive-btn');
    let state = await chrome(page);
    assert.equal(state.immersive, true);
    assert.equal(state.autoHide, true);
    const look = await page.evaluate(() => {
      const b = document.getElementById('immersive-btn');
      return { pressed: b.getAttribute('aria-pressed'), label: b.getAttribute('aria-label'), cls: document.body.className,
        searchPeek: document.getElementById('search-area')?.classList.contains('peek') };
    });
    assert.equal(look.pressed, 'true');
    assert.equal(look.label, '退出全沉浸式');
    assert.match(look.cls, /immersive-mode/);
    assert.equal(look.searchPeek, false);
    // The bar fades on its own about a second after entering, with the pointer elsewhere.
    await page.mouse.move(640, 60, { steps: 2 });
    await waitFor(() => softHidden(page), { what: 'bar faded in immersive mode' });
    await screenshot('chrome-immersive');

    // Entering again is a no-op; leaving restores auto-hide off and a shown bar.
    await page.evaluate(async () => (await import('/assets/chrome/chrome-area.js')).enterImmersiveMode());
    await page.evaluate(() => document.getElementById('immersive-btn').click());
    await waitFor(async () => (await toastText(page)) === '已退出全沉浸式', { what: 'leave toast' });
    state = await chrome(page);
    assert.equal(state.immersive, false);
    assert.equal(state.autoHide, before.autoHide);
    assert.ok(state.barClasses.includes('visible'));
    assert.equal(await page.evaluate(() => localStorage.getItem('quillbeat-controls-auto-hide-v1')), storedBefore);

    // The 3D lyrics: on while immersive, back off afterwards when they were off.
    const lyricsOn = () => page.evaluate(() => window.__quillbeatTest.snapshot('lyrics').visible);
    const toggle = () => page.evaluate(() => document.getElementById('immersive-btn').click());
    assert.equal(await lyricsOn(), true);
    await toggle();
    await toggle();
    assert.equal(await lyricsOn(), true);
    await page.evaluate(async () => (await import('/assets/core/actions.js')).runAction('toggleLyricsPanel'));
    assert.equal(await lyricsOn(), false);
    await toggle();
    assert.equal(await lyricsOn(), true);
    await toggle();
    assert.equal(await lyricsOn(), false);
  });
});

test('the cursor hides over a still page and shows on the next move', async () => {
  await withPage(server, {}, async ({ page }) => {
    await enterPage(page);
    await page.mouse.move(300, 300);
    assert.equal((await chrome(page)).cursorHidden, false);
    await waitFor(async () => (await chrome(page)).cursorHidden, { what: 'cursor hidden', timeout: 15000 });
    await page.mouse.move(310, 310);
    assert.equal((await chrome(page)).cursorHidden, false);
  });
});

test('the guide walks six steps, places its card in a narrow window and closes back to the page', async () => {
  await withPage(server, { viewport: { width: 320, height: 640 } }, async ({ page, screenshot }) => {
    await enterPage(page);
    const start = () => page.evaluate(async () => (await import('/assets/chrome/guide-area.js')).startVisualGuide());
    await start();
    assert.deepEqual(await guideState(page), { active: true, index: 0, shelfFlag: false, diy: false });
    const card = async () => page.evaluate(() => {
      const r = document.getElementById('visual-guide-card').getBoundingClientRect();
      return { left: r.left, right: r.right, width: r.width,
        title: document.getElementById('visual-guide-title').textContent,
        progress: document.getElementById('visual-guide-progress').textContent,
        next: document.getElementById('visual-guide-next').textContent };
    });
    await waitFor(async () => (await card()).width === 288, { what: 'card placed' });
    let c = await card();
    assert.equal(c.left, 16);
    assert.equal(c.right, 304);
    assert.equal(c.title, 'Quillbeat 是用来听歌的视觉播放器');
    assert.equal(c.progress, '1 / 6');
    await screenshot('chrome-guide');

    // A click on the scrim advances; the shelf step raises the shelf's guide flag.
    await page.mouse.click(160, 40);
    await page.click('#visual-guide-next');
    await page.click('#visual-guide-next');
    await page.click('#visual-guide-next');
    assert.deepEqual(await guideState(page), { active: true, index: 4, shelfFlag: true, diy: false });
    // The shelf's zone is held open with its point on the zone's focus (58 % across, half-way
    // down the portrait zone: 148 px wide from x 172, y 130..490), and the guide light shows.
    const held = await page.waitForFunction(() => {
      const s = window.__quillbeatTest.snapshot('shelf');
      return s.guide && s.hover >= 0.72 && document.body.classList.contains('idle-guide-on') && s;
    });
    const shelfHeld = await held.jsonValue();
    assert.ok(Math.abs(shelfHeld.hoverPoint.x - (172 + 0.58 * 148)) < 0.01 && shelfHeld.hoverPoint.y === 310,
      JSON.stringify(shelfHeld.hoverPoint));
    // In full screen the settings step rings the full-screen zone's button and lets it peek.
    await page.keyboard.press('f');
    await page.waitForFunction(() => Boolean(document.fullscreenElement));
    await page.click('#visual-guide-next');
    c = await card();
    assert.equal(c.next, '完成');
    assert.equal(c.progress, '6 / 6');
    const ringAt = await page.waitForFunction(() => {
      const b = document.getElementById('fullscreen-diy-btn').getBoundingClientRect();
      const ring = document.getElementById('visual-guide-ring').getBoundingClientRect();
      return document.body.classList.contains('fullscreen-diy-peek') && Math.abs(ring.left - Math.max(12, b.left - 8)) < 1
        && Math.abs(ring.top - Math.max(12, b.top - 8)) < 1;
    });
    assert.ok(await ringAt.jsonValue());
    await page.click('#visual-guide-next');
    assert.equal(await page.evaluate(() => document.body.classList.contains('fullscreen-diy-peek')), false);
    await page.evaluate(() => document.exitFullscreen());
    const after = await guideState(page);
    assert.equal(after.active, false);
    assert.equal(after.shelfFlag, false);
    assert.equal((await page.evaluate(() => window.__quillbeatTest.snapshot('shelf'))).guide, false);
    const closed = await page.evaluate(() => ({
      seen: localStorage.getItem('quillbeat-visual-guide-seen-v2'),
      hidden: document.getElementById('visual-guide').getAttribute('aria-hidden'),
      searchPeek: document.getElementById('search-area')?.classList.contains('peek'),
      body: document.body.classList.contains('visual-guide-active'),
    }));
    assert.deepEqual(closed, { seen: '1', hidden: 'true', searchPeek: false, body: false });

    // Skipping part-way stores the seen flag too.
    await page.evaluate(() => localStorage.removeItem('quillbeat-visual-guide-seen-v2'));
    await start();
    await page.click('#visual-guide-next');
    await page.click('#visual-guide-next');
    await page.click('#visual-guide [data-action="closeVisualGuide"]');
    assert.equal((await guideState(page)).active, false);
    assert.equal(await page.evaluate(() => localStorage.getItem('quillbeat-visual-guide-seen-v2')), '1');
  });
});

// The splash: entering by click and by Enter, the one-way exit, the drawing in a worker, the 2D
// drawing without WebGL, particle lists rebuilt on resize, and an Enter pressed while the boot waits.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startServer, withPage } from './harness.mjs';

let server;
before(async () => {
  server = await startServer({ fakes: false });
});
after(async () => {
  await server?.stop();
});

const splash = (page) => page.evaluate(() => window.__quillbeatTest.snapshot('splash'));
const bound = (page) => page.waitForFunction(() => window.__quillbeatTest?.snapshot('boot')?.timeline
  .some((r) => r.phase === 'dom-content-loaded'));

test('a click enters at once; a second click during the exit does nothing and the splash never returns', async () => {
  await withPage(server, {}, async (session) => {
    const { page } = session;
    await bound(page);
    // The light is drawn off the page's thread.
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('splash').frames > 12);
    assert.deepEqual([(await splash(page)).mode, (await splash(page)).drawnBy], ['webgl', 'worker']);
    await session.screenshot('splash-worker');
    await page.click('#splash');
    await page.evaluate(() => document.getElementById('splash').click());
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('splash').phase === 'hidden');
    await page.keyboard.press('Enter');
    const state = await page.evaluate(() => ({
      phases: window.__quillbeatTest.snapshot('boot').timeline.map((r) => r.phase),
      active: document.body.classList.contains('splash-active'),
      display: getComputedStyle(document.getElementById('splash')).display,
      introPlayed: window.__quillbeatTest.snapshot('splash').introPlayed,
    }));
    assert.deepEqual(state.phases.filter((p) => p.startsWith('splash-')), ['splash-ready', 'splash-dismiss']);
    assert.deepEqual(state, { ...state, active: false, display: 'none', introPlayed: true });
  });
});

test('Enter before the ready time makes the splash ready and enters', async () => {
  await withPage(server, {}, async ({ page }) => {
    await bound(page);
    assert.notEqual((await splash(page)).phase, 'exiting');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('boot').timeline.some((r) => r.phase === 'home-revealed'));
    const attrs = await page.evaluate(() => {
      const el = document.getElementById('splash');
      return [el.getAttribute('role'), el.getAttribute('aria-label'), el.classList.contains('hide')];
    });
    assert.deepEqual(attrs, ['button', '点击进入 Quillbeat', true]);
  });
});

test('without WebGL the 2D drawing runs from the first frame and follows a resize', async () => {
  // three.js reports the stage's missing context itself; the stage then turns off. Chromium's
  // switch leaves WebGL to workers: without canvases for workers the page draws itself.
  const allowConsoleErrors = [/Error creating WebGL context/];
  const initScripts = [() => { delete HTMLCanvasElement.prototype.transferControlToOffscreen; }];
  await withPage(server, { webgl: false, allowConsoleErrors, initScripts }, async (session) => {
    const { page } = session;
    await page.waitForFunction(() => (window.__quillbeatTest?.snapshot('splash')?.frames || 0) > 3);
    const first = await splash(page);
    assert.equal(first.mode, '2d');
    assert.deepEqual([first.particles.dust, first.particles.streaks, first.particles.bars], [84, 22, 34]);
    await page.waitForTimeout(1200);
    await session.screenshot('splash-2d');
    await page.setViewportSize({ width: 700, height: 500 });
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('splash').particles.width === 700);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('splash').phase === 'hidden');
  });
});

test('an Enter pressed while the boot still waits for the settings enters at once; the boot then goes on', async () => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await withPage(server, {
    // The areas wait for the settings restore: hold it until the splash has been entered.
    beforeGoto: (page) => page.route('**/api/user-settings', async (route) => {
      await held;
      await route.continue();
    }),
  }, async ({ page }) => {
    // The splash does not wait for the restore: it is up and takes the key.
    await page.waitForFunction(() => window.__quillbeatTest?.snapshot('splash')?.phase === 'active');
    assert.equal(await page.evaluate(() => window.__quillbeatTest.snapshot('boot').complete), false);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('splash').phase === 'hidden');
    assert.equal(await page.evaluate(() => window.__quillbeatTest.snapshot('boot').complete), false);
    release();
    const phases = await page.evaluate(() => window.__quillbeatTest.snapshot('boot').timeline.map((r) => r.phase));
    assert.deepEqual(phases.slice(0, 3), ['script-start', 'dom-content-loaded', 'splash-ready']);
    // The stage, asked for before its areas were even evaluated, is built once the boot gets there.
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage')?.available === true);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('boot').complete);
  });
});

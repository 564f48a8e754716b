// Boot order, the page API, the runtime classes and entering past the splash.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { devices, enterPage, startServer, withPage } from './harness.mjs';

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.stop();
});

test('boots in order: settings restore, bootstrap, integration, persistence; a second bootstrap is a no-op', async () => {
  await withPage(server, {}, async (session) => {
    const { page } = session;
    await page.waitForFunction(() => window.__quillbeatTest?.snapshot('boot')?.steps.includes('persistence'));
    const boot = await page.evaluate(() => window.__quillbeatTest.snapshot('boot'));
    assert.deepEqual(boot.steps, ['restore', 'bootstrap', 'ios-integration', 'persistence']);
    assert.deepEqual(await page.evaluate(() => Object.keys(window.Quillbeat)), [
      'bootstrap', 'dispose', 'prepareForMobileBackground', 'restoreMobilePlayback', 'getMobilePlaybackSnapshot',
      'restoreMobilePlaybackFromNative', 'reconcileMobileQrLogin', 'restorePendingMobileQrLogin',
    ]);
    await page.evaluate(() => window.Quillbeat.bootstrap());
    const again = await page.evaluate(() => window.__quillbeatTest.snapshot('boot').steps);
    assert.equal(again.filter((s) => s === 'bootstrap').length, 1);
    assert.equal(await page.evaluate(() => window.Quillbeat.getMobilePlaybackSnapshot()), null);
    assert.equal(await page.evaluate(() => window.Quillbeat.restoreMobilePlayback()), false);

    const firstApi = session.requests.findIndex((r) => new URL(r.url).pathname.startsWith('/api/'));
    assert.equal(new URL(session.requests[firstApi].url).pathname, '/api/user-settings');
    assert.ok(await page.evaluate(() => document.body.classList.contains('splash-active')));
    assert.ok(await page.evaluate(() => !document.documentElement.classList.contains('mobile-runtime')));
    await session.screenshot('boot-splash');

    await enterPage(page);
    const phases = await page.evaluate(() => window.__quillbeatTest.snapshot('boot').timeline.map((r) => r.phase));
    assert.deepEqual(phases, ['script-start', 'dom-content-loaded', 'splash-ready', 'splash-dismiss', 'home-revealed']);
    assert.ok(await page.evaluate(() => !document.body.classList.contains('splash-active')));
    await session.screenshot('boot-home');
  });
});

test('an iPhone gets the mobile runtime, the phone classes and the closed library', async () => {
  await withPage(server, devices.iPhone, async (session) => {
    const { page } = session;
    await page.waitForFunction(() => window.__quillbeatTest?.snapshot('boot')?.steps.includes('persistence'));
    const classes = await page.evaluate(() => ({
      root: [...document.documentElement.classList],
      body: [...document.body.classList],
      homeHidden: document.getElementById('empty-home').getAttribute('aria-hidden'),
    }));
    for (const c of ['mobile-runtime', 'ios-phone']) assert.ok(classes.root.includes(c), c);
    assert.ok(!classes.root.includes('ios-pad'));
    for (const c of ['mobile-library-home', 'home-disabled', 'diy-mode']) assert.ok(classes.body.includes(c), c);
    assert.equal(classes.homeHidden, 'true');
    await enterPage(page);
    await session.screenshot('iphone-home');
  });
});

// The mobile shell's timers and the iPad layout (the iPhone sheets: mobile.browser.mjs).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { devices, enterPage, startServer, withPage } from './harness.mjs';

let server;
before(async () => {
  server = await startServer({ fakes: false });
});
after(async () => {
  await server?.stop();
});

const ready = async (page) => {
  await page.waitForFunction(() => window.__quillbeatTest?.snapshot('mobileShell')?.initialized);
  await enterPage(page);
};

const bodyHas = (page, name) => page.evaluate((n) => document.body.classList.contains(n), name);

test('iPhone: focus in the search field keeps the search up past its hide time', async () => {
  const beforeGoto = (page) => page.clock.install();
  await withPage(server, { ...devices.iPhone, beforeGoto }, async ({ page }) => {
    await ready(page);
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 30000));
    await page.mouse.click(200, 420);
    assert.equal(await bodyHas(page, 'mobile-search-hidden'), true, 'a tap on the stage hides the search');
    await page.click('#mobile-chrome-reveal-zone');
    await page.click('#search-input');
    await page.clock.runFor(4000 + 1800 * 2);
    assert.equal(await bodyHas(page, 'mobile-search-hidden'), false);
    await page.evaluate(() => document.getElementById('search-input').blur());
    await page.clock.runFor(1900);
    assert.equal(await bodyHas(page, 'mobile-search-hidden'), true);
  });
});

test('iPad: the pad classes, and opening the library keeps the settings sheet', async () => {
  await withPage(server, devices.iPad, async (session) => {
    const { page } = session;
    await ready(page);
    const root = await page.evaluate(() => [...document.documentElement.classList]);
    assert.ok(root.includes('ios-pad') && !root.includes('ios-phone'));
    await page.evaluate(() => document.querySelector('[data-action="openSettingsPanel"]').click());
    await page.evaluate(() => document.getElementById('mobile-playlist-toggle').click());
    assert.equal(await page.evaluate(() => document.getElementById('fx-panel').classList.contains('show')), true);
    await session.screenshot('ipad-sheets');
  });
});

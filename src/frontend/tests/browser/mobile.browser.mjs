// The mobile shell on an emulated iPhone and iPad: one sheet at a time, edge controls, outside
// clicks, the account hold, and the suppressed browser gestures.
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

test('iPhone: one sheet at a time, and a click on the stage closes the library and hides the chrome', async () => {
  await withPage(server, devices.iPhone, async (session) => {
    const { page } = session;
    await ready(page);
    await page.click('#mobile-playlist-toggle');
    assert.equal(await bodyHas(page, 'mobile-playlist-visible'), true);
    assert.equal(await bodyHas(page, 'mobile-sheet-open'), true);
    assert.equal(await page.textContent('#mobile-playlist-toggle'), '‹');
    await session.screenshot('iphone-library');

    await page.evaluate(() => document.getElementById('login-modal').classList.add('show'));
    await page.waitForFunction(() => !document.body.classList.contains('mobile-playlist-visible'));
    await page.evaluate(() => document.getElementById('login-modal').classList.remove('show'));

    await page.click('#mobile-playlist-toggle');
    await page.evaluate(() => document.querySelector('[data-action="openSettingsPanel"]').click());
    await page.waitForFunction(() => !document.body.classList.contains('mobile-playlist-visible'));
    assert.equal(await page.evaluate(() => document.getElementById('fx-panel').classList.contains('show')), true);
    await session.screenshot('iphone-settings');
    await page.evaluate(() => document.getElementById('mobile-sheet-backdrop').click());
    assert.equal(await page.evaluate(() => document.getElementById('fx-panel').classList.contains('show')), false);

    await page.click('#mobile-playlist-toggle');
    await page.mouse.click(12, 420);
    assert.equal(await bodyHas(page, 'mobile-playlist-visible'), false);
    assert.equal(await bodyHas(page, 'mobile-search-hidden'), true);
    assert.equal(await bodyHas(page, 'mobile-player-hidden'), true);
    assert.equal(await bodyHas(page, 'mobile-sheet-open'), false);
  });
});

test('iPhone: the account zone holds the capsule until a tap elsewhere; menus and drags are suppressed', async () => {
  await withPage(server, devices.iPhone, async ({ page }) => {
    await ready(page);
    // The tap and the read in one task: the hold lasts 4.2 s, which a loaded machine can spend
    // between two protocol round trips.
    const held = await page.evaluate(() => {
      const zone = document.getElementById('mobile-account-reveal-zone');
      zone.click();
      return { peek: document.body.classList.contains('user-capsule-peek'), expanded: zone.getAttribute('aria-expanded') };
    });
    assert.deepEqual(held, { peek: true, expanded: 'true' });
    await page.mouse.click(200, 500);
    assert.equal(await bodyHas(page, 'mobile-account-hold'), false);

    const prevented = await page.evaluate(() => {
      const fire = (el, type) => {
        const event = new Event(type, { bubbles: true, cancelable: true });
        el.dispatchEvent(event);
        return event.defaultPrevented;
      };
      return {
        menu: fire(document.getElementById('thumb-cover'), 'contextmenu'),
        drag: fire(document.getElementById('thumb-cover'), 'dragstart'),
        selectOutside: fire(document.getElementById('control-title'), 'selectstart'),
        selectInField: fire(document.getElementById('search-input'), 'selectstart'),
      };
    });
    assert.deepEqual(prevented, { menu: true, drag: true, selectOutside: true, selectInField: false });
  });
});


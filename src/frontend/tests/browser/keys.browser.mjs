// Keyboard keys on the desktop page and with an iPad keyboard: the fixed keys and their
// guards, a moved default hotkey, the Escape chain, and the desktop-only cache buttons.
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

const keyLog = (page) => page.evaluate(() => window.__quillbeatTest.snapshot('keys').log);
const shown = (page, id) => page.evaluate((i) => document.getElementById(i).classList.contains('show'), id);

test('desktop: fixed keys act outside text fields only; Escape closes one step at a time', async () => {
  // Typing into the search field searches; without the service fakes the search routes answer 502.
  await withPage(server, { ...devices.desktop, allowConsoleErrors: [/status of 502/] }, async (session) => {
    const { page } = session;
    await enterPage(page);
    await page.evaluate(() => document.activeElement?.blur());
    const volume = await page.evaluate(() => window.__quillbeatTest.snapshot('player').volume);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Space');
    await page.keyboard.press('KeyL');
    await page.keyboard.press('KeyL');
    await page.keyboard.press('Alt+KeyL');
    assert.deepEqual(await keyLog(page), ['volumeDown', 'togglePlay', 'toggleLyrics', 'toggleLyrics']);
    const after = await page.evaluate(() => window.__quillbeatTest.snapshot('player').volume);
    assert.ok(Math.abs(volume - 0.05 - after) < 1e-6, `volume ${volume} → ${after}`);

    await page.click('#search-input');
    await page.keyboard.press('Space');
    await page.keyboard.press('KeyL');
    assert.equal((await keyLog(page)).length, 4, 'nothing while the search field has focus');
    assert.equal(await page.inputValue('#search-input'), ' l');
    await page.evaluate(() => document.activeElement.blur());

    await page.keyboard.press('KeyI');
    assert.equal(await page.evaluate(() => document.body.classList.contains('immersive-mode')), true);
    await page.keyboard.press('KeyP');
    assert.equal(await shown(page, 'fx-panel'), false, 'no settings panel in immersive mode');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.body.classList.contains('immersive-mode')), false);

    await page.keyboard.press('KeyP');
    assert.equal(await shown(page, 'fx-panel'), true);
    await page.evaluate(() => document.getElementById('track-detail-modal').classList.add('show'));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('track-detail-modal').classList.contains('show'));
    assert.equal(await shown(page, 'fx-panel'), true, 'Escape closed only the detail dialog');
    await page.keyboard.press('Escape');
    assert.equal(await shown(page, 'fx-panel'), false);
    assert.deepEqual((await keyLog(page)).filter((k) => k.startsWith('escape')), ['escape:immersive', 'escape:trackDetail', 'escape:sheets']);

    await page.keyboard.press('KeyP');
    // The cache buttons sit in the settings' advanced tab, which may not be the open one.
    await page.evaluate(() => document.querySelector('[data-action="confirmAndClearMusicCache"]').click());
    await page.waitForFunction(() => document.getElementById('toast').textContent === '仅桌面版支持清除音乐缓存');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('music-cache-path').textContent,
      document.getElementById('music-cache-summary').textContent]), ['无法读取缓存目录', '缓存信息读取失败']);
    await page.evaluate(() => document.getElementById('music-cache-path').click());
    await page.waitForFunction(() => document.getElementById('toast').textContent === '仅桌面版支持打开缓存目录');
  });
});

test('desktop: a default key moved to another combination no longer acts; iPad keyboards ignore the stored table', async () => {
  const moved = () => localStorage.setItem('quillbeat-hotkey-settings-v1', JSON.stringify({ local: { togglePlay: 'KeyK' } }));
  await withPage(server, { ...devices.desktop, initScripts: [moved] }, async ({ page }) => {
    await enterPage(page);
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Space');
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await keyLog(page), ['nextTrack']);
  });
  await withPage(server, { ...devices.iPad, initScripts: [moved] }, async ({ page }) => {
    await page.waitForFunction(() => window.__quillbeatTest?.snapshot('mobileShell')?.initialized);
    await enterPage(page);
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Space');
    await page.keyboard.press('KeyL');
    assert.deepEqual(await keyLog(page), ['togglePlay', 'toggleLyrics']);
  });
});

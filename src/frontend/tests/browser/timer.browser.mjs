// The sleep timer in the settings sheet: presets, the custom dialog's limits, the closing mode,
// cancelling, and a countdown that runs out (on the page's fake clock) and asks to close the window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { withLibraryPage, snapshot } from './library-helpers.mjs';

const click = (page, selector) => page.$eval(selector, (el) => el.click());
const toast = (page, text) => page.waitForFunction((t) => document.getElementById('toast').textContent === t, text)
  .catch(async (e) => { throw new Error(`toast never read "${text}" (reads "${await page.textContent('#toast')}"): ${e.message}`); });

async function custom(page, hours, minutes) {
  await click(page, '#settings-sleep-presets .sleep-preset:last-child');
  await page.waitForSelector('#settings-sleep-custom.show');
  await page.fill('#settings-sleep-hours', hours);
  await page.fill('#settings-sleep-minutes', minutes);
  await page.$eval('#settings-sleep-custom .glass-btn.primary', (el) => el.click());
  await page.waitForFunction(() => !document.getElementById('settings-sleep-custom').classList.contains('show'));
}

test('sleep timer: presets, custom limits, closing mode, cancel, and the end of the countdown', async (t) => {
  const server = await startServer({ fakes: false });
  t.after(() => server.stop());
  const beforeGoto = (page) => page.clock.install();
  await withLibraryPage(server, { beforeGoto, viewport: { width: 900, height: 640 } }, async (session) => {
    const { page } = session;
    await page.evaluate(async () => (await import('/assets/ui/shell-actions.js')).setSettingsVisible(true));
    await page.waitForSelector('#settings-sleep-enabled', { state: 'attached' });
    assert.equal(await page.textContent('#settings-sleep-status'), '未开启');
    assert.equal(await page.textContent('#settings-sleep-mode-button'), '计时结束立即关闭 ›');

    await click(page, '#settings-sleep-presets [data-sleep-minutes="15"]');
    await toast(page, '已开启定时关闭: 15 分钟');
    await page.waitForFunction(() => /^1[45]:\d\d$/.test(document.getElementById('settings-sleep-status').textContent));
    assert.equal(await page.$eval('#settings-sleep-enabled', (el) => el.checked), true);

    // The custom dialog starts from the current length and keeps to 1..720 minutes.
    await click(page, '#settings-sleep-presets .sleep-preset:last-child');
    await page.waitForSelector('#settings-sleep-custom.show');
    assert.deepEqual(await page.$$eval('#settings-sleep-hours, #settings-sleep-minutes', (els) => els.map((e) => e.value)), ['0', '15']);
    await page.$eval('#settings-sleep-custom .glass-btn:not(.primary)', (el) => el.click());
    await page.waitForFunction(() => !document.getElementById('settings-sleep-custom').classList.contains('show'));
    await custom(page, '99', '30');
    await toast(page, '已开启定时关闭: 720 分钟');
    await page.waitForFunction(() => /^1[12]:\d\d:\d\d$/.test(document.getElementById('settings-sleep-status').textContent));
    await custom(page, '0', '0');
    await toast(page, '已开启定时关闭: 1 分钟');

    await click(page, '#settings-sleep-mode-button');
    assert.equal(await page.textContent('#settings-sleep-mode-button'), '完整播放本首歌后关闭 ›');
    assert.equal((await snapshot(page, 'timer')).sleep.waitCurrent, true);
    await click(page, '#settings-sleep-mode-button');
    await page.$eval('#settings-sleep', (el) => el.scrollIntoView());
    await session.screenshot('timer-settings');

    await page.$eval('#settings-sleep-enabled', (el) => el.click());
    await toast(page, '已取消定时关闭');
    assert.equal(await page.textContent('#settings-sleep-status'), '未开启');
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('quillbeat-home-sleep-timer-v1'))).active, false);

    // One minute, nothing playing: when the time is up the timer says so and closes the window.
    await custom(page, '0', '1');
    await toast(page, '已开启定时关闭: 1 分钟');
    // A browser does not let a page close a window it did not open: record the attempt instead.
    await page.evaluate(() => { window.close = () => { window.__closeAsked = (window.__closeAsked || 0) + 1; }; });
    await page.clock.fastForward('01:02');
    await toast(page, '定时关闭时间到');
    assert.equal(await page.evaluate(() => window.__closeAsked), 1);
    assert.equal(await page.textContent('#settings-sleep-status'), '未开启');
    assert.equal((await snapshot(page, 'timer')).sleep.active, false);
  });
});

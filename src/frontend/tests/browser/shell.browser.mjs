// The shell in a real browser: actions on late-inserted elements, toast timing, modals and
// their backdrop close, the source-fallback notice.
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

const booted = (page) => page.waitForFunction(() => window.__quillbeatTest?.snapshot('boot')?.steps.includes('persistence'));

test('an element inserted after boot dispatches its action once, however often it is re-inserted', async () => {
  await withPage(server, {}, async ({ page }) => {
    await booted(page);
    const result = await page.evaluate(async () => {
      const { registerActions } = await import('/assets/core/actions.js');
      const calls = [];
      registerActions('none', { togglePlay: () => calls.push('togglePlay') });
      registerActions('index', { removeFromQueue: (i) => calls.push(`remove:${i}`) });
      const row = document.createElement('div');
      row.innerHTML = '<button id="late" data-action="togglePlay">x</button><span id="late-row" data-action="removeFromQueue" data-index="4"></span>';
      document.body.append(row);
      await new Promise((r) => setTimeout(r, 0));
      document.getElementById('late').click();
      document.getElementById('late-row').click();
      row.remove();
      document.body.append(row);
      await new Promise((r) => setTimeout(r, 0));
      document.getElementById('late').click();
      return { calls, bound: document.getElementById('late').dataset.clickActionBound };
    });
    assert.deepEqual(result.calls, ['togglePlay', 'remove:4', 'togglePlay']);
    assert.equal(result.bound, 'true');
  });
});

test('a second toast replaces the first and stays its full 2,600 ms', async () => {
  const beforeGoto = (page) => page.clock.install();
  await withPage(server, { beforeGoto }, async ({ page }) => {
    await booted(page);
    // Stop the splash's frame loop and the clock, then step time by hand.
    await page.evaluate(() => document.body.classList.remove('splash-active'));
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 30000));
    const shown = () => page.evaluate(() => {
      const el = document.getElementById('toast');
      return el.classList.contains('show') ? el.textContent : null;
    });
    const toast = (text) => page.evaluate(async (t) => (await import('/assets/core/toast.js')).showToast(t), text);
    await toast('第一条');
    await page.clock.runFor(1000);
    await toast('第二条');
    await page.clock.runFor(2500);
    assert.equal(await shown(), '第二条');
    await page.clock.runFor(200);
    assert.equal(await shown(), null);
    await toast('<b>x</b>');
    assert.equal(await page.evaluate(() => document.getElementById('toast').innerHTML), '&lt;b&gt;x&lt;/b&gt;');
  });
});

test('modals: closing one not shown calls back at once; the dim area closes, the panel does not', async () => {
  await withPage(server, {}, async ({ page }) => {
    await booted(page);
    const result = await page.evaluate(async () => {
      const { openGsapModal, closeGsapModal } = await import('/assets/ui/modal.js');
      const { registerActions } = await import('/assets/core/actions.js');
      const mask = document.getElementById('track-detail-modal');
      let immediate = false;
      closeGsapModal(mask, () => { immediate = true; });
      registerActions('none', {
        closeTrackDetailModal: () => closeGsapModal(mask, () => { window.__closed = true; }),
      });
      openGsapModal(mask);
      await new Promise((r) => setTimeout(r, 50));
      mask.querySelector('.modal').click();
      const afterPanelClick = mask.classList.contains('show');
      mask.click();
      return { immediate, afterPanelClick };
    });
    assert.deepEqual(result, { immediate: true, afterPanelClick: true });
    await page.waitForFunction(() => window.__closed === true);
    const inline = await page.evaluate(() => {
      const mask = document.getElementById('track-detail-modal');
      return { show: mask.classList.contains('show'), style: mask.getAttribute('style') || '' };
    });
    assert.equal(inline.show, false);
    assert.doesNotMatch(inline.style, /opacity|display|visibility/);
  });
});

test('the trial banner closes through the element action; the fallback notice shows text, not markup', async () => {
  await withPage(server, {}, async ({ page }) => {
    await booted(page);
    await page.evaluate(() => { document.getElementById('splash').style.display = 'none'; });
    const result = await page.evaluate(async () => {
      const shell = await import('/assets/ui/shell-actions.js');
      shell.showTrialBanner();
      document.querySelector('#trial-banner .trial-close').click();
      shell.showSourceFallbackNotice('<img src=x onerror=alert(1)>已切换到 QQ 音乐');
      const notice = document.getElementById('source-fallback-notice');
      const body = document.getElementById('source-fallback-body');
      const shown = notice.classList.contains('show');
      notice.querySelector('[data-action="closeSourceFallbackNotice"]').click();
      return {
        banner: document.getElementById('trial-banner').classList.contains('show'),
        shown,
        images: body.querySelectorAll('img').length,
        hidden: !notice.classList.contains('show'),
      };
    });
    assert.deepEqual(result, { banner: false, shown: true, images: 0, hidden: true });
  });
});

// The guided login prompt: the gathering of light on its canvas, then the dialog; with
// reduced motion the dialog opens without the light.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { withLibraryPage } from './library-helpers.mjs';

const ALLOWED = [/Error creating WebGL context/, /status of 5\d\d/];
const closeDialog = (page) => page.evaluate(async () => (await import('/assets/accounts/login-dialog.js')).closeLoginDialog());

test('the light gathers before the guided login dialog; reduced motion skips it', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  await server.fakes.reply({ service: 'netease', path: '/api/login/qrcode/unikey', body: { code: 200, unikey: 'uk-g' } });
  await server.fakes.reply({ service: 'netease', path: '/api/login/qrcode/client/login', body: { code: 801 } });
  await withLibraryPage(server, { viewport: { width: 900, height: 600 }, allowConsoleErrors: ALLOWED }, async (session) => {
    const { page } = session;
    // The prompt starts; while the light plays the canvas shows and has light on it, the
    // dialog is not open yet.
    const during = await page.evaluate(async () => {
      const { runGuidedLoginPrompt } = await import('/assets/accounts/index.js');
      window.__prompt = runGuidedLoginPrompt();
      const canvas = document.getElementById('login-guide-canvas');
      const litPixels = () => {
        const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
        let n = 0;
        for (let i = 3; i < data.length; i += 4) if (data[i] > 0) n += 1;
        return n;
      };
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      // The light's drawing loads with the first prompt that plays it.
      for (let frames = 0; frames < 600 && !document.body.classList.contains('login-guide-active'); frames += 1) await frame();
      // Frame by frame until the light shows (a loaded machine may give few frames).
      let lit = 0;
      for (let frames = 0; frames < 600 && lit <= 100; frames += 1) {
        await frame();
        if (!document.body.classList.contains('login-guide-active')) break;
        lit = litPixels();
      }
      return {
        active: document.body.classList.contains('login-guide-active'),
        shown: getComputedStyle(canvas).display,
        lit,
        dialog: document.getElementById('login-modal').classList.contains('show'),
        width: canvas.width,
      };
    });
    assert.equal(during.active, true);
    assert.equal(during.shown, 'block');
    assert.ok(during.lit > 100, `lit pixels ${during.lit}`);
    assert.equal(during.dialog, false);
    assert.equal(during.width, 900);
    await session.screenshot('accounts-guide-light');
    assert.equal(await page.evaluate(() => window.__prompt), true);
    await page.waitForSelector('#login-modal.show');
    assert.equal(await page.evaluate(() => document.body.classList.contains('login-guide-active')), false);
    await page.waitForFunction(() => document.getElementById('qr-status').textContent === '请在 App 中扫码');

    // Reduced motion: no light, the dialog opens at once.
    await closeDialog(page);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const quiet = await page.evaluate(async () => {
      const { runGuidedLoginPrompt } = await import('/assets/accounts/index.js');
      const prompt = runGuidedLoginPrompt();
      const active = document.body.classList.contains('login-guide-active');
      return { active, opened: await prompt };
    });
    assert.deepEqual(quiet, { active: false, opened: true });
    await page.waitForSelector('#login-modal.show');
  });
});

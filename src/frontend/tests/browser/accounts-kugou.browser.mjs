// Kugou login through the real server and the Kugou fake: the QR code and its states up to
// the capsule, logout from the account dialog, then a pasted cookie.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { withLibraryPage, snapshot } from './library-helpers.mjs';

const QR_KEY = '/v2/qrcode';
const QR_CHECK = '/v2/get_userinfo_qrcode';
const NICK = '酷狗<i>听众</i>';
const status = (page) => page.textContent('#qr-status');
const click = (page, selector) => page.$eval(selector, (el) => el.click());
const waitText = (page, selector, text) => page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent === t, [selector, text])
  .catch(async (e) => { throw new Error(`${selector} never read "${text}" (reads "${await page.textContent(selector)}"): ${e.message}`); });
const ALLOWED = [/Error creating WebGL context/, /status of 5\d\d/];

test('Kugou QR login to the capsule, logout, cookie import', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const { fakes } = server;
  const kugou = (path, body, extra = {}) => fakes.reply({ service: 'kugou', path, body, ...extra });
  await kugou(QR_KEY, { status: 1, data: { qrcode: 'kg-key-1' } });
  await kugou(QR_CHECK, { data: { status: 1 } });
  await kugou('/recharge/roleinfo', { errno: 0, data: { vipRemains: 12, role: 1, user_type: 3 } });
  await kugou('/v7/get_all_list', { status: 1, data: { info: [{ listid: 31, name: '酷狗收藏', count: 2 }] } });
  await withLibraryPage(server, { allowConsoleErrors: ALLOWED }, async (session) => {
    const { page } = session;
    await click(page, '#user-btn');
    await page.waitForSelector('#login-modal.show');
    await click(page, '#login-provider-kugou');
    await waitText(page, '#qr-status', 'Use Kugou Music App to scan');
    assert.match(await page.getAttribute('#qr-box img.qr-image', 'src'), /^data:image\/svg\+xml;base64,/);
    assert.equal(await page.textContent('#login-modal .modal-title'), '扫码登录酷狗音乐');
    await session.screenshot('accounts-kugou-qr');

    await kugou(QR_CHECK, { data: { status: 2 } });
    await waitText(page, '#qr-status', 'Scanned. Confirm login on your phone');
    await kugou(QR_CHECK, { data: { status: 4, token: 'tok-1', userid: 7001, nickname: NICK, pic: '' } });
    await waitText(page, '#user-name', NICK);
    await page.waitForFunction(() => !document.getElementById('login-modal').classList.contains('show'));
    await waitText(page, '#toast', `Kugou synced: ${NICK}`);
    assert.equal(await page.$$eval('#user-btn i, #toast i', (els) => els.length), 0, 'the nickname is text');
    const accounts = await snapshot(page, 'accounts');
    assert.deepEqual([accounts.loggedIn.kugou, accounts.active, accounts.polling], [true, 'kugou', false]);
    const checks = (await fakes.calls()).kugou.filter((p) => p === QR_CHECK).length;
    assert.ok(checks >= 3, `${checks} checks`);

    // The account dialog names the login and logs it out.
    await click(page, '#user-btn');
    await page.waitForSelector('#user-modal.show');
    assert.equal(await page.textContent('.user-modal-name'), NICK);
    await session.screenshot('accounts-kugou-dialog');
    await click(page, '#user-modal [data-action="logoutActiveAccount"]');
    await waitText(page, '#user-name', '登录');
    assert.equal((await snapshot(page, 'accounts')).loggedIn.kugou, false);

    // A pasted cookie: an empty field is refused by the page, a real one logs in.
    await kugou(QR_CHECK, { data: { status: 1 } });
    await click(page, '#user-btn');
    await page.waitForSelector('#login-modal.show');
    await click(page, '#login-provider-kugou');
    await waitText(page, '#qr-status', 'Use Kugou Music App to scan');
    await click(page, '#login-modal [data-action="toggleQQCookiePanel"]');
    await page.waitForSelector('#qq-cookie-panel.show');
    assert.equal(await page.getAttribute('#qq-cookie-input', 'placeholder'), 'KuGoo=...; kg_mid=...; userid=...; token=...');
    await click(page, '#qq-cookie-panel [data-action="submitQQCookieLogin"]');
    await waitText(page, '#qr-status', '先粘贴酷狗音乐 cookie');
    await page.fill('#qq-cookie-input', '  userid=7002; token=tok-2; nickname=%E9%85%B7%E5%8F%8B  ');
    await session.screenshot('accounts-kugou-cookie');
    await click(page, '#qq-cookie-panel [data-action="submitQQCookieLogin"]');
    await waitText(page, '#toast', '酷狗音乐已同步: 酷友');
    await waitText(page, '#user-name', '酷友');
    assert.equal(await page.inputValue('#qq-cookie-input'), '');
    assert.equal((await snapshot(page, 'accounts')).loggedIn.kugou, true);
  });
});

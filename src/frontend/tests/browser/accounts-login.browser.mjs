// Logging in and out through the real server and the NetEase fake: the QR code, the 801 →
// 802 → 803 states, the capsule, likes that fail and succeed, collecting into a playlist.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { withLibraryPage, scriptNeteaseSearch, neteaseSong, snapshot } from './library-helpers.mjs';

const status = (page) => page.textContent('#qr-status');
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
// The dialog's panel has finished its entrance (a screenshot during it shows a blur).
const settled = (page) => page.waitForFunction(() => getComputedStyle(document.querySelector('#login-modal .modal')).filter === 'blur(0px)'
  || getComputedStyle(document.querySelector('#login-modal .modal')).filter === 'none');
const click = (page, selector) => page.$eval(selector, (el) => el.click());
// Routes the fake leaves unscripted answer 5xx; the page logs and carries on.
const ALLOWED = [/Error creating WebGL context/, /status of 5\d\d/];

test('NetEase QR login end to end, like reverted then kept, collect, logout', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const { fakes } = server;
  const poll = '/api/login/qrcode/client/login';
  await fakes.reply({ service: 'netease', path: '/api/login/qrcode/unikey', body: { code: 200, unikey: 'uk-1' } });
  await fakes.reply({ service: 'netease', path: poll, body: { code: 801 } });
  await withLibraryPage(server, { allowConsoleErrors: ALLOWED }, async (session) => {
    const { page } = session;
    await click(page, '#user-btn');
    await page.waitForSelector('#qr-box img.qr-image');
    assert.match(await page.getAttribute('#qr-box img', 'src'), /^data:image\//);
    await page.waitForFunction(() => document.getElementById('qr-status').textContent === '请在 App 中扫码');
    await session.screenshot('accounts-qr-waiting');
    await fakes.reply({ service: 'netease', path: poll, body: { code: 802 } });
    await page.waitForFunction(() => document.getElementById('qr-status').textContent === '已扫码, 请在手机确认…');
    await fakes.reply({ service: 'netease', path: '/weapi/w/nuser/account/get', body: {
      code: 200, account: { id: 42, type: 1 }, profile: { userId: 42, nickname: 'Listener', vipType: 11, avatarUrl: '' },
    } });
    await fakes.reply({ service: 'netease', path: '/weapi/user/playlist', body: { code: 200, playlist: [
      { id: 501, name: 'Listener喜欢的音乐', trackCount: 1, specialType: 5, creator: { nickname: 'Listener' }, subscribed: false },
      { id: 502, name: '夜跑', trackCount: 3, creator: { nickname: 'Listener' }, subscribed: false },
      { id: 503, name: '别人的歌单', trackCount: 9, creator: { nickname: 'Other' }, subscribed: true },
    ] } });
    await fakes.reply({ service: 'netease', path: poll, body: { code: 803 }, set_cookies: ['MUSIC_U=mu-1; Path=/', '__csrf=cs-1; Path=/'] });
    await page.waitForFunction(() => document.getElementById('user-name').textContent === 'Listener');
    await page.waitForFunction(() => !document.getElementById('login-modal').classList.contains('show'));
    assert.equal(await page.textContent('#user-vip-tag'), 'VIP');
    const accounts = await snapshot(page, 'accounts');
    assert.deepEqual([accounts.loggedIn.netease, accounts.active, accounts.polling], [true, 'netease', false]);

    // A like whose request fails returns to the old state; a working one stays.
    await scriptNeteaseSearch(fakes, [neteaseSong(77, '夜曲', '歌手丙')]);
    await fakes.reply({ service: 'netease', path: '/weapi/song/like/get', body: { code: 200, ids: [] } });
    await page.fill('#search-input', '夜曲');
    await page.waitForSelector('#search-results .search-result');
    await fakes.reply({ service: 'netease', path: '/weapi/radio/like', body: { code: 301, msg: 'need login' } });
    await click(page, '#search-results [data-action="toggleLikeSearchResult"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent === '红心操作失败');
    assert.equal(await page.getAttribute('#search-results .row-like', 'class'), 'row-like');
    await fakes.reply({ service: 'netease', path: '/weapi/radio/like', body: { code: 200 } });
    await click(page, '#search-results [data-action="toggleLikeSearchResult"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent === '已加入红心喜欢', null, { timeout: 15000 }).catch(async (e) => {
      throw new Error(`${e.message}: toast ${await page.textContent('#toast')}`);
    });
    assert.equal(await page.getAttribute('#search-results .row-like', 'class'), 'row-like liked');

    // Collect: own playlists only, then one add request.
    await fakes.reply({ service: 'netease', path: '/weapi/playlist/manipulate/tracks', body: { code: 200 } });
    await click(page, '#search-results [data-action="collectSearchResult"]');
    await page.waitForSelector('#collect-modal.show #collect-list [data-collect-pid]');
    const rows = await page.$$eval('#collect-list .collect-row-name', (els) => els.map((e) => e.textContent));
    assert.deepEqual(rows, ['Listener喜欢的音乐', '夜跑']);
    await session.screenshot('accounts-collect');
    await click(page, '#collect-list [data-collect-pid="502"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent === '已收藏到歌单');
    const calls = await fakes.calls();
    assert.ok(calls.netease.includes('/weapi/playlist/manipulate/tracks'), calls.netease.join());

    // Logout from the account dialog.
    await page.waitForFunction(() => !document.getElementById('collect-modal').classList.contains('show'));
    await click(page, '#user-btn');
    await page.waitForSelector('#user-modal.show');
    assert.equal(await page.textContent('.user-modal-line'), 'UID: 42  ·  网易云 VIP');
    await session.screenshot('accounts-dialog');
    await click(page, '#user-modal [data-action="logoutActiveAccount"]');
    await page.waitForFunction(() => document.getElementById('user-name').textContent === '登录');
    assert.equal((await snapshot(page, 'accounts')).loggedIn.netease, false);
    assert.deepEqual((await snapshot(page, 'accounts')).likes, {});
  });
});

test('QQ Music QR login through the QQ fake and its push channel, and an expired NetEase code', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const { fakes } = server;
  const LOGIN = 'music.login.LoginServer';
  await fakes.reply({ service: 'netease', path: '/api/login/qrcode/unikey', body: { code: 200, unikey: 'uk-2' } });
  await fakes.reply({ service: 'netease', path: '/api/login/qrcode/client/login', body: { code: 800 } });
  await fakes.reply({ service: 'qq', module: LOGIN, method: 'CreateQRCode', body: { data: { qrcode: PNG, qrcodeID: 'qr-7' } } });
  // The profile the status route reads once the login is stored: a name that is markup.
  await fakes.reply({ service: 'qq', path: '/rsc/fcgi-bin/fcg_get_profile_homepage.fcg', body: {
    code: 0, data: { creator: { nick: '<b>QQ听众</b>', headpic: '' } },
  } });
  await withLibraryPage(server, { allowConsoleErrors: ALLOWED }, async (session) => {
    const { page } = session;
    await click(page, '#user-btn');
    await page.waitForFunction(() => document.getElementById('qr-status').textContent === '二维码已过期, 请刷新');
    assert.match(await page.getAttribute('#qr-status', 'class'), /fail/);
    await click(page, '#login-provider-qq');
    await page.waitForFunction(() => document.getElementById('qr-status').textContent === '请使用 QQ 音乐 App 扫码');
    assert.equal(await page.getAttribute('#qr-box img.qr-image', 'src'), PNG);
    await session.screenshot('accounts-qq-qr');
    // The phone scans: the push channel the server opened for the key says so.
    await fakes.reply({ service: 'qq_push', type: 'scanned' });
    await page.waitForFunction(() => document.getElementById('qr-status').textContent === '已扫码，请在手机确认…');
    await fakes.reply({ service: 'qq', module: LOGIN, method: 'Login', body: { data: {
      musicid: 10086, musickey: 'Q_H_L_fresh', refresh_token: 'rt', refresh_key: 'rk', expired_at: 0, musickeyCreateTime: 0, keyExpiresIn: 0, loginType: 2,
    } } });
    await fakes.reply({ service: 'qq_push', type: 'cookies', payload: JSON.stringify({ cookies: { qqmusic_uin: '10086', qqmusic_key: 'pushed' } }) });
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'QQ 音乐已登录');
    await page.waitForFunction(() => !document.getElementById('login-modal').classList.contains('show'));
    const accounts = await snapshot(page, 'accounts');
    assert.deepEqual([accounts.loggedIn.qq, accounts.active, accounts.polling], [true, 'qq', false]);
    assert.ok((await fakes.calls()).qq.includes(`${LOGIN}.Login`));

    // Opening QQ Music's tab again reads the stored login's profile: its name stays text.
    await page.evaluate(async () => (await import('/assets/accounts/login-dialog.js')).showLoginDialog({ provider: 'qq' }));
    await page.waitForFunction(() => document.querySelector('#login-account-card .login-account-name')?.textContent === '<b>QQ听众</b>');
    await page.waitForFunction(() => document.getElementById('user-name').textContent === '<b>QQ听众</b>');
    assert.equal(await page.textContent('#login-modal .modal-title'), 'QQ 音乐已登录');
    assert.equal(await page.textContent('#login-account-card .login-account-sub'), 'UID: 10086');
    assert.equal(await page.$$eval('#user-btn b, #login-account-card b', (els) => els.length), 0);
    assert.equal(await page.isVisible('#qr-box'), false, 'no QR code beside a stored login');
    await settled(page);
    await session.screenshot('accounts-qq-logged-in');

    // The stored login goes away behind the page's back: the next status refresh (the 45 s
    // one) tells the user and the capsule falls back.
    await page.evaluate(async () => (await import('/assets/accounts/login-dialog.js')).closeLoginDialog());
    const out = await fetch(`${server.url}/api/qq/logout`, { method: 'POST' });
    assert.equal(out.status, 200);
    await page.evaluate(async () => (await import('/assets/accounts/session.js')).refreshStatus.qq());
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'QQ 音乐已掉登录');
    await page.waitForFunction(() => document.getElementById('user-name').textContent === '登录');
    assert.equal((await snapshot(page, 'accounts')).loggedIn.qq, false);
  });
});

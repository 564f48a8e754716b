// The page on a desktop, reached only the way a person reaches it: the library panel's tab, its
// left-edge reveal and pin, its four tabs; and the page inside the desktop window (the shell's
// bridge present, no touch) using its native side, which a plain browser does not.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, withPage, enterPage, waitFor } from './harness.mjs';
import { KICK_WAV } from './beats-helpers.mjs';
import { fakeInvokeScript, invokes } from './native-helpers.mjs';
import { recordToasts } from './library-helpers.mjs';

const WAIT_MS = 120000;
const NO_WEBGL = { webgl: false, allowConsoleErrors: [/Error creating WebGL context/] };

let server;
before(async () => { server = await startServer(); });
after(() => server?.stop());

const waitToast = (page, text) => page.waitForFunction((t) => window.__toasts.includes(t), text, { timeout: WAIT_MS });
const visible = (page, selector) => page.evaluate((s) => {
  const el = document.querySelector(s);
  if (!el) return false;
  const style = getComputedStyle(el);
  const r = el.getBoundingClientRect();
  return style.display !== 'none' && style.visibility !== 'hidden' && Number(style.opacity) > 0.01 && r.width > 0 && r.height > 0;
}, selector);
const rect = (page, selector) => page.evaluate((s) => {
  const r = document.querySelector(s).getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
}, selector);
const closed = (page, id) => page.waitForFunction((i) => !document.getElementById(i).classList.contains('show'), id);
// The server keeps a copy of the page's settings across page loads: each test starts from a
// known player mode and library pin (once per tab, so a reload keeps what the test changed).
const seedSettings = (values) => `(() => {
  if (sessionStorage.getItem('qb-seeded')) return;
  sessionStorage.setItem('qb-seeded', '1');
  const values = ${JSON.stringify(values)};
  for (const [k, v] of Object.entries(values)) localStorage.setItem(k, v);
})();`;
const SIMPLE_UNPINNED = seedSettings({ 'quillbeat-diy-player-mode-v1': '0', 'quillbeat-playlist-panel-pinned-v1': '0' });
const snapshot = (page, name) => page.evaluate((n) => window.__quillbeatTest.snapshot(n), name);
const audioAdvances = (page) => page.waitForFunction(() => {
  const el = document.querySelector('#quillbeat-audio');
  return el && !el.paused && el.currentTime > 0.2;
}, null, { timeout: WAIT_MS });

test('the library panel on a desktop: its tab, the left-edge reveal, 常开歌单 across a reload, all four tabs', async () => {
  await withPage(server, { ...NO_WEBGL, viewport: { width: 1280, height: 720 }, initScripts: [SIMPLE_UNPINNED, recordToasts] }, async (session) => {
    const { page } = session;
    page.setDefaultTimeout(WAIT_MS);
    await enterPage(page);
    assert.equal(await visible(page, '#library-toggle'), true, 'the library has a visible control');
    assert.equal(await visible(page, '#playlist-panel'), false);

    await page.click('#library-toggle');
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('libraryEdge').visible);
    const panel = await rect(page, '#playlist-panel');
    assert.ok(panel.left < 40, 'the library is the left-hand panel');
    assert.equal(await page.getAttribute('#library-toggle', 'aria-expanded'), 'true');
    await session.screenshot('desktop-library-open');

    // Four tabs, each reached by a click.
    await page.click('#tab-pl');
    await page.waitForSelector('#pl-pane.active');
    await page.waitForFunction(() => document.getElementById('pl-list').textContent.includes('登录后显示个人歌单'));
    await page.click('#tab-podcast');
    await page.waitForSelector('#podcast-pane.active');
    await page.click('#tab-queue');
    await page.waitForSelector('#queue-pane.active');
    await page.click('#tab-local-playlists');
    await page.waitForSelector('#local-library-modal.show');
    await page.click('#local-library-toolbar button:has-text("导入文件")');
    await waitToast(page, '本地歌单仅支持 iOS 应用');
    await page.click('#local-library-modal .modal-head [data-action="closeLocalLibrary"]');
    await closed(page, 'local-library-modal');
    assert.equal(await visible(page, '#playlist-panel'), true, 'the dialog opened from the panel leaves it open');

    // The tab closes it again; a click on the stage closes an unpinned panel too.
    await page.click('#library-toggle');
    await page.waitForFunction(() => !window.__quillbeatTest.snapshot('libraryEdge').visible);
    await page.click('#library-toggle');
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('libraryEdge').visible);
    await page.mouse.click(900, 360);
    await page.waitForFunction(() => !window.__quillbeatTest.snapshot('libraryEdge').visible);

    // The left edge lets it peek; moving away puts it back.
    await page.mouse.move(640, 360);
    await page.mouse.move(3, 300, { steps: 4 });
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('libraryEdge').classes.includes('peek'));
    await page.mouse.move(200, 300, { steps: 4 });
    assert.equal(await visible(page, '#playlist-panel'), true, 'the pointer inside keeps it');
    await page.mouse.move(900, 400, { steps: 4 });
    await page.waitForFunction(() => !window.__quillbeatTest.snapshot('libraryEdge').visible, null, { timeout: WAIT_MS });

    // 常开歌单: stays open, survives a reload, and lets go again.
    await page.click('#library-toggle');
    await page.click('#playlist-panel [data-action="togglePlaylistPanelPinned"]');
    await waitToast(page, '左侧歌单已常开');
    assert.equal(await page.getAttribute('#playlist-panel [data-action="togglePlaylistPanelPinned"]', 'title'), '取消常开歌单');
    await page.mouse.click(900, 360);
    await page.keyboard.press('Escape');
    assert.equal(await visible(page, '#playlist-panel'), true, 'a pinned panel stays');
    await page.reload();
    await enterPage(page);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('libraryEdge').classes.includes('pinned'));
    assert.equal(await visible(page, '#playlist-panel'), true);
    await page.click('#playlist-panel [data-action="togglePlaylistPanelPinned"]');
    await waitToast(page, '左侧歌单已恢复自动隐藏');
    await page.click('#library-toggle');
    await page.waitForFunction(() => !window.__quillbeatTest.snapshot('libraryEdge').visible);
  });
});

test('in the desktop window (the shell bridge, no touch): the native side serves playback, transport, the local library and logins', async () => {
  const picked = [{
    id: 'desk-1', name: 'Desk Song.wav', url: 'quillbeat-local://media/Desk%20Song.wav', kind: 'audio', size: KICK_WAV.length,
    duration: 16, title: 'Desk Song', artist: 'Me', album: '', cover: '',
  }];
  await server.fakes.reply({ service: 'netease', path: '/api/login/qrcode/unikey', body: { code: 200, unikey: 'uk-desk' } });
  await server.fakes.reply({ service: 'netease', path: '/api/login/qrcode/client/login', body: { code: 801 } });
  const answers = {
    pick_local_library_files: picked,
    read_local_library_audio: { base64: KICK_WAV.toString('base64'), mimeType: 'audio/wav' },
    open_qq_login: { ok: false, cancelled: true, message: 'QQ 音乐窗口已关闭' },
  };
  await withPage(server, {
    ...NO_WEBGL, viewport: { width: 1280, height: 720 }, initScripts: [SIMPLE_UNPINNED, fakeInvokeScript(answers), recordToasts],
    allowConsoleErrors: [...NO_WEBGL.allowConsoleErrors],
  }, async (session) => {
    const { page } = session;
    page.setDefaultTimeout(WAIT_MS);
    await page.waitForFunction(() => window.__quillbeatTest?.snapshot('native')?.initialized);
    const native = await snapshot(page, 'native');
    assert.equal(native.desktop, true);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('mobile-runtime')), false, 'the desktop layout stays');
    await enterPage(page);
    assert.equal(await visible(page, '#library-toggle'), true);
    assert.ok((await invokes(page, 'configure_audio_session')).length === 1);

    // The local library: imported through the native picker, played through its bytes.
    await page.click('#library-toggle');
    await page.click('#tab-local-playlists');
    await page.waitForSelector('#local-library-modal.show');
    await page.click('#local-library-toolbar button:has-text("导入文件")');
    await waitToast(page, '已导入 1 首本地音乐');
    await page.click('#local-library-list button:has-text("播放")');
    await audioAdvances(page);
    assert.equal(await page.textContent('#control-title'), 'Desk Song');
    assert.deepEqual((await invokes(page, 'read_local_library_audio')).map((c) => c.args.payload.url), [picked[0].url]);

    // What plays goes to the native side; the phone-only commands stay unsent.
    await page.waitForFunction(() => window.__invokes.some((c) => c.cmd === 'sync_playback_snapshot'
      && c.args.payload.snapshot.title === 'Desk Song' && c.args.payload.snapshot.isPlaying));
    const sent = new Set((await invokes(page)).map((c) => c.cmd));
    for (const phoneOnly of ['sync_native_chrome', 'haptic', 'prepare_background_playback']) assert.equal(sent.has(phoneOnly), false, phoneOnly);

    // Transport from a desktop media client: pause, play, seek.
    const transport = (detail) => page.evaluate((d) => window.dispatchEvent(new CustomEvent('quillbeat-native-transport', { detail: d })), detail);
    await transport({ command: 'pause' });
    await page.waitForFunction(() => document.querySelector('#quillbeat-audio').paused);
    await transport({ command: 'play' });
    await audioAdvances(page);
    await transport({ command: 'seek', position: 9.5 });
    await page.waitForFunction(() => Math.abs(document.querySelector('#quillbeat-audio').currentTime - 9.5) < 1.5);

    // Logins: the QR monitor of the native side, and the in-app QQ Music login window.
    await page.click('#user-btn');
    await page.waitForSelector('#login-modal.show');
    await page.waitForFunction(() => window.__invokes.some((c) => c.cmd === 'start_native_login_monitor'));
    const monitor = (await invokes(page, 'start_native_login_monitor'))[0].args.payload;
    assert.equal(monitor.provider, 'netease');
    assert.ok(monitor.key, 'the QR key of the login in progress');
    assert.equal(monitor.baseUrl, server.url);
    await page.click('#login-provider-qq');
    await page.click('#qq-web-login-card button:has-text("打开官方扫码窗口")');
    await page.waitForFunction(() => document.getElementById('qr-status').textContent === 'QQ 音乐窗口已关闭');
    assert.equal((await invokes(page, 'open_qq_login')).length, 1);
  });
});

test('in a plain browser the native side stays off', async () => {
  await withPage(server, { ...NO_WEBGL, viewport: { width: 1280, height: 720 } }, async ({ page }) => {
    await page.waitForFunction(() => window.__quillbeatTest?.snapshot('native'));
    await waitFor(() => page.evaluate(() => document.readyState === 'complete'));
    await enterPage(page);
    assert.equal((await snapshot(page, 'native')).initialized, false);
    assert.equal(await page.evaluate(() => typeof window.quillbeatMobile), 'undefined');
  });
});

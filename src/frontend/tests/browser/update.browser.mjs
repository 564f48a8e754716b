// The update panel on the desktop page against the real update routes, with the release host
// served by the fakes' media host and page.clock skipping the 9 s wait and driving the poll.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, test } from 'node:test';
import { enterPage, startServer, waitFor, withPage } from './harness.mjs';
import { QUILLBEAT_VERSION } from '../../assets/core/version.js';

const RELEASE_BASE = '/quillbeat/quillbeat/releases/latest/download';

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.stop();
});

// window.open is recorded, never followed.
const recordOpens = `(() => {
  window.__opened = [];
  window.open = (url, target, features) => { window.__opened.push({ url: String(url), target, features }); return null; };
})();`;

async function publish(manifest, asset) {
  await server.fakes.reply({ service: 'media', path: `${RELEASE_BASE}/Quillbeat-update.json`, body: manifest });
  if (asset) {
    await server.fakes.reply({ service: 'media', path: `${RELEASE_BASE}/${asset.name}`, body: asset.bytes,
      content_type: 'application/octet-stream' });
  }
}

const toast = (page) => page.textContent('#toast');

test('an offered release: entry, panel texts, the installer job to "ready", and a javascript: release page never opened', async () => {
  const bytes = 'QUILLBEAT-INSTALLER-'.repeat(4096);
  const sha512 = crypto.createHash('sha512').update(bytes).digest('base64');
  await publish({
    version: '2.1.0',
    summary: '更流畅的舞台',
    notes: ['<img src=x onerror="window.__pwned=1">修复播放', '  ', '新增本地歌单'],
    releaseUrl: 'javascript:window.__pwned=2',
    assets: { 'ios-arm64': { name: 'Quillbeat-2.1.0.ipa', size: bytes.length, sha512 } },
  }, { name: 'Quillbeat-2.1.0.ipa', bytes });

  const beforeGoto = (page) => page.clock.install();
  await withPage(server, { initScripts: [recordOpens], beforeGoto }, async (session) => {
    const { page } = session;
    await enterPage(page);
    assert.equal(await page.isVisible('#update-entry'), false);
    await page.clock.fastForward(12000);
    await page.waitForSelector('#update-entry.available');
    await page.click('#update-entry');
    await page.waitForSelector('#update-modal.show');
    assert.equal(await page.textContent('#update-modal-version'), 'v2.1.0');
    assert.equal(await page.textContent('#update-hero-main'), '更流畅的舞台');
    const items = await page.$$eval('#update-list .update-item', (els) => els.map((e) => [
      e.querySelector('[data-index]').getAttribute('data-index'), e.textContent]));
    assert.deepEqual(items, [['01', '<img src=x onerror="window.__pwned=1">修复播放'], ['02', '新增本地歌单']]);
    assert.equal(await page.textContent('#update-btn-label'), '下载完整安装包');
    assert.equal(await page.textContent('#update-footnote'), '没有可用快速补丁时会下载完整安装包。');
    await page.clock.runFor(1000);
    await session.screenshot('update-panel');

    await page.click('#update-primary-btn');
    await waitFor(async () => {
      await page.clock.fastForward(360);
      return (await page.evaluate(() => window.__quillbeatTest.snapshot('update').status)) !== 'downloading';
    }, { what: 'the installer job to finish' });
    const state = await page.evaluate(() => window.__quillbeatTest.snapshot('update'));
    assert.equal(state.status, 'ready', JSON.stringify(state));
    assert.ok(state.installerPath.endsWith('.ipa'));
    assert.equal(state.polling, false);
    await page.clock.fastForward(400);
    assert.equal(await toast(page), '无法自动打开安装包，已尝试打开更新页面');
    assert.deepEqual(await page.evaluate(() => window.__opened), [], 'a javascript: release page is never opened');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.textContent('#update-btn-label'), '打开安装包');
    assert.equal(await page.evaluate(() => document.getElementById('update-entry').classList.contains('ready')), true);
  });
});

test('an installer the manifest gives no digest for is downloaded but called unchecked, and never opened', async () => {
  const bytes = 'UNCHECKED-INSTALLER-'.repeat(2048);
  await publish({
    version: '2.3.0',
    releaseUrl: 'http://127.0.0.1:9/release',
    notes: [],
    assets: { 'ios-arm64': { name: 'Quillbeat-2.3.0.ipa', size: bytes.length } },
  }, { name: 'Quillbeat-2.3.0.ipa', bytes });
  // A desktop bridge that would open whatever it is handed.
  const desktopBridge = `(() => {
    window.__installers = [];
    window.desktopWindow = { openUpdateInstaller: async (path) => { window.__installers.push(path); return { ok: true }; } };
  })();`;
  const beforeGoto = (page) => page.clock.install();
  await withPage(server, { initScripts: [recordOpens, desktopBridge], beforeGoto }, async (session) => {
    const { page } = session;
    await enterPage(page);
    await page.clock.fastForward(12000);
    await page.waitForSelector('#update-entry.available');
    await page.click('#update-entry');
    await page.waitForSelector('#update-modal.show');
    await page.click('#update-primary-btn');
    await waitFor(async () => {
      await page.clock.fastForward(360);
      return (await page.evaluate(() => window.__quillbeatTest.snapshot('update').status)) !== 'downloading';
    }, { what: 'the installer job to finish' });
    const state = await page.evaluate(() => window.__quillbeatTest.snapshot('update'));
    assert.equal(state.status, 'ready', JSON.stringify(state));
    assert.equal(state.verified, false);
    assert.equal(await toast(page), '安装包已下载，但未校验，不会自动打开');
    assert.equal(await page.textContent('#update-btn-label'), '安装包未校验');
    assert.match(await page.textContent('#update-footnote'), /未校验的安装包不会被打开/);
    await session.screenshot('update-unverified');
    await page.clock.fastForward(2000);
    assert.deepEqual(await page.evaluate(() => window.__installers), []);

    // Pressing the button again leads to the release page, still not to the file.
    await page.click('#update-primary-btn');
    await page.waitForFunction(() => document.getElementById('toast').textContent === '安装包未校验，不会打开；已打开更新页面');
    assert.deepEqual(await page.evaluate(() => window.__installers), []);
    assert.deepEqual(await page.evaluate(() => window.__opened),
      [{ url: 'http://127.0.0.1:9/release', target: '_blank', features: 'noopener,noreferrer' }]);
  });
});

test('a release without an installer opens only its http(s) page, with noopener; no update keeps the entry hidden', async () => {
  await publish({ version: '2.2.0', releaseUrl: 'http://127.0.0.1:9/release', notes: [] });
  const beforeGoto = (page) => page.clock.install();
  await withPage(server, { initScripts: [recordOpens], beforeGoto }, async ({ page }) => {
    await enterPage(page);
    await page.clock.fastForward(12000);
    await page.waitForSelector('#update-entry.available');
    await page.click('#update-entry');
    await page.waitForSelector('#update-modal.show');
    await page.click('#update-primary-btn');
    await page.waitForFunction(() => document.getElementById('toast').textContent === '已打开更新页面');
    assert.deepEqual(await page.evaluate(() => window.__opened),
      [{ url: 'http://127.0.0.1:9/release', target: '_blank', features: 'noopener,noreferrer' }]);
    await page.click('#update-cancel-btn');
    await page.waitForFunction(() => !document.getElementById('update-modal').classList.contains('show'));
  });

  await publish({ version: QUILLBEAT_VERSION, notes: ['旧的'] });
  await withPage(server, { beforeGoto }, async ({ page }) => {
    await enterPage(page);
    await page.clock.fastForward(12000);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('update')?.configured === true);
    assert.equal(await page.isVisible('#update-entry'), false);
    assert.equal(await page.textContent('#update-btn-label'), '立即更新');
    assert.equal(await page.textContent('#update-footnote'), '当前版本已是最新。');
  });
});

// The library panel with only Kugou logged in: one source tab, the playlist detail's paging,
// its search, and playing from it. Kugou routes answer from stubs (the page's side is the check).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { withLibraryPage, snapshot } from './library-helpers.mjs';

const TRACKS = Array.from({ length: 70 }, (_, i) => ({ hash: `H${i}`, name: `歌${i}`, artist: i === 69 ? '独特歌手' : '歌手', album: '专辑' }));

test('only Kugou: one source tab, 64 of 70 rows, load more, detail search, close by a second click', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const beforeGoto = async (page) => {
    await page.route(/\/api\/kugou\/login\/status\?/, (route) => route.fulfill({ json: { loggedIn: true, userId: 'k1', nickname: '酷狗用户', vipType: 0 } }));
    await page.route(/\/api\/kugou\/user\/playlists/, (route) => route.fulfill({ json: { playlists: [
      { id: 'p1', name: '我的酷狗歌单', trackCount: 70, creator: '酷狗用户' },
    ] } }));
    await page.route(/\/api\/kugou\/playlist\/tracks\?id=p1/, (route) => route.fulfill({ json: { tracks: TRACKS } }));
    await page.route(/\/api\/kugou\/song\/like\/check/, (route) => route.fulfill({ json: { liked: {} } }));
  };
  await withLibraryPage(server, { beforeGoto }, async (session) => {
    const { page } = session;
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('accounts').loggedIn.kugou);
    await page.evaluate(() => {
      const panel = document.getElementById('playlist-panel');
      panel.classList.add('show');
      panel.setAttribute('aria-hidden', 'false');
      document.getElementById('tab-pl').click();
    });
    await page.waitForSelector('#pl-list .pl-card');
    assert.deepEqual(await page.$$eval('#playlist-source-filter button', (els) => els.map((e) => e.textContent)), ['酷狗音乐']);
    assert.equal(await page.getAttribute('#pl-list .pl-card', 'aria-label'), '打开歌单：我的酷狗歌单');

    await page.$eval('#pl-list .pl-card', (el) => el.click());
    await page.waitForFunction(() => document.querySelectorAll('#pl-list .pl-detail-row').length === 64);
    assert.equal(await page.textContent('#pl-list [data-pl-detail-load-more]'), '加载更多 64/70');
    assert.equal(await page.textContent('#pl-list .pl-detail-counter'), '64/70');
    await page.$eval('#pl-list [data-pl-detail-load-more]', (el) => el.click());
    await page.waitForFunction(() => document.querySelectorAll('#pl-list .pl-detail-row').length === 70);
    assert.equal(await page.textContent('#pl-list .pl-detail-all'), '已显示全部 70 首');
    await session.screenshot('library-panel-detail');

    // Search inside the detail: one match, then none.
    await page.fill('#pl-list [data-pl-detail-search]', '独特');
    await page.waitForFunction(() => document.querySelector('#pl-list .pl-detail-counter')?.textContent === '1 条结果');
    await page.fill('#pl-list [data-pl-detail-search]', 'zzz');
    await page.waitForFunction(() => document.querySelector('#pl-list .pl-detail-counter')?.textContent === '0 条结果');
    assert.equal(await page.textContent('#pl-list .list-empty'), '没有找到“zzz”');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.plDetailSearch), '1');

    // A second click on the loaded card closes the detail.
    await page.$eval('#pl-list .pl-card', (el) => el.click());
    await page.waitForFunction(() => !document.querySelector('#pl-list .pl-detail'));
    assert.equal((await snapshot(page, 'library')).detail.key, '');
  });
});

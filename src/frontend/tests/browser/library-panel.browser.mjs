// The library panel with only Kugou logged in, through the real server and the Kugou fake:
// one source tab, the card list's and the detail's paging by button and by scrolling, the
// detail search, and closing the detail by a second click.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { withLibraryPage, snapshot, openPanelTab } from './library-helpers.mjs';

const TRACKS = Array.from({ length: 70 }, (_, i) => ({ hash: `H${i}`, songname: `歌${i}`, singername: i === 69 ? '独特歌手' : '歌手', sort: i }));
const LISTS = Array.from({ length: 30 }, (_, i) => ({ listid: `p${i}`, name: i ? `歌单 ${i}` : '我的酷狗歌单', count: i ? 1 : 70, username: '酷狗用户' }));
const ALLOWED = [/Error creating WebGL context/, /status of 5\d\d/];
const count = (page, selector) => page.$$eval(selector, (els) => els.length);
const scrollPaneToEnd = (page) => page.$eval('#pl-pane', (el) => { el.scrollTop = el.scrollHeight; });

test('only Kugou: one source tab, paging by button and scroll, detail search, close by a second click', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const kugou = (path, body) => server.fakes.reply({ service: 'kugou', path, body });
  await kugou('/recharge/roleinfo', { errno: 0, data: { vipRemains: 0, role: 0, user_type: 0 } });
  await kugou('/v7/get_all_list', { status: 1, data: { info: LISTS } });
  await kugou('/v4/get_list_all_file', { data: { info: TRACKS } });
  const login = await fetch(`${server.url}/api/kugou/login/cookie`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ cookie: 'userid=42; token=t; nickname=k' }),
  });
  assert.equal((await login.json()).loggedIn, true);
  await withLibraryPage(server, { allowConsoleErrors: ALLOWED }, async (session) => {
    const { page } = session;
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('accounts').loggedIn.kugou);
    await openPanelTab(page, 'tab-pl');
    await page.waitForSelector('#pl-list .pl-card');
    assert.deepEqual(await page.$$eval('#playlist-source-filter button', (els) => els.map((e) => e.textContent)), ['酷狗音乐']);
    assert.equal(await page.getAttribute('#pl-list .pl-card', 'aria-label'), '打开歌单：我的酷狗歌单');
    assert.equal(await count(page, '#pl-list .pl-card'), 28);
    assert.equal(await page.textContent('#pl-list .pl-load-more'), '加载更多 28/30');
    // Scrolling the list near its end shows the next cards.
    await scrollPaneToEnd(page);
    await page.waitForFunction(() => document.querySelectorAll('#pl-list .pl-card').length === 30);

    await page.$eval('#pl-list .pl-card', (el) => el.click());
    await page.waitForFunction(() => document.querySelectorAll('#pl-list .pl-detail-row').length === 64);
    assert.equal(await page.textContent('#pl-list [data-pl-detail-load-more]'), '加载更多 64/70');
    assert.equal(await page.textContent('#pl-list .pl-detail-counter'), '64/70');
    // The card above the open detail sits near the top of the pane.
    const cardTop = await page.evaluate(() => document.querySelector('#pl-list .pl-card').getBoundingClientRect().top
      - document.getElementById('pl-pane').getBoundingClientRect().top);
    assert.ok(Math.abs(cardTop - 10) <= 2, `card at ${cardTop}`);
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

    // Clearing the search shows 64 rows again; scrolling to the end shows the rest.
    await page.$eval('#pl-list [data-pl-detail-search-clear]', (el) => el.click());
    await page.waitForFunction(() => document.querySelectorAll('#pl-list .pl-detail-row').length === 64);
    await scrollPaneToEnd(page);
    await page.waitForFunction(() => document.querySelectorAll('#pl-list .pl-detail-row').length === 70);

    // A second click on the loaded card closes the detail.
    await page.$eval('#pl-list .pl-card', (el) => el.click());
    await page.waitForFunction(() => !document.querySelector('#pl-list .pl-detail'));
    assert.equal((await snapshot(page, 'library')).detail.key, '');
  });
});

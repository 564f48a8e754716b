// The search field against the real server and the service fakes: debounce, input-method
// composition, stale answers, Enter re-showing a list, history and ranking order on screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, waitFor } from './harness.mjs';
import { withLibraryPage, scriptNeteaseSearch, scriptQqSearch, searchRequests, snapshot, neteaseSong } from './library-helpers.mjs';

test('debounce, composition, stale answers and Enter', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  await scriptNeteaseSearch(server.fakes, [neteaseSong(1, 'abcd', '歌手甲'), neteaseSong(2, 'abcd (Live)', '歌手甲')]);
  await scriptQqSearch(server.fakes, [{ mid: 'q1', name: 'abcd', artist: '歌手乙' }]);
  await withLibraryPage(server, {}, async (session) => {
    const { page } = session;
    await page.click('#search-input');
    // Keystrokes within the debounce window, however slow the machine is.
    await page.evaluate(() => {
      const field = document.getElementById('search-input');
      for (const text of ['a', 'ab', 'abc', 'abcd']) {
        field.value = text;
        field.dispatchEvent(new Event('input', { bubbles: true }));
      }
    });
    await page.waitForSelector('#search-results .search-result');
    // Four keystrokes within the debounce: one search per service, for the whole text.
    assert.deepEqual(searchRequests(session), ['abcd', 'abcd']);
    const names = await page.$$eval('#search-results .search-name', (els) => els.map((e) => e.textContent));
    assert.deepEqual(names, ['abcd', 'abcd', 'abcd (Live)']);
    const tags = await page.$$eval('#search-results .tag-source', (els) => els.map((e) => e.textContent));
    assert.deepEqual(tags, ['QQ', 'NE', 'NE']);

    // Enter on the shown text re-shows the list without a request, twice.
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#search-results.show');
    assert.equal(searchRequests(session).length, 2);

    // While an input method composes nothing is searched, however long it takes.
    await page.evaluate(() => {
      const field = document.getElementById('search-input');
      field.value = '';
      field.dispatchEvent(new CompositionEvent('compositionstart'));
      for (const text of ['w', 'wo', '我']) {
        field.value = text;
        field.dispatchEvent(new Event('input', { bubbles: true }));
      }
    });
    await page.waitForTimeout(600); // longer than the debounce: a wrong timer would have fired
    assert.equal(searchRequests(session).length, 2);
    await page.evaluate(() => document.getElementById('search-input').dispatchEvent(new CompositionEvent('compositionend')));
    await waitFor(() => searchRequests(session).length === 4, { what: 'the composed search' });
    assert.deepEqual(searchRequests(session).slice(2), ['我', '我']);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('library').lastKey === 'song|我');

    // A slow answer for an older text never replaces the newer list.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route(/\/api\/search\?keywords=slow/, async (route) => {
      await held;
      await route.fulfill({ json: { songs: [{ id: 50, name: 'slow answer', artist: 'x' }] } });
    });
    await page.fill('#search-input', 'slow');
    await waitFor(() => searchRequests(session).includes('slow'), { what: 'the slow search' });
    await page.fill('#search-input', 'abcd');
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('library').lastKey === 'song|abcd');
    release();
    await waitFor(async () => (await snapshot(page, 'library')).searchToken > 0);
    await page.waitForTimeout(300); // let the held answer land
    const names2 = await page.$$eval('#search-results .search-name', (els) => els.map((e) => e.textContent));
    assert.ok(!names2.includes('slow answer'), names2.join());

    // History: the searched texts, newest first; a chip searches again.
    await page.fill('#search-input', '');
    await page.waitForSelector('.search-history-chip');
    const chips = await page.$$eval('.search-history-chip', (els) => els.map((e) => e.textContent));
    assert.deepEqual(chips, ['abcd', '我']);
    await session.screenshot('library-search-history');
  });
});

test('mode tabs: single-service modes ask one service; a failing service in "song" mode leaves the other', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  await scriptNeteaseSearch(server.fakes, [neteaseSong(3, '夜曲', '歌手丙')]);
  const qqDown = (page) => page.route(/\/api\/qq\/search\?/, (route) => route.abort('connectionrefused'));
  await withLibraryPage(server, { beforeGoto: qqDown, allowConsoleErrors: [/Error creating WebGL context/, /ERR_CONNECTION_REFUSED/, /status of 502/] }, async (session) => {
    const { page } = session;
    await page.fill('#search-input', '夜曲');
    await page.waitForSelector('#search-results .search-result');
    assert.deepEqual(await page.$$eval('#search-results .search-name', (els) => els.map((e) => e.textContent)), ['夜曲']);
    const before = session.requests.length;
    // The tabs are hidden in the simple player mode; the click still reaches them.
    await page.$eval('#search-mode-netease', (el) => el.click());
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('library').lastKey === 'netease|夜曲');
    const after = session.requests.slice(before).map((r) => new URL(r.url).pathname).filter((p) => p.includes('search'));
    assert.deepEqual(after, ['/api/search']);
    assert.equal(await page.getAttribute('#search-input', 'placeholder'), '搜索网易云音乐...');
    assert.equal(await page.getAttribute('#search-mode-netease', 'aria-selected'), 'true');
    await session.screenshot('library-search-results');

    // In a single-service mode a failed search says so (not "nothing found", and the searching
    // line does not stay); Enter then searches again.
    await server.fakes.reply({ service: 'netease', path: '/api/cloudsearch/pc', body: { code: 503, msg: 'busy' } });
    const failed = page.waitForResponse((r) => r.url().includes('/api/search?keywords=%E5%A4%9C%E6%9B%B2x'));
    await page.fill('#search-input', '夜曲x');
    assert.equal((await failed).status(), 502);
    await page.waitForFunction(() => document.getElementById('search-results').textContent === '搜索失败：网易云音乐暂时无法连接，请稍后重试');
    assert.equal((await snapshot(page, 'library')).lastKey, '');
  });
});

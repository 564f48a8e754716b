// Outside text is text: a song and an artist whose names are markup show literally and run
// nothing in every view they reach (search rows, queue, mini queue, song detail with its
// comments, artist view, the capsule and account dialog, a playlist card, the collect dialog).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import {
  withLibraryPage, scriptNeteaseSearch, scriptQqSearch, neteaseSong, loginNetease, openPanelTab,
} from './library-helpers.mjs';

const NAME = '"><img src=x onerror="window.__pwned=1">';
const ARTIST = 'a" onmouseover="window.__pwned=2" x="';
const COMMENT = '<script>window.__pwned=3</script><b>bold</b>';

test('hostile song, artist and comment texts show literally and run nothing', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  await scriptNeteaseSearch(server.fakes, [neteaseSong(66, NAME, ARTIST)]);
  await scriptQqSearch(server.fakes, [{ mid: 'h1', name: NAME, artist: ARTIST }]);
  // The account itself carries the hostile texts: its nickname and its own playlist's name.
  await loginNetease(server, { userId: 7, nickname: ARTIST, vipType: 0, avatarUrl: 'javascript:alert(4)' });
  await server.fakes.reply({ service: 'netease', path: '/weapi/user/playlist', body: { code: 200, playlist: [
    { id: 801, name: NAME, trackCount: 2, creator: { nickname: ARTIST }, subscribed: false },
  ] } });
  const beforeGoto = async (page) => {
    await page.route(/\/api\/song\/comments\?/, (route) => route.fulfill({ json: { comments: [
      { user: { nickname: ARTIST, avatar: 'javascript:alert(1)' }, likedCount: 3, time: 1700000000000, content: COMMENT },
    ] } }));
    await page.route(/\/api\/artist\/detail\?/, (route) => route.fulfill({ json: {
      artist: { name: ARTIST, avatar: 'javascript:alert(2)' }, songs: [{ id: 67, name: NAME, artist: ARTIST, album: COMMENT }],
    } }));
  };
  await withLibraryPage(server, { beforeGoto, allowConsoleErrors: [/Error creating WebGL context/, /status of 5\d\d/] }, async (session) => {
    const { page } = session;
    await page.fill('#search-input', 'x');
    await page.waitForSelector('#search-results .search-result');
    for (const row of await page.$$('#search-results .search-result')) await row.hover();
    for (const link of await page.$$('#search-results .search-artist-link')) await link.hover();
    assert.deepEqual(await page.$$eval('#search-results .search-name', (els) => els.map((e) => e.textContent)), [NAME, NAME]);
    assert.deepEqual(await page.$$eval('#search-results .search-artist-link', (els) => els.map((e) => e.textContent)), [ARTIST, ARTIST]);

    // Queue it, show the queue and the mini queue, hover their rows.
    await page.$eval('#search-results [data-action="queueSearchResult"]', (el) => el.click());
    // The queue is drawn once the library panel opens.
    await page.$eval('#playlist-panel', (el) => el.classList.add('show'));
    await page.waitForSelector('#queue-list .queue-row');
    await page.$eval('#mini-queue-btn', (el) => el.click());
    for (const row of await page.$$('#queue-list .queue-row, #mini-queue-popover .mini-queue-row')) await row.hover({ force: true }).catch(() => {});

    // Song detail with a hostile comment, then the artist view of the same song.
    await page.evaluate(async () => {
      const { openTrackDetail } = await import('/assets/detail/index.js');
      const { search } = await import('/assets/library/search.js');
      window.__song = search.results.find((s) => ![s.provider, s.source, s.type].includes('qq'));
      openTrackDetail('song', window.__song);
    });
    await page.waitForSelector('#track-detail-body .comment-text');
    assert.equal(await page.textContent('#track-detail-body .comment-text'), COMMENT);
    assert.equal(await page.textContent('#track-detail-body .detail-name'), NAME);
    await page.evaluate(async () => (await import('/assets/detail/index.js')).openTrackDetail('artist', window.__song));
    await page.waitForSelector('#track-detail-body .detail-song-row');
    assert.equal(await page.textContent('#detail-artist-name'), ARTIST);
    for (const el of await page.$$('#track-detail-body *')) await el.hover({ force: true, timeout: 2000 }).catch(() => {});
    await session.screenshot('library-hostile-artist');

    // The account: capsule, account dialog, the playlist card and the collect dialog.
    await page.evaluate(async () => (await import('/assets/detail/index.js')).closeTrackDetail());
    await page.waitForFunction((a) => document.getElementById('user-name').textContent === a, ARTIST);
    await page.$eval('#user-btn', (el) => el.click());
    await page.waitForSelector('#user-modal.show');
    assert.equal(await page.textContent('.user-modal-name'), ARTIST);
    for (const el of await page.$$('#user-modal *')) await el.hover({ force: true, timeout: 2000 }).catch(() => {});
    await page.evaluate(async () => (await import('/assets/accounts/capsule.js')).closeAccountDialog());
    await openPanelTab(page, 'tab-pl');
    await page.waitForSelector('#pl-list .pl-card');
    assert.equal(await page.getAttribute('#pl-list .pl-card', 'aria-label'), `打开歌单：${NAME}`);
    assert.equal(await page.textContent('#pl-list .pl-card-name'), NAME);
    await page.hover('#pl-list .pl-card', { force: true }).catch(() => {});
    await page.evaluate(async () => (await import('/assets/accounts/likes.js')).openCollectDialog(window.__song));
    await page.waitForSelector('#collect-modal.show #collect-list .collect-row');
    assert.deepEqual(await page.$$eval('#collect-list .collect-row-name, #collect-list .collect-song-name', (els) => els.map((e) => e.textContent).sort()), [NAME, NAME]);
    for (const el of await page.$$('#collect-modal *')) await el.hover({ force: true, timeout: 2000 }).catch(() => {});
    await session.screenshot('library-hostile-collect');

    const state = await page.evaluate(() => ({
      pwned: window.__pwned ?? null,
      injectedImages: document.querySelectorAll('img[src="x"]').length,
      scripts: [...document.querySelectorAll('#track-detail-body script, #search-results script, #queue-list script')].length,
      badHandlers: document.querySelectorAll('[onmouseover], [onerror]').length,
      unsafeImages: [...document.images].filter((img) => /javascript:/i.test(decodeURIComponent(img.getAttribute('src') || ''))).length,
    }));
    assert.deepEqual(state, { pwned: null, injectedImages: 0, scripts: 0, badHandlers: 0, unsafeImages: 0 });
  });
});

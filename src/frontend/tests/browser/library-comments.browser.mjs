// Song comments page by page through the real server and the NetEase fake: a first page of
// 18 with "more", a failed page that can be retried, a last page that repeats one comment.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { withLibraryPage, snapshot } from './library-helpers.mjs';

const PATH = '/api/v2/resource/comments';
const comment = (id) => ({ commentId: id, content: `第 ${id} 条评论`, likedCount: id % 3, time: 1700000000000 + id,
  user: { userId: id, nickname: `听众${id}`, avatarUrl: '' } });
const pageOf = (ids, total) => ({ code: 200, data: { comments: ids.map(comment), totalCount: total } });
const range = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
const texts = (page) => page.$$eval('#detail-comments .comment-text', (els) => els.map((e) => e.textContent));
const footer = (page) => page.textContent('#detail-comments-foot');

test('comments load page by page, retry after a failure, end at the total', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const { fakes } = server;
  await fakes.reply({ service: 'netease', path: PATH, body: pageOf(range(1, 18), 30) });
  await withLibraryPage(server, { allowConsoleErrors: [/Error creating WebGL context/, /net::ERR_FAILED/] }, async (session) => {
    const { page } = session;
    const asked = [];
    page.on('request', (r) => { if (r.url().includes('/api/song/comments?')) asked.push(new URL(r.url()).search); });
    await page.evaluate(async () => {
      const { openTrackDetail } = await import('/assets/detail/index.js');
      openTrackDetail('song', { id: 77, name: '夜曲', artist: '歌手丙', provider: 'netease' });
    });
    await page.waitForSelector('#detail-comments-foot .detail-comments-more');
    assert.equal((await texts(page)).length, 18);
    assert.equal(await footer(page), '加载更多评论');
    await page.$eval('#detail-comments-foot', (el) => el.scrollIntoView());
    await session.screenshot('detail-comments-first-page');

    // The next page fails once: the shown comments stay and the button offers a retry.
    await page.route(/\/api\/song\/comments\?.*offset=18/, (route) => route.abort(), { times: 1 });
    await page.click('#detail-comments-foot .detail-comments-more');
    await page.waitForFunction(() => document.getElementById('detail-comments-foot').textContent === '评论加载失败，点击重试');
    assert.equal((await texts(page)).length, 18);

    // The last page repeats comment 18 (the recommended order shifted): it is shown once.
    await fakes.reply({ service: 'netease', path: PATH, body: pageOf(range(18, 30), 30) });
    await page.click('#detail-comments-foot .detail-comments-more');
    await page.waitForFunction(() => document.getElementById('detail-comments-foot').textContent === '已显示全部 30 条评论');
    assert.deepEqual(await texts(page), range(1, 30).map((id) => `第 ${id} 条评论`));
    assert.deepEqual(asked, ['?id=77&limit=18', '?id=77&limit=18&offset=18', '?id=77&limit=18&offset=18']);
    assert.equal((await fakes.calls()).netease.filter((p) => p === PATH).length, 2);
    const view = await snapshot(page, 'detail');
    assert.deepEqual([view.comments, view.moreComments], [30, false]);
    await page.$eval('#detail-comments-foot', (el) => el.scrollIntoView());
    await session.screenshot('detail-comments-all');

    // A QQ Music song has one page: no button.
    await fakes.reply({ service: 'qq', path: '/base/fcgi-bin/fcg_global_comment_h5.fcg', body: {
      comment: { commenttotal: 99, commentlist: range(1, 18).map((id) => ({ commentid: `q${id}`, rootcommentcontent: `QQ ${id}`, nick: 'q' })) },
    } });
    await page.evaluate(async () => (await import('/assets/detail/index.js')).openTrackDetail('song', { id: 5, mid: 'm5', name: 'Q', provider: 'qq' }));
    await page.waitForFunction(() => document.querySelectorAll('#detail-comments .comment-text').length === 18);
    assert.equal(await footer(page), '');

    // Two openings in a row: the first one's answer, arriving last, is dropped.
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route(/\/api\/qq\/song\/comments\?/, async (route) => { await held; await route.continue(); }, { times: 1 });
    await page.evaluate(async () => {
      const { openTrackDetail } = await import('/assets/detail/index.js');
      openTrackDetail('song', { id: 6, mid: 'm6', name: 'Q2', provider: 'qq' });
      openTrackDetail('song', { id: 78, name: '晚风', artist: '歌手丁', provider: 'netease' });
    });
    await page.waitForFunction(() => document.querySelector('#detail-comments .comment-text')?.textContent === '第 18 条评论');
    const finished = page.waitForEvent('requestfinished', (r) => r.url().includes('/api/qq/song/comments?'));
    release();
    await finished;
    // A moment for the page to read the late answer; it must change nothing.
    await page.evaluate(() => new Promise((r) => { setTimeout(r, 100); }));
    assert.deepEqual(await texts(page), range(18, 30).map((id) => `第 ${id} 条评论`));
    assert.equal(await page.textContent('#track-detail-body .detail-name'), '晚风');
  });
});

// Podcasts through the real server's podcast routes and the NetEase fake: the search list's
// podcast mode (hot list, search, a radio's episodes and back), a late hot list after leaving
// the mode, and the panel's "我的播客" from the collection to a radio played into the queue.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, waitFor } from './harness.mjs';
import { withLibraryPage, snapshot, loginNetease, recordToasts, toastsSeen, openPanelTab } from './library-helpers.mjs';
import { stubAudio, answerSongUrls } from './player-helpers.mjs';

const SEARCH = '/weapi/cloudsearch/pc';
const PROGRAMS = '/weapi/dj/program/byradio';
const USER_AUDIO = '/weapi/djradio/get/byuser';
const HOSTILE = '<img src=x onerror="window.__pwned=1">晨读';
const ALLOWED = [/Error creating WebGL context/, /status of 5\d\d/];

const radio = (id, name, extra = {}) => ({ id, name, picUrl: '', desc: '', ...extra });
const program = (id, name, ms, radioName) => ({
  id, name, duration: ms, coverUrl: '', description: '', createTime: 1700000000000,
  mainSong: { id: id + 5000, name, dt: ms, fee: 0 }, radio: { id: 1, name: radioName },
});
const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));
const clickMode = (page, mode) => page.$eval(`#search-mode-${mode}`, (el) => el.click());

test('podcast mode: hot list, search, episodes and back; a late hot list never replaces the song view', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const { fakes } = server;
  await fakes.reply({ service: 'netease', path: SEARCH, body: { code: 200, result: { djRadios: [
    radio(1, '夜谈电台', { dj: { nickname: 'Host' }, programCount: 40, subCount: 12499 }),
    radio(2, HOSTILE),
  ] } } });
  await fakes.reply({ service: 'netease', path: PROGRAMS, body: { code: 200, more: false, programs: [
    program(9001, '第一期', 3725000, '夜谈电台'), program(9002, '第二期', 59000, '夜谈电台'),
  ] } });
  await withLibraryPage(server, { allowConsoleErrors: ALLOWED }, async (session) => {
    const { page } = session;
    const asked = [];
    page.on('request', (r) => { if (r.url().includes('/api/podcast/')) asked.push(decodeURIComponent(new URL(r.url()).pathname + new URL(r.url()).search)); });

    await page.click('#search-input');
    await clickMode(page, 'podcast');
    await page.waitForSelector('#search-results .podcast-radio');
    assert.equal(await page.getAttribute('#search-input', 'placeholder'), '搜索播客、电台...');
    assert.deepEqual(await texts(page, '#search-results .search-name'), ['夜谈电台', HOSTILE]);
    assert.deepEqual(await texts(page, '#search-results .search-meta'), ['Host  ·  40 episodes  ·  12k follows', 'Hot podcasts']);
    await session.screenshot('library-podcast-hot');

    // A radio's episodes, then back to the radios, which then carry no fallback line.
    await page.click('#search-results .podcast-radio');
    await page.waitForSelector('#search-results .podcast-episode');
    assert.equal(await page.textContent('#search-results .podcast-head .search-name'), '夜谈电台');
    assert.equal(await page.textContent('#search-results .podcast-head .search-meta'), 'Host');
    assert.deepEqual(await texts(page, '#search-results .podcast-episode .search-meta'),
      ['夜谈电台  ·  Host  ·  1:02:05', '夜谈电台  ·  Host  ·  0:59']);
    await page.$eval('#search-results .podcast-episode [data-action="queuePodcastProgram"]', (el) => el.click());
    await page.waitForFunction(() => document.getElementById('toast').textContent === '已设为下一首: 第一期');
    await session.screenshot('library-podcast-episodes');
    await page.$eval('#search-results .podcast-head [data-action="renderPodcastRadios"]', (el) => el.click());
    await page.waitForSelector('#search-results .podcast-radio');
    assert.deepEqual(await texts(page, '#search-results .search-meta'), ['Host  ·  40 episodes  ·  12k follows', 'NetEase Radio']);

    // A typed query searches podcasts (debounced) and draws the same rows as search results.
    await page.fill('#search-input', '晨读');
    await waitFor(() => asked.some((a) => a.startsWith('/api/podcast/search?keywords=晨读&limit=18')), { what: 'the podcast search' });
    await page.waitForFunction(() => document.querySelectorAll('#search-results .search-meta')[1]?.textContent === 'Search results');
    assert.deepEqual(asked.filter((a) => a.startsWith('/api/podcast/programs')), ['/api/podcast/programs?id=1&limit=36']);

    // The hot list is slow; the user goes back to songs before it lands.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route(/\/api\/podcast\/hot\?/, async (route) => { await held; await route.continue(); }, { times: 1 });
    const hotAsked = page.waitForRequest(/\/api\/podcast\/hot\?/);
    await page.fill('#search-input', '');
    await hotAsked;
    await clickMode(page, 'song');
    const finished = page.waitForEvent('requestfinished', (r) => r.url().includes('/api/podcast/hot'));
    release();
    await finished;
    await page.evaluate(() => new Promise((r) => { setTimeout(r, 100); }));
    assert.equal(await page.$$eval('#search-results .podcast-radio', (els) => els.length), 0);
    assert.equal((await snapshot(page, 'library')).searchMode, 'song');
    assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
  });
});

test('我的播客: the collection card, its radios, a radio played into the queue', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const { fakes } = server;
  await loginNetease(server);
  await fakes.reply({ service: 'netease', path: '/weapi/user/playlist', body: { code: 200, playlist: [] } });
  await fakes.reply({ service: 'netease', path: USER_AUDIO, body: { code: 200, djRadios: [
    radio(1, '我的电台', { dj: { nickname: 'DJ 甲' }, programCount: 12, picUrl: fakes.coverUrl }),
  ] } });
  await fakes.reply({ service: 'netease', path: PROGRAMS, body: { code: 200, programs: [
    program(9101, '上期', 200000, '我的电台'), program(9102, '下期', 180000, '我的电台'),
  ] } });
  const beforeGoto = async (page) => {
    await stubAudio(page);
    await answerSongUrls(page);
  };
  await withLibraryPage(server, { beforeGoto, initScripts: [recordToasts], allowConsoleErrors: ALLOWED }, async (session) => {
    const { page } = session;
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('accounts').loggedIn.netease);
    await openPanelTab(page, 'tab-podcast');
    await page.waitForSelector('#podcast-list .podcast-collection');
    assert.deepEqual(await texts(page, '#podcast-list .pl-card-name'), ['我的播客']);
    assert.deepEqual(await texts(page, '#podcast-list .pl-card-meta'), ['1 项']);
    await session.screenshot('library-my-podcasts');

    await page.click('#podcast-list .podcast-collection');
    await page.waitForSelector('#podcast-list .podcast-radio-card');
    assert.deepEqual(await texts(page, '#podcast-list .podcast-collection-head span'), ['我的播客']);
    assert.deepEqual(await texts(page, '#podcast-list .pl-card-meta'), ['DJ 甲 · 12 集']);

    await page.click('#podcast-list .podcast-radio-card');
    await page.waitForFunction(() => document.getElementById('queue-pane')?.classList.contains('active'));
    await page.waitForFunction(() => document.querySelectorAll('#queue-list .queue-row').length === 2);
    assert.deepEqual(await texts(page, '#queue-list .row-name'), ['上期', '下期']);
    await waitFor(async () => (await toastsSeen(page)).includes('载入: 我的电台'), { what: 'the load toast' });

    // Back from the radios to the collections.
    await page.$eval('#tab-podcast', (el) => el.click());
    await page.$eval('#podcast-list [data-podcast-back]', (el) => el.click());
    await page.waitForSelector('#podcast-list .podcast-collection');
  });
});

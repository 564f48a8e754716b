// The local library dialog over a library stored under the old key: views, search, hearts,
// playlist dialogs and deletion, and the v2 key written on the first change.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { devices, enterPage, startServer, withPage } from './harness.mjs';

let server;
before(async () => {
  server = await startServer({ fakes: false });
});
after(async () => {
  await server?.stop();
});

const seed = () => localStorage.setItem('quillbeat.mobile-local-library.v1', JSON.stringify({
  songs: [
    { id: 'a', localKey: 'a', name: 'Alpha', artist: 'Ann', album: 'One', localUrl: 'file:///d/Alpha%20Song.m4a', playable: true },
    { id: 'b', localKey: 'b', name: 'Beta', artist: 'Bob', album: '', localUrl: 'file:///d/b.mp3', playable: false, localHeart: true },
    { id: 'c', localKey: 'c', name: 'Gamma', artist: 'Cat', album: 'Two', localUrl: 'quillbeat-local://media/c.mp3', playable: true },
  ],
  playlists: [{ id: 'p1', name: '通勤', songKeys: ['c', 'a'] }],
  queue: ['a', 'c'],
}));

const rows = (page) => page.$$eval('#local-library-list .local-song-row:not([hidden])',
  (els) => els.map((e) => e.querySelector('.local-song-name').textContent));
const toastIs = (page, text) => page.waitForFunction((t) => document.getElementById('toast').textContent === t, text);
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('quillbeat.mobile-local-library.v2')));

test('views, search, hearts, playlists and deletion', async () => {
  await withPage(server, { ...devices.desktop, initScripts: [seed] }, async (session) => {
    const { page } = session;
    await enterPage(page);
    await page.evaluate(() => document.getElementById('tab-local-playlists').click());
    await page.waitForSelector('#local-library-modal.show');
    assert.deepEqual(await rows(page), ['Alpha', 'Beta', 'Gamma']);
    assert.equal(await page.getAttribute('.local-song-row[data-local-song-key="b"]', 'class'), 'local-song-row unavailable');
    assert.equal(await page.isDisabled('.local-song-row[data-local-song-key="b"] [data-action="playLocalLibrarySong"]'), true);

    await page.fill('#local-library-search-input', 'two');
    assert.deepEqual(await rows(page), ['Gamma']);
    await page.fill('#local-library-search-input', 'zzz');
    assert.equal(await page.textContent('#local-library-empty'), '没有匹配的音乐');
    await page.fill('#local-library-search-input', '');

    await page.click('[data-action="playLocalHeartMode"]');
    await toastIs(page, '先给可播放歌曲点亮心动');
    await page.click('.local-song-row[data-local-song-key="a"] [data-action="toggleLocalHeart"]');
    assert.equal(await page.getAttribute('.local-song-row[data-local-song-key="a"] [data-action="toggleLocalHeart"]', 'aria-pressed'), 'true');
    const afterHeart = await stored(page);
    assert.equal(afterHeart.songs[0].localUrl, 'quillbeat-local://media/Alpha%20Song.m4a', 'the first change writes v2');

    assert.equal(await page.$('[data-action="toggleLocalLibrarySong"]'), null, 'membership buttons only in a playlist');

    // A new playlist: empty name refused, a taken name refused, then created.
    await page.click('[data-action="createLocalPlaylist"]');
    await page.waitForSelector('#local-playlist-name-modal.show');
    assert.equal(await page.textContent('#local-playlist-name-title'), '新建歌单');
    await page.click('#local-playlist-name-confirm');
    await toastIs(page, '请输入歌单名称');
    await page.fill('#local-playlist-name-input', ' 通勤 ');
    await page.click('#local-playlist-name-confirm');
    await toastIs(page, '歌单名称已存在，请换一个名称');
    await page.fill('#local-playlist-name-input', '夜跑');
    await page.click('#local-playlist-name-confirm');
    await toastIs(page, '歌单已创建');
    const created = (await stored(page)).playlists.find((p) => p.name === '夜跑');
    assert.match(created.id, /^local-[0-9a-z]+$/);

    await page.click(`[data-action="openLocalPlaylist"][data-local-playlist-id="${created.id}"]`);
    assert.equal(await page.textContent('.local-library-view-title'), '夜跑');
    assert.equal(await page.textContent('#local-library-empty'), '使用“导入文件”添加音乐');
    await page.click('[data-action="openLocalPlaylist"][data-local-playlist-id="p1"]');
    assert.deepEqual(await rows(page), ['Gamma', 'Alpha']);
    await page.click('.local-song-row[data-local-song-key="c"] [data-action="toggleLocalLibrarySong"]');
    assert.deepEqual(await rows(page), ['Alpha']);
    await session.screenshot('local-library-playlist');

    await page.click('[data-action="renameLocalPlaylist"][data-local-playlist-id="p1"]');
    await page.waitForSelector('#local-playlist-name-modal.show');
    assert.equal(await page.inputValue('#local-playlist-name-input'), '通勤');
    await page.fill('#local-playlist-name-input', '上班');
    await page.click('#local-playlist-name-confirm');
    await toastIs(page, '歌单已重命名');

    await page.click('[data-action="deleteLocalPlaylist"][data-local-playlist-id="p1"]');
    await page.waitForSelector('#local-playlist-delete-modal.show');
    assert.equal(await page.textContent('#local-playlist-delete-text'), '确定删除“上班”吗？歌曲会保留在本地音乐库。');
    await page.click('[data-action="confirmDeleteLocalPlaylistOnly"]');
    await toastIs(page, '歌单已删除');
    assert.equal(await page.textContent('.local-library-view-title'), '本地音乐库');
    assert.deepEqual(await rows(page), ['Alpha', 'Beta', 'Gamma'], 'its songs stay in the library');

    await page.click('.local-song-row[data-local-song-key="a"] [data-action="deleteLocalLibrarySong"]');
    await page.waitForSelector('#local-song-delete-modal.show');
    assert.equal(await page.textContent('#local-song-delete-text'), '确定从本地音乐库和所有歌单中删除“Alpha”吗？');
    await page.click('[data-action="confirmDeleteLocalLibrarySong"]');
    await toastIs(page, '歌曲已从本地音乐库删除');
    const last = await stored(page);
    assert.deepEqual(last.songs.map((s) => s.id), ['b', 'c']);
    assert.deepEqual(last.queue, ['c']);
  });
});

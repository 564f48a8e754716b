// Starting, pausing and restoring tracks in the page: song-URL routes stubbed, the media
// proxy answered by a generated WAV.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPlayerPage, withPlayer, audioPlaying } from './player-helpers.mjs';

const songs = [{ id: 1, name: 'A', artist: 'X', duration: 3000 }, { id: 2, name: 'B', artist: 'Y' }];
const startQueue = (page, list, index = 0) => withPlayer(page, (p, l, i) => {
  p.queue.replace(l, i);
  return p.playAt(i, {});
}, list, index);

test('a slow song-URL reply for an older start never takes over', async (t) => {
  await withPlayerPage(t, {}, async ({ page }) => {
    let releaseFirst;
    const firstAsked = new Promise((resolve) => {
      page.route('**/api/song/url?**', async (route) => {
        const id = new URL(route.request().url()).searchParams.get('id');
        if (id === '1') await new Promise((release) => { releaseFirst = release; resolve(); });
        await route.fulfill({ json: { url: `http://music.example/${id}.mp3`, level: 'hires' } });
      });
    });
    const first = startQueue(page, songs, 0);
    await firstAsked;
    await withPlayer(page, (p) => p.playAt(1, {}));
    releaseFirst();
    await first;
    await audioPlaying(page);
    const state = await withPlayer(page, (p) => ({
      src: p.element.getAttribute('src'), index: p.queue.index, title: document.getElementById('control-title').textContent,
    }));
    assert.deepEqual(state, { src: `/api/audio?url=${encodeURIComponent('http://music.example/2.mp3')}`, index: 1, title: 'B' });
  });
});

// Starting, pausing and restoring tracks in the page: song-URL routes stubbed, the media
// proxy answered by a generated WAV.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPlayerPage, withPlayer, audioPlaying, startQueue, TWO_SONGS } from './player-helpers.mjs';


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
    const first = startQueue(page, TWO_SONGS, 0);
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

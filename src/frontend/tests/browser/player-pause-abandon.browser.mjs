// A new start during the pause fade-out abandons the pause.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPlayerPage, withPlayer, audioPlaying } from './player-helpers.mjs';

const songs = [{ id: 1, name: 'A', artist: 'X', duration: 3000 }, { id: 2, name: 'B', artist: 'Y' }];
const startQueue = (page, list, index = 0) => withPlayer(page, (p, l, i) => {
  p.queue.replace(l, i);
  return p.playAt(i, {});
}, list, index);
const answerAll = (page) => page.route('**/api/song/url?**', (route) => {
  const id = new URL(route.request().url()).searchParams.get('id');
  return route.fulfill({ json: { url: `http://music.example/${id}.mp3`, level: 'hires' } });
});

test('starting another track during the pause fade abandons the pause', async (t) => {
  await withPlayerPage(t, { beforeGoto: answerAll }, async ({ page }) => {
    await startQueue(page, songs, 0);
    await audioPlaying(page);
    const state = await withPlayer(page, async (p) => {
      const pausing = p.togglePlay();
      await p.nextTrack();
      await pausing;
      await new Promise((resolve) => setTimeout(resolve, 200));
      return { paused: p.element.paused, index: p.queue.index, playing: p.playing };
    });
    assert.deepEqual(state, { paused: false, index: 1, playing: true });
  });
});

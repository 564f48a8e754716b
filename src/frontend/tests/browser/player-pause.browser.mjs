// Pausing with a fade-out, and a new start that abandons a running pause.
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

test('pause fades out: still playing at 300 ms, paused after the fade, a second click ignored', async (t) => {
  await withPlayerPage(t, { beforeGoto: answerAll }, async ({ page }) => {
    await startQueue(page, songs, 0);
    await audioPlaying(page);
    const sample = await page.evaluate(async () => {
      const el = document.querySelector('#quillbeat-audio');
      const play = document.getElementById('play-btn');
      const seen = [];
      const started = performance.now();
      play.click();
      await new Promise((resolve) => setTimeout(resolve, 300));
      seen.push({ at: performance.now() - started, paused: el.paused });
      play.click(); // during the fade: ignored
      await new Promise((resolve) => {
        const check = () => (el.paused ? resolve() : setTimeout(check, 10));
        check();
      });
      seen.push({ at: performance.now() - started });
      await new Promise((resolve) => setTimeout(resolve, 400));
      seen.push({ paused: el.paused, icon: document.getElementById('play-icon').dataset.state });
      return seen;
    });
    // On a loaded machine the 300 ms look may run late; it counts only when it ran inside the fade.
    if (sample[0].at < 480) assert.equal(sample[0].paused, false, 'still playing during the fade');
    assert.ok(sample[1].at >= 480, `paused only after the 420 ms fade and its 80 ms tail (${sample[1].at} ms)`);
    assert.deepEqual(sample[2], { paused: true, icon: 'paused' }, 'the second click did not start it again');
  });
});

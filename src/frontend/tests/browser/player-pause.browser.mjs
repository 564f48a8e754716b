// Pausing with a fade-out, and a new start that abandons a running pause.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPlayerPage, withPlayer, audioPlaying, startQueue, answerSongUrls, TWO_SONGS } from './player-helpers.mjs';


test('pause fades out: still playing at 300 ms, paused after the fade, a second click ignored', async (t) => {
  await withPlayerPage(t, { beforeGoto: answerSongUrls }, async ({ page }) => {
    await startQueue(page, TWO_SONGS, 0);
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

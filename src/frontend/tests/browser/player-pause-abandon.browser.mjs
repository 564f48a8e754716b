// A new start during the pause fade-out abandons the pause.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPlayerPage, withPlayer, audioPlaying, startQueue, answerSongUrls, TWO_SONGS } from './player-helpers.mjs';


test('starting another track during the pause fade abandons the pause', async (t) => {
  await withPlayerPage(t, { beforeGoto: answerSongUrls }, async ({ page }) => {
    await startQueue(page, TWO_SONGS, 0);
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

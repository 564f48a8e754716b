// The last playback restored at boot: paused at 0:00, no address asked until play.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPlayerPage, withPlayer, audioPlaying, startQueue, playerStarted, TWO_SONGS } from './player-helpers.mjs';


test('last playback comes back paused at 0:00 without asking for an address; play starts it from 0', async (t) => {
  const asked = [];
  const beforeGoto = (page) => page.route('**/api/song/url?**', (route) => {
    asked.push(route.request().url());
    return route.fulfill({ json: { url: 'http://music.example/a.mp3' } });
  });
  await withPlayerPage(t, { beforeGoto }, async ({ page }) => {
    await startQueue(page, TWO_SONGS, 0);
    await page.waitForFunction(() => document.querySelector('#quillbeat-audio').currentTime > 0.3);
    await withPlayer(page, (p) => p.saveLastPlayback());
    asked.length = 0;
    await page.reload();
    await playerStarted(page);
    const restored = await page.evaluate(() => ({
      player: window.__quillbeatTest.snapshot('player'),
      time: document.getElementById('time-display').textContent,
      title: document.getElementById('control-title').textContent,
      element: !!document.querySelector('#quillbeat-audio'),
    }));
    assert.deepEqual(restored.player.queue, ['song:1']);
    assert.deepEqual([restored.player.index, restored.player.playing, restored.player.src], [0, false, '']);
    assert.deepEqual([restored.time, restored.title, restored.element], ['0:00 / 0:30', 'A', false]);
    assert.deepEqual(asked, []);
    await page.evaluate(() => document.getElementById('play-btn').click());
    await audioPlaying(page);
    assert.equal(asked.length, 1);
    const at = await page.evaluate(() => document.querySelector('#quillbeat-audio').currentTime);
    assert.ok(at < 2, `started near 0, at ${at}`);
  });
});

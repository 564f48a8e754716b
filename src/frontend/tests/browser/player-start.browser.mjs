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

test('last playback comes back paused at 0:00 without asking for an address; play starts it from 0', async (t) => {
  const asked = [];
  const beforeGoto = (page) => page.route('**/api/song/url?**', (route) => {
    asked.push(route.request().url());
    return route.fulfill({ json: { url: 'http://music.example/a.mp3' } });
  });
  await withPlayerPage(t, { beforeGoto }, async ({ page }) => {
    await startQueue(page, songs, 0);
    await page.waitForFunction(() => document.querySelector('#quillbeat-audio').currentTime > 0.3);
    await withPlayer(page, (p) => p.saveLastPlayback());
    asked.length = 0;
    await page.reload();
    await page.waitForFunction(() => window.__quillbeatTest?.snapshot('player'));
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

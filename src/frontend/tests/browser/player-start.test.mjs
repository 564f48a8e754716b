// Starting, pausing and restoring tracks in the page, with the song-URL routes stubbed
// and the media proxy answered by a generated WAV.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPlayerPage, withPlayer, stubAudio } from './player-fixture.mjs';

const songs = [{ id: 1, name: 'A', artist: 'X', duration: 3000 }, { id: 2, name: 'B', artist: 'Y' }];

test('a slow song-URL reply for an older start never takes over', async (t) => {
  const { page } = await openPlayerPage(t);
  await stubAudio(page);
  let releaseFirst;
  const firstAsked = new Promise((resolve) => {
    page.route('**/api/song/url?**', async (route) => {
      const id = new URL(route.request().url()).searchParams.get('id');
      if (id === '1') {
        await new Promise((release) => { releaseFirst = release; resolve(); });
      }
      await route.fulfill({ json: { url: `http://music.example/${id}.mp3`, level: 'hires' } });
    });
  });
  const first = withPlayer(page, (p, list) => { p.queue.replace(list, 0); return p.playAt(0, {}); }, songs);
  await firstAsked;
  await withPlayer(page, (p) => p.playAt(1, {}));
  releaseFirst();
  await first;
  await page.waitForFunction(() => document.querySelector('#quillbeat-audio')?.currentTime > 0);
  const state = await withPlayer(page, (p) => ({
    src: p.element.getAttribute('src'), index: p.queue.index, title: document.getElementById('control-title')?.textContent,
  }));
  assert.equal(state.src, `/api/audio?url=${encodeURIComponent('http://music.example/2.mp3')}`);
  assert.equal(state.index, 1);
  assert.equal(state.title, 'B');
});

test('pause fades out: still playing at 300 ms, paused after the fade, a second click ignored', async (t) => {
  const { page } = await openPlayerPage(t);
  await stubAudio(page, 20);
  await page.route('**/api/song/url?**', (route) => route.fulfill({ json: { url: 'http://music.example/a.mp3' } }));
  await withPlayer(page, (p, list) => { p.queue.replace(list, 0); return p.playAt(0, {}); }, songs);
  await page.waitForFunction(() => document.querySelector('#quillbeat-audio').currentTime > 0);
  const sample = await page.evaluate(async () => {
    const el = document.querySelector('#quillbeat-audio');
    const play = document.getElementById('play-btn');
    play.click();
    const seen = [];
    const started = performance.now();
    await new Promise((resolve) => setTimeout(resolve, 300));
    seen.push({ at: performance.now() - started, paused: el.paused });
    play.click(); // during the fade: ignored
    await new Promise((resolve) => {
      const check = () => (el.paused ? resolve() : setTimeout(check, 10));
      check();
    });
    seen.push({ at: performance.now() - started, paused: el.paused });
    await new Promise((resolve) => setTimeout(resolve, 400));
    seen.push({ paused: el.paused });
    return seen;
  });
  // The check at 300 ms may run late on a loaded machine; it only counts when it ran before the fade ended.
  if (sample[0].at < 480) assert.equal(sample[0].paused, false, 'still playing during the fade');
  assert.ok(sample[1].at >= 480, `paused only after the 420 ms fade and its 80 ms tail (${sample[1].at} ms)`);
  assert.equal(sample[2].paused, true, 'the second click did not start it again');
  const icon = await page.evaluate(() => document.getElementById('play-icon')?.dataset.state);
  assert.equal(icon, 'paused');
});

test('starting another track during the pause fade abandons the pause', async (t) => {
  const { page } = await openPlayerPage(t);
  await stubAudio(page, 20);
  await page.route('**/api/song/url?**', (route) => route.fulfill({ json: { url: 'http://music.example/a.mp3' } }));
  await withPlayer(page, (p, list) => { p.queue.replace(list, 0); return p.playAt(0, {}); }, songs);
  await page.waitForFunction(() => document.querySelector('#quillbeat-audio').currentTime > 0);
  const state = await withPlayer(page, async (p) => {
    const pausing = p.togglePlay();
    await p.nextTrack();
    await pausing;
    await new Promise((resolve) => setTimeout(resolve, 200));
    return { paused: p.element.paused, index: p.queue.index, playing: p.playing };
  });
  assert.deepEqual(state, { paused: false, index: 1, playing: true });
});

test('last playback is restored paused at 0:00 without asking for an address; play starts it from 0', async (t) => {
  const { page, reload } = await openPlayerPage(t);
  await stubAudio(page);
  const asked = [];
  await page.route('**/api/song/url?**', (route) => {
    asked.push(route.request().url());
    return route.fulfill({ json: { url: 'http://music.example/a.mp3' } });
  });
  await withPlayer(page, (p, list) => { p.queue.replace(list, 0); return p.playAt(0, {}); }, songs);
  await page.waitForFunction(() => document.querySelector('#quillbeat-audio').currentTime > 0.3);
  await withPlayer(page, (p) => p.saveLastPlayback());
  asked.length = 0;
  await reload();
  const restored = await withPlayer(page, (p) => ({
    queue: p.queue.items.map((r) => r.name),
    index: p.queue.index,
    time: document.getElementById('time-display')?.textContent,
    title: document.getElementById('control-title')?.textContent,
    element: !!document.querySelector('#quillbeat-audio'),
    playing: p.playing,
  }));
  assert.deepEqual(restored, { queue: ['A'], index: 0, time: '0:00 / 0:03', title: 'A', element: false, playing: false });
  assert.deepEqual(asked, []);
  await page.click('#play-btn');
  await page.waitForFunction(() => document.querySelector('#quillbeat-audio')?.currentTime > 0);
  assert.equal(asked.length, 1);
  const started = await page.evaluate(() => document.querySelector('#quillbeat-audio').currentTime);
  assert.ok(started < 2, `started near 0, at ${started}`);
});

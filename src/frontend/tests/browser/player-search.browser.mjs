// The whole road with the real server and the service fakes: search NetEase, play the result
// through the song-URL route and the media proxy, and hear time advance.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, withPage, booted } from './harness.mjs';
import { withPlayer, audioPlaying, stubNoLyrics, WAIT_MS } from './player-helpers.mjs';

test('search, play: the element plays the proxied address and time advances', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const { fakes } = server;
  await fakes.reply({ service: 'netease', path: '/api/cloudsearch/pc', body: { code: 200, result: { songCount: 1, songs: [
    { id: 77, name: '正弦', ar: [{ id: 1, name: '测试音' }], al: { id: 2, name: '专辑', picUrl: fakes.coverUrl }, dt: 3000, fee: 0 },
  ] } } });
  await fakes.reply({ service: 'netease', path: '/api/song/enhance/player/url/v1', body: { code: 200, data: [
    { id: 77, url: fakes.audioUrl, level: 'exhigh', br: 320000, code: 200 },
  ] } });
  await withPage(server, { webgl: false, allowConsoleErrors: [/Error creating WebGL context/], beforeGoto: stubNoLyrics }, async ({ page }) => {
    page.setDefaultTimeout(WAIT_MS);
    await booted(page);
    const result = await withPlayer(page, async (p) => {
      const reply = await (await fetch('/api/search?keywords=%E6%AD%A3%E5%BC%A6&limit=12')).json();
      const index = p.insertAsNext(reply.songs[0]);
      await p.playAt(index, { manual: true });
      return { index, song: reply.songs[0].name };
    });
    assert.deepEqual(result, { index: 0, song: '正弦' });
    await audioPlaying(page);
    const first = await page.evaluate(() => document.querySelector('#quillbeat-audio').currentTime);
    await page.waitForFunction((t0) => document.querySelector('#quillbeat-audio').currentTime > t0 + 0.2, first);
    const state = await page.evaluate(() => ({
      src: document.querySelector('#quillbeat-audio').getAttribute('src'),
      title: document.getElementById('control-title').textContent,
      player: window.__quillbeatTest.snapshot('player'),
    }));
    assert.equal(state.src, `/api/audio?url=${encodeURIComponent(fakes.audioUrl)}`);
    assert.equal(state.title, '正弦');
    assert.deepEqual([state.player.queue, state.player.playing, state.player.graph], [['song:77'], true, true]);
    const calls = await fakes.calls();
    assert.ok(calls.media.includes('/audio.wav'), `media proxy fetched the upstream: ${JSON.stringify(calls.media)}`);
  });
});

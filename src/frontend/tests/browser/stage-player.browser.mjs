// The stage fed by the player in the real page: a started song's cover reaches the particle field
// through "/api/cover", the analysers drive the audio uniforms, and a custom cover wins over the
// service cover in the player's lists.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPlayerPage, withPlayer, startQueue, answerSongUrls, audioPlaying } from './player-helpers.mjs';
import { enterPage } from './harness.mjs';
import { coverPng } from './stage-harness.mjs';

const SONG = { id: 7, name: '封面歌', artist: 'X', duration: 30000, provider: 'netease', cover: 'http://p1.music.126.net/c7.jpg' };

test('a played song: its cover reaches the field and the analysers move the audio uniforms', async (t) => {
  const covers = [];
  await withPlayerPage(t, {
    webgl: true,
    beforeGoto: async (page) => {
      await answerSongUrls(page);
      const png = coverPng();
      await page.route('**/api/cover?**', (route) => {
        covers.push(new URL(route.request().url()).searchParams.get('url'));
        return route.fulfill({ body: png, contentType: 'image/png' });
      });
    },
  }, async (session) => {
    const { page } = session;
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage')?.available === true);
    await enterPage(page);
    await startQueue(page, [SONG], 0);
    await audioPlaying(page);
    const snap = () => page.evaluate(() => window.__quillbeatTest.snapshot('stage'));
    await page.waitForFunction(() => {
      const s = window.__quillbeatTest.snapshot('stage');
      return s.uniforms.uHasCover === 1 && s.uniforms.uEnergy > 0.01;
    });
    const s = await snap();
    assert.equal(s.cover.source.kind, 'url');
    assert.match(s.cover.source.src, /c7\.jpg\?param=400y400$/);
    assert.ok(covers.some((u) => u.startsWith('http://p1.music.126.net/c7.jpg')), 'the cover went through the proxy');
    // The sine fixture has body but no kick: energy moves, the camera was not punched by a map.
    assert.ok(s.uniforms.uEnergy > 0.01);
    assert.equal(s.beat.dj, false);
    await session.screenshot('stage-player-cover');

    // A custom cover stored for the song's key: the player's copy of the record carries it.
    const custom = await page.evaluate(async () => {
      const { stageBridge } = await import('/assets/player/stage-bridge.js');
      const img = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
      localStorage.setItem('quillbeat-custom-covers', JSON.stringify({ 'id:7': img }));
      return stageBridge.player.copyRecord({ id: 7, name: 'x' }).customCover === img;
    });
    assert.equal(custom, true);

    // Paused: the uniforms decay towards zero.
    await withPlayer(page, (p) => p.element.pause());
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage').uniforms.uEnergy < 0.005);
  });
});

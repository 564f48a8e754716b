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
    // The stage is built when the user enters.
    await enterPage(page);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage')?.available === true);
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
      const { player } = await import('/assets/player/index.js');
      const img = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
      localStorage.setItem('quillbeat-custom-covers', JSON.stringify({ 'id:7': img }));
      return player.copyRecord({ id: 7, name: 'x' }).customCover === img;
    });
    assert.equal(custom, true);

    // Paused: the uniforms decay towards zero.
    await withPlayer(page, (p) => p.element.pause());
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage').uniforms.uEnergy < 0.005);
  });
});

// 16-bit mono WAV: a 55 Hz kick every 0.5 s (120 BPM) with a short click, over a quiet hum.
function kickWav(seconds = 30, rate = 22050) {
  const n = Math.round(seconds * rate);
  const b = Buffer.alloc(44 + n * 2);
  b.write('RIFF', 0); b.writeUInt32LE(36 + n * 2, 4); b.write('WAVEfmt ', 8); b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(rate, 24); b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34); b.write('data', 36); b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i += 1) {
    const t = i / rate;
    const k = t % 0.5;
    const kick = Math.exp(-k / 0.09) * Math.sin(2 * Math.PI * (55 + 90 * Math.exp(-k / 0.02)) * k);
    const v = 0.92 * kick + 0.03 * Math.sin(2 * Math.PI * 330 * t);
    b.writeInt16LE(Math.round(30000 * Math.max(-1, Math.min(1, v))), 44 + i * 2);
  }
  return b;
}

test('a kick track: the live detector hears the side analyser and the beats reach the camera; DJ mode feeds the section state', async (t) => {
  await withPlayerPage(t, {
    webgl: true,
    beforeGoto: async (page) => {
      await answerSongUrls(page);
      const body = kickWav();
      await page.route('**/api/audio?**', (route) => route.fulfill({ body, contentType: 'audio/wav' }));
    },
  }, async (session) => {
    const { page } = session;
    // The stage is built when the user enters.
    await enterPage(page);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage')?.available === true);
    await startQueue(page, [{ id: 8, name: 'kick', artist: 'X', duration: 30000 }], 0);
    await audioPlaying(page);
    // The detector reads the analyser once a frame: a machine that draws few frames needs more
    // than one pass of the 30 s track to catch three kicks.
    await withPlayer(page, (p) => { p.element.loop = true; });
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage').beat.liveHits >= 3);
    const s = await page.evaluate(() => window.__quillbeatTest.snapshot('stage'));
    assert.ok(s.uniforms.uBass > 0.05, `the kick moves uBass: ${s.uniforms.uBass}`);
    // Live hits drive the camera until the page's own analysis gives a usable map; then the map does.
    // The map's arrival starts the camera's counters over, so wait for a planned event rather than
    // reading the counters at the third hit.
    const planned = await page.waitForFunction(() => {
      const beat = window.__quillbeatTest.snapshot('stage').beat;
      return beat.counters.live + beat.counters.map >= 1 ? beat : null;
    }, null, { timeout: 90000 }).then((h) => h.jsonValue()).catch(() => null);
    const last = planned || (await page.evaluate(() => window.__quillbeatTest.snapshot('stage').beat));
    assert.ok(last.counters.live + last.counters.map >= 1, `the beats plan camera events: ${JSON.stringify(last)}`);

    // DJ mode on through the stage's `djRecord` question: the camera switches and the record gets the
    // section state from the DJ map.
    await page.evaluate(async () => {
      const { player } = await import('/assets/player/index.js');
      const { stageSystem } = await import('/assets/stage/stage-area.js');
      const beats = [];
      for (let x = 0; x < 30; x += 0.5) beats.push({ time: x, impact: 0.8, strength: 0.8, low: 0.7, dj: true });
      const record = { active: true, tempoGap: 0, tempoConfidence: 0, sectionEnergy: 0, sectionLow: 0, sectionChange: 0 };
      window.__djRecordForTest = record;
      player.hooks.djRecord = () => record;
      stageSystem().stage.setBeatMap({ cameraBeats: beats, pulseBeats: beats, sectionSteps: [0.5], gridStep: 0.5, duration: 30 });
    });
    // The section state counts the map's beats of the last 8 s of playback, so it is full only
    // once the (looping) track has played that long past its start: wait for the state itself.
    await page.waitForFunction(() => {
      const record = window.__djRecordForTest;
      return record.sectionEnergy > 0.2 && record.sectionLow > 0.1;
    }, null, { timeout: 120000 });
    const dj = await page.evaluate(() => ({
      record: { ...window.__djRecordForTest }, snap: window.__quillbeatTest.snapshot('stage').beat,
    }));
    assert.equal(dj.snap.dj, true);
    assert.ok(dj.record.sectionEnergy > 0.2 && dj.record.sectionLow > 0.1, JSON.stringify(dj.record));
  });
});

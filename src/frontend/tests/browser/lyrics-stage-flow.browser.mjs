// The 3D lyric flow modes on the real stage: cascade stacks and previews, switching clears and
// says so, warp and auto give every line its own motion.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPlayerPage, withPlayer, audioPlaying } from './player-helpers.mjs';
import { enterPage } from './harness.mjs';

const song = { id: 31, name: 'Rain', artist: 'Choir', duration: 30000 };
// A line every 0.6 s, so a few seconds of audio pass many lines.
const LYRIC = Array.from({ length: 40 }, (_, i) => `[00:${String(Math.floor((0.3 + 0.6 * i))).padStart(2, '0')}.${String(Math.round(((0.3 + 0.6 * i) % 1) * 100)).padStart(2, '0')}]line ${i + 1}`).join('\n');

const flow = (page, mode) => page.evaluate(async (m) => {
  const { runAction } = await import('/assets/core/actions.js');
  runAction('setLyricFlowMode', m);
  return { toast: document.getElementById('toast').textContent, lines: window.__quillbeatTest.snapshot('lyricStage') };
}, mode);
const stageLines = (page) => page.evaluate(() => window.__quillbeatTest.snapshot('lyricStage'));

test('flow modes: cascade stacks at most five lines, switching clears; warp and auto move each line their own way', async (t) => {
  await withPlayerPage(t, {
    webgl: true,
    audioSeconds: 40,
    beforeGoto: async (page) => {
      await page.route('**/api/song/url?**', (route) => route.fulfill({ json: { url: 'http://music.example/31.mp3', level: 'standard' } }));
      await page.route('**/api/lyric?**', (route) => route.fulfill({ json: { lyric: LYRIC, yrc: '' } }));
    },
  }, async ({ page, screenshot }) => {
    // The stage is built when the user enters.
    await enterPage(page);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage')?.available === true);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('lyricStage') !== null);
    const cascade = await flow(page, 'cascade');
    assert.equal(cascade.toast, '歌词效果: 纵向淡出');
    await withPlayer(page, (p, s) => { p.queue.replace([s], 0); return p.playAt(0, {}); }, song);
    await audioPlaying(page);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('lyricStage').outgoing.length >= 5);
    for (let i = 0; i < 6; i += 1) {
      const snap = await stageLines(page);
      // A stall of the audio retires the current line ('out'); only the cascade stack is capped.
      const states = snap.outgoing.map((l) => l.state);
      assert.ok(states.filter((s) => s === 'cascade').length <= 5, `stack of ${states}`);
      assert.ok(states.every((s) => s === 'cascade' || s === 'out'), `states ${states}`);
      const n = Number(snap.current?.text.split(' ')[1]);
      if (n && n < 40) assert.equal(snap.next, `line ${n + 1}`);
      await page.waitForTimeout(250);
    }
    await screenshot('lyrics-stage-cascade');

    const single = await flow(page, 'single');
    assert.equal(single.toast, '歌词效果: 单行');
    assert.equal(single.lines.current, null);
    assert.deepEqual(single.lines.outgoing, []);
    assert.equal(single.lines.next, '');
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('quillbeat-lyric-layout-v1')).lyricFlowMode), 'single');
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('lyricStage').current?.motion === 'single');

    assert.equal((await flow(page, 'warp')).toast, '歌词效果: 跃迁');
    const warpSpots = new Map();
    await page.waitForFunction(() => {
      const s = window.__quillbeatTest.snapshot('lyricStage');
      return s.current?.motion === 'warp' && s.outgoing.length >= 1;
    });
    for (let i = 0; i < 40 && warpSpots.size < 3; i += 1) {
      const s = await stageLines(page);
      if (s.current?.motion === 'warp') warpSpots.set(s.current.text, s.current.position);
      await page.waitForTimeout(150);
    }
    assert.ok(warpSpots.size >= 3);
    const spots = [...warpSpots.values()].map((p) => `${p.x.toFixed(1)},${p.y.toFixed(1)}`);
    assert.ok(new Set(spots).size >= 2, `warp lines all at ${spots}`);

    assert.equal((await flow(page, 'auto')).toast, '歌词效果: 幻变模式');
    const motions = [];
    let lastText = '';
    for (let i = 0; i < 80 && motions.length < 6; i += 1) {
      const s = await stageLines(page);
      if (s.current && s.current.text !== lastText) {
        lastText = s.current.text;
        motions.push(s.current.motion);
      }
      await page.waitForTimeout(100);
    }
    assert.ok(motions.length >= 4, `motions ${motions}`);
    for (let i = 1; i < motions.length; i += 1) assert.notEqual(motions[i], motions[i - 1], `motions ${motions}`);
    assert.ok(!motions.includes('single'));
    await screenshot('lyrics-stage-auto');
  });
});

// The 3D lyric lines on the real stage: the current line follows the audio, the title line
// stands in before the first timed line, a very long line is fitted, and the flow modes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPlayerPage, withPlayer, audioPlaying } from './player-helpers.mjs';
import { enterPage } from './harness.mjs';

const song = { id: 21, name: 'Night', artist: 'Band', duration: 30000 };
const stubSong = (lyric) => async (page) => {
  await page.route('**/api/song/url?**', (route) => route.fulfill({ json: { url: 'http://music.example/21.mp3', level: 'standard' } }));
  await page.route('**/api/lyric?**', (route) => route.fulfill({ json: { lyric, yrc: '' } }));
};
const startSong = (page) => withPlayer(page, (p, s) => { p.queue.replace([s], 0); return p.playAt(0, {}); }, song);
const stageLines = (page) => page.evaluate(() => window.__quillbeatTest.snapshot('lyricStage'));
const withStage = (t, lyric, fn) => withPlayerPage(t, { webgl: true, allowConsoleErrors: [], beforeGoto: stubSong(lyric) },
  async (session) => {
    // The stage is built when the user enters.
    await enterPage(session.page);
    await session.page.waitForFunction(() => window.__quillbeatTest.snapshot('stage')?.available === true);
    await session.page.waitForFunction(() => window.__quillbeatTest.snapshot('lyricStage') !== null);
    await fn(session);
  });

const LONG = '这是一句非常非常长的歌词，它一直延伸下去，没有尽头，直到屏幕再也装不下它为止，然后还在继续唱着同样的旋律和同样的心事，一遍又一遍地重复着';

test('the title line stands in before the first timed line, then the lines follow the audio time', async (t) => {
  const lyric = `[00:03.00]first line\n[00:04.50]${LONG}\n[00:30.00]far away`;
  await withStage(t, lyric, async ({ page, screenshot }) => {
    await startSong(page);
    await audioPlaying(page);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('lyrics').lines.length === 3);
    // From the start the title line stands in, filling as the time passes. A quarter speed keeps
    // each line current for several seconds, so a machine that draws few frames still sees it.
    await withPlayer(page, (p) => { p.element.playbackRate = 0.25; p.element.currentTime = 0; });
    await page.waitForFunction(() => {
      const s = window.__quillbeatTest.snapshot('lyricStage');
      return s.index === -2 && s.current?.text === 'Night - Band';
    });
    const lead = await stageLines(page);
    await page.waitForFunction((p0) => {
      const s = window.__quillbeatTest.snapshot('lyricStage');
      return s.index !== -2 || s.current.progress > p0;
    }, lead.current.progress);
    // Read in the same poll that sees the line: on a loaded machine the next line may follow before a second read.
    const first = await (await page.waitForFunction(() => {
      const s = window.__quillbeatTest.snapshot('lyricStage');
      return s.current?.text === 'first line' && s;
    })).jsonValue();
    assert.equal(first.current.fontSize, 128);
    assert.equal(first.current.squeeze, 1);
    assert.ok(first.outgoing.some((l) => l.text === 'Night - Band'));
    await withPlayer(page, (p) => { p.element.playbackRate = 1; });
    const long = await (await page.waitForFunction((text) => {
      const s = window.__quillbeatTest.snapshot('lyricStage');
      const time = document.getElementById('quillbeat-audio')?.currentTime ?? 0;
      return s.current?.text === text && s.fontsPending === 0 && { ...s, time };
    }, LONG)).jsonValue();
    assert.equal(long.current.fontSize, 42);
    assert.ok(long.current.squeeze >= 0.68 && long.current.squeeze < 1, `squeeze ${long.current.squeeze}`);
    assert.ok(long.time >= 4.5 - 0.06, `audio time ${long.time}`);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('lyricStage').current?.progress > 0.1);
    await screenshot('lyrics-stage-long-line');

    // Turning the lyrics off clears the stage lines; on again, the current line comes back.
    const toggle = () => page.evaluate(async () => {
      (await import('/assets/core/actions.js')).runAction('toggleLyricsPanel');
      return document.getElementById('toast').textContent;
    });
    assert.equal(await toggle(), '歌词已关闭');
    await page.waitForFunction(() => {
      const s = window.__quillbeatTest.snapshot('lyricStage');
      return s.current === null && s.outgoing.length === 0;
    });
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('mobile-lyrics-visible')), false);
    assert.equal(await toggle(), '歌词已开启');
    await page.waitForFunction((text) => window.__quillbeatTest.snapshot('lyricStage').current?.text === text, LONG);

    // Lyrics bound to the camera snap to it for 14 frames after "视角回正" instead of easing.
    const snaps = await page.evaluate(async () => {
      const { stageSystem } = await import('/assets/stage/stage-area.js');
      const { stage } = stageSystem();
      stage.settings.lyricCameraLock = true;
      stage.recenterCamera();
      // Read at once: a later toast (the beat analysis ending) may replace it during the frames.
      const toast = document.getElementById('toast').textContent;
      const seen = [];
      const end = performance.now() + 4000;
      while (performance.now() < end && !(seen.length && seen.at(-1) === 0)) {
        await new Promise((r) => requestAnimationFrame(r));
        seen.push(window.__quillbeatTest.snapshot('lyricStage').snapFrames);
      }
      return { seen, toast };
    });
    assert.equal(snaps.toast, '视角回正');
    const most = Math.max(...snaps.seen);
    assert.ok(most >= 10 && most <= 14, `snap frames seen ${snaps.seen}`);
  });
});

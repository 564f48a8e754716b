// Immersive mode against the rest of the page: a running local beat analysis keeps its dialog,
// the settings sheet cannot be asked for, a dialog the player opens ends the mode through the
// chrome's own way out; and the stage's climax detector starts over with each track.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { enterPage, startServer, withPage } from './harness.mjs';
import { WAIT_MS, withPlayer, stubNoLyrics, audioPlaying } from './player-helpers.mjs';
import { KICK_WAV, stubKickAudio } from './beats-helpers.mjs';

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.stop();
});

const ALLOWED = [/Error creating WebGL context/, /status of 5\d\d/];
const chrome = (page) => page.evaluate(() => window.__quillbeatTest.snapshot('chrome'));
const shown = (page, id) => page.evaluate((i) => document.getElementById(i)?.classList.contains('show') ?? false, id);

// Holds the page's reads of blob: addresses (the dropped file's bytes) until the test lets go,
// so the local analysis is still running while the test acts.
const HOLD_BLOBS = `(() => {
  const fetch = window.fetch.bind(window);
  window.__held = [];
  window.__holdBlobs = true;
  window.__releaseBlobs = () => { window.__holdBlobs = false; for (const go of window.__held.splice(0)) go(); };
  window.fetch = (input, init) => {
    const url = typeof input === 'string' ? input : input?.url || '';
    if (!window.__holdBlobs || !url.startsWith('blob:')) return fetch(input, init);
    return new Promise((resolve, reject) => window.__held.push(() => fetch(input, init).then(resolve, reject)));
  };
})();`;

test('immersive mode with a running local analysis: the dialog stays, the sheet stays shut, the song detail ends the mode', async () => {
  await withPage(server, { webgl: false, allowConsoleErrors: ALLOWED, initScripts: [HOLD_BLOBS],
    beforeGoto: async (page) => { await stubKickAudio(page); await stubNoLyrics(page); } }, async ({ page, screenshot }) => {
    page.setDefaultTimeout(WAIT_MS);
    await enterPage(page);
    await page.click('#fullscreen-diy-btn');
    await page.waitForFunction(() => document.getElementById('fx-panel').classList.contains('show'));

    // A dropped file without a stored map opens the beat-mode dialog; its analysis starts.
    await withPlayer(page, (p, b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      p.playDroppedFile(new File([bytes], 'kick.wav', { type: 'audio/wav', lastModified: 1700000000000 }));
    }, KICK_WAV.toString('base64'));
    await page.waitForFunction(() => document.getElementById('local-beat-modal').classList.contains('show'));
    await page.click('#local-beat-start-btn');
    await page.waitForFunction(() => document.querySelector('#local-beat-modal .modal').classList.contains('analyzing'));

    await page.keyboard.press('KeyI');
    await page.waitForFunction(() => document.body.classList.contains('immersive-mode'));
    assert.equal(await shown(page, 'local-beat-modal'), true, 'the running analysis keeps its dialog');
    assert.equal(await shown(page, 'fx-panel'), false, 'the sheet was cleared away');
    assert.equal(await page.evaluate(() => window.__quillbeatTest.snapshot('beats').local.analyzing), true);
    await screenshot('wiring-immersive-analysis');

    await page.evaluate(() => window.__releaseBlobs());
    await page.waitForFunction(() => /分析完成/.test(document.getElementById('local-beat-status').textContent));
    await page.waitForFunction(() => !document.getElementById('local-beat-modal').classList.contains('show'));
    assert.equal((await chrome(page)).immersive, true);

    // Asked for by its button or its key, the sheet stays shut while the mode is on.
    await page.click('#fullscreen-diy-btn');
    await page.keyboard.press('KeyP');
    assert.equal(await shown(page, 'fx-panel'), false);

    // The song detail is a dialog: opening it from the bar's cover ends the mode properly.
    const bar = await page.$eval('#bottom-bar', (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
    await page.mouse.move(bar.x, bar.y, { steps: 3 });
    await page.waitForFunction(() => !document.getElementById('bottom-bar').classList.contains('soft-hidden'));
    await page.click('#control-cover');
    await page.waitForFunction(() => document.getElementById('track-detail-modal').classList.contains('show'));
    const after = await chrome(page);
    assert.equal(after.immersive, false);
    assert.equal(await page.evaluate(() => document.body.classList.contains('immersive-mode')), false);
    assert.equal(await page.evaluate(() => document.getElementById('immersive-btn').getAttribute('aria-pressed')), 'false');
  });
});

test('each track starts the stage\'s climax detector from rest', async () => {
  await withPage(server, { allowConsoleErrors: ALLOWED, beforeGoto: async (page) => { await stubKickAudio(page); await stubNoLyrics(page); } },
    async ({ page }) => {
      page.setDefaultTimeout(WAIT_MS);
      await enterPage(page);
      await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage')?.available !== false);
      await withPlayer(page, (p) => {
        p.queue.replace([{ id: 101, name: 'Kick One', artist: 'A' }, { id: 102, name: 'Kick Two', artist: 'B' }], 0);
        return p.playAt(0, {});
      });
      await audioPlaying(page);
      // The first song left a chorus behind.
      await page.evaluate(async () => {
        const { stageSystem } = await import('/assets/stage/stage-area.js');
        Object.assign(stageSystem().stage.features, { climaxBase: 0.7, climaxPeak: 0.95, climaxRaw: 0.8, climax: 0.9 });
      });
      await page.click('#next-btn');
      await page.waitForFunction(() => window.__quillbeatTest.snapshot('player').index === 1);
      const f = await page.evaluate(async () => {
        const { stageSystem } = await import('/assets/stage/stage-area.js');
        const { climaxBase, climaxPeak, climaxRaw, climax } = stageSystem().stage.features;
        return { climaxBase, climaxPeak, climaxRaw, climax };
      });
      // The base only creeps (0.6 % a frame towards the song's score): left alone it would stay near
      // 0.7 for seconds; started from rest it has barely left 0.
      assert.ok(f.climaxBase < 0.2, JSON.stringify(f));
    });
});

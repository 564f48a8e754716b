// DJ mode: a 60-minute episode is analysed by the server (full and intro requests, nothing
// posted to the cache); a dropped local WAV opens the beat-mode dialog, whose DJ analysis runs
// in the page, is kept in browser storage and the server's cache, and is reused next time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { BINARY_DIR, startServer, waitFor, enterPage } from './harness.mjs';
import { WAIT_MS, withPlayer } from './player-helpers.mjs';
import { withBeatsPage, beats, play, KICK_WAV } from './beats-helpers.mjs';

let server;
test.before(async () => { server = await startServer(); });
test.after(() => server?.stop());

test('a 60-minute episode gets its DJ map from the server route, with and without the intro', async () => {
  // The server runs the analyser found next to its own binary; without it the route fails and the
  // page would only wait out its time-out.
  const tool = path.join(path.dirname(fs.realpathSync(path.join(BINARY_DIR, 'quillbeat'))), 'quillbeat-analyze');
  assert.ok(fs.existsSync(tool), `${tool} is missing: build the quillbeat-analyze target`);
  const episodeUrl = server.fakes.audioUrl;
  await withBeatsPage(server, {
    beforeGoto: (page) => page.route('**/api/song/url?**', (route) => route.fulfill({ json: { url: episodeUrl } })),
  }, async ({ page }, seen) => {
    const episode = { type: 'podcast', source: 'podcast', id: 55, programId: 9001, name: 'Long Episode', duration: 3600000 };
    await play(page, [episode], 0);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('beats').dj.stored.includes('podcast:9001'), null, { timeout: WAIT_MS });
    const base = `/api/podcast/dj-beatmap?url=${encodeURIComponent(episodeUrl)}&duration=3600`;
    assert.deepEqual([...seen.dj].sort(), [base, `${base}&intro=180`]);
    const snap = await beats(page);
    assert.equal(snap.dj.active, true);
    assert.equal(snap.dj.activeKey, 'podcast:9001');
    assert.equal(snap.active, null, 'no ordinary map while DJ mode is on');
    assert.deepEqual(seen.analysis, []);
    assert.deepEqual(seen.posts, []);
    assert.deepEqual(snap.memoryKeys, []);
  });
});

test('a dropped WAV: dialog, DJ analysis in the page, stored locally and on the server, reused on the next drop', async () => {
  const wav = KICK_WAV.toString('base64');
  await withBeatsPage(server, {}, async ({ page, screenshot }, seen) => {
    await enterPage(page);
    const drop = () => withPlayer(page, (p, b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      return p.playDroppedFile(new File([bytes], 'club mix.wav', { type: 'audio/wav', lastModified: 1700000000000 }));
    }, wav);
    await drop();
    await page.waitForFunction(() => document.getElementById('local-beat-modal').classList.contains('show'), null, { timeout: WAIT_MS });
    const texts = await page.evaluate(() => ['local-beat-title', 'local-beat-sub', 'local-beat-start-btn', 'local-beat-desc']
      .map((id) => document.getElementById(id).textContent));
    assert.deepEqual(texts.slice(0, 3), ['club mix', '选择一种电影视角分析方式', '开始分析']);
    await page.click('#local-beat-tab-dj');
    assert.match(await page.textContent('#local-beat-desc'), /DJ、长混音/);
    await screenshot('beats-local-dialog');
    await page.click('#local-beat-start-btn');
    await page.waitForFunction(() => /^DJ 分析完成: \d+ 个主拍$/.test(document.getElementById('local-beat-status').textContent), null, { timeout: WAIT_MS });
    const localKey = `club mix.wav:${KICK_WAV.length}:1700000000000`;
    await waitFor(() => seen.posts.length >= 1, { what: 'the cache POST' });
    assert.deepEqual(seen.posts.map((p) => [p.key, p.mode]), [[`local:${localKey}:dj`, 'dj']]);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quillbeat-local-beatmaps-v1')));
    assert.deepEqual(Object.keys(stored), [localKey]);
    assert.ok(stored[localKey].dj.cameraBeats.length >= 20);
    const snap = await beats(page);
    assert.equal(snap.dj.active, true);
    assert.equal(snap.dj.map.tempoSource, 'podcast-dj-low-offline');
    await page.waitForFunction(() => !document.getElementById('local-beat-modal').classList.contains('show'));

    // The same file again: the stored DJ map is applied at once, no dialog and no analysis.
    await drop();
    await page.waitForFunction(() => /DJ 本地节奏缓存已载入/.test(document.body.textContent), null, { timeout: WAIT_MS });
    assert.equal(await page.evaluate(() => document.getElementById('local-beat-modal').classList.contains('show')), false);
    assert.equal(seen.posts.length, 1);
    assert.equal((await beats(page)).dj.active, true);
  });
});

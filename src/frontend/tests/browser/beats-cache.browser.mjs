// A played song's beat map: analysed in the page once it plays, posted once to the server's
// cache in the compact form, read back identically, and found there after a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, waitFor, withPage, enterPage } from './harness.mjs';
import { WAIT_MS } from './player-helpers.mjs';
import { withBeatsPage, beats, play, SONGS } from './beats-helpers.mjs';

const hasMap = (key) => `window.__quillbeatTest.snapshot('beats').active?.camera > 0
  && window.__quillbeatTest.snapshot('beats').memoryKeys.includes(${JSON.stringify(key)})`;

test('a played song is analysed once, posted once with 12-number beats, and a reload hits the cache', async (t) => {
  const server = await startServer({ fakes: false });
  t.after(() => server.stop());
  await withBeatsPage(server, {}, async ({ page }, seen) => {
    // One song: a slow machine must not reach the next one (its own analysis) during the checks.
    await play(page, SONGS.slice(0, 1), 0);
    await page.waitForFunction(hasMap('song:101'), null, { timeout: WAIT_MS });
    const snap = await beats(page);
    assert.equal(snap.active.tempoSource, 'music-tempo', 'the tracker ran in its worker');
    await page.waitForFunction(() => !window.__quillbeatBeatAnalysis().busy);
    assert.deepEqual(seen.analysis, ['http://music.example/101.mp3']);
    await waitFor(() => seen.posts.length >= 1, { what: 'the cache POST' });
    assert.equal(seen.posts.length, 1);
    const posted = seen.posts[0];
    assert.deepEqual([posted.key, posted.mode, posted.provider, posted.title, posted.artist], ['song:101', 'qv', 'netease', 'Kick One', 'A']);
    assert.ok(posted.map.cameraBeats.length >= 20 && posted.map.cameraBeats.every((b) => b.length === 12));
    assert.ok(posted.map.pulseBeats.every((b) => b.length === 12));
    // Sent is not stored: read the cache only once the server has answered the POST.
    await waitFor(() => seen.postsAnswered >= 1, { what: 'the cache POST answered' });
    const read = await (await fetch(`${server.url}/api/beatmap/cache?key=song%3A101&t=1`)).json();
    assert.equal(read.hit, true);
    assert.deepEqual(read.map, posted.map);
  });

  // A fresh page on the same server: the map comes from the cache, with no analysis fetch.
  await withBeatsPage(server, {}, async ({ page }, seen) => {
    await play(page, SONGS.slice(0, 1), 0);
    await page.waitForFunction(hasMap('song:101'), null, { timeout: WAIT_MS });
    assert.equal(seen.gets[0], 'song:101');
    assert.deepEqual(seen.analysis, []);
    assert.deepEqual(seen.posts, []);
  });
});

test('the stage cache trims keep the beat-map memory stores small, oldest first, sparing the maps in use', async (t) => {
  const server = await startServer({ fakes: false });
  t.after(() => server.stop());
  // A hidden page sleeps deeply: the stage trims its caches every 7 s down to the deep limits (12 and 4).
  await withPage(server, { hidden: true }, async ({ page }) => {
    page.setDefaultTimeout(WAIT_MS);
    await page.waitForFunction(() => window.__quillbeatTest?.snapshot('boot')?.steps.includes('persistence'));
    // The stage and its cache trims exist once the user has entered.
    await enterPage(page);
    if (!(await page.evaluate(() => window.__quillbeatTest.snapshot('stage').available))) {
      t.skip('no WebGL here: the stage is not built');
      return;
    }
    const trims = await page.evaluate(async () => {
      const { beatStores } = await import('/assets/beats/index.js');
      const { player } = await import('/assets/player/index.js');
      const queue = Array.from({ length: 30 }, (_, i) => ({ id: 1000 + i, name: `t${i}`, artist: 'x' }));
      player.queue.replace(queue, 20);
      for (let i = 0; i < 30; i += 1) beatStores.memory.set(`song:${1000 + i}`, { cameraBeats: [], pulseBeats: [] });
      for (let i = 0; i < 6; i += 1) beatStores.dj.set(`podcast:${i}`, { cameraBeats: [], pulseBeats: [] });
      return window.__quillbeatPerfSnapshot().runtime.trims;
    });
    await page.waitForFunction((n) => window.__quillbeatPerfSnapshot().runtime.trims > n, trims);
    const after = await page.evaluate(async () => {
      const { beatStores } = await import('/assets/beats/index.js');
      const { runtime } = window.__quillbeatPerfSnapshot();
      return { memory: [...beatStores.memory.keys()], dj: [...beatStores.dj.keys()], counts: runtime.cacheCounts, reason: runtime.trimReason };
    });
    const song = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `song:${from + i}`);
    // The 11 queue items around the current one (index 20) stay whatever their age; the newest fills the 12th place.
    assert.deepEqual(after.memory, [...song(1015, 1025), 'song:1029']);
    assert.deepEqual(after.dj, ['podcast:2', 'podcast:3', 'podcast:4', 'podcast:5']);
    // A hidden page trims deeply: on going to the background, then every 7 s of deep sleep.
    assert.match(after.reason, /^deep-(background|frame)$/);
    assert.equal(after.counts.beatMaps, 12);
    assert.equal(after.counts.djBeatMaps, 4);
  });
});

// When the page analyses: only a playing track, and a stale analysis (the next song started)
// is dropped without a map or a store.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, waitFor } from './harness.mjs';
import { WAIT_MS, withPlayer } from './player-helpers.mjs';
import { withBeatsPage, beats, play, SONGS } from './beats-helpers.mjs';

let server;
test.before(async () => { server = await startServer({ fakes: false }); });
test.after(() => server?.stop());

test('a stale analysis is dropped when the next song starts', async () => {
  await withBeatsPage(server, {}, async ({ page }, seen) => {
    await play(page, SONGS, 0);
    await page.waitForFunction(() => window.__quillbeatBeatAnalysis().active, null, { timeout: WAIT_MS });
    await withPlayer(page, (p) => p.playAt(1, {}));
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('beats').memoryKeys.includes('song:102'), null, { timeout: WAIT_MS });
    await waitFor(() => seen.posts.length >= 1, { what: 'the cache POST' });
    const snap = await beats(page);
    assert.deepEqual(snap.memoryKeys, ['song:102']);
    assert.deepEqual(seen.posts.map((p) => p.key), ['song:102']);
    assert.equal(snap.key, 'song:102');
  });
});

test('a track paused within its first 1.6 s is not analysed', async () => {
  await withBeatsPage(server, {}, async ({ page }, seen) => {
    await play(page, SONGS.slice(2), 0);
    await withPlayer(page, (p) => p.element.pause());
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('beats').schedule.decision === 'paused', null, { timeout: WAIT_MS });
    assert.deepEqual(seen.analysis, []);
    assert.equal((await beats(page)).active, null);
  });
});

// Queue prefetch per performance tier: "eco" none, "balanced" one item, "high" two, each
// analysed in the background and stored in the server's cache.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, waitFor } from './harness.mjs';
import { WAIT_MS, withPlayer } from './player-helpers.mjs';
import { withBeatsPage, beats, play, SONGS, seedVisual } from './beats-helpers.mjs';

// Each tier plays its own song ids, so one server's cache serves all three.
const queueFrom = (base) => [...SONGS.map((s, i) => ({ ...s, id: base + i + 1 })), { id: base + 4, type: 'podcast', name: 'Episode', programId: 9 }];
const compact = { v: 1, duration: 16, gridStep: 0.5, cameraBeats: [1, 1.5, 2, 2.5, 3].map((t) => [t]), pulseBeats: [] };

let server;
test.before(async () => { server = await startServer({ fakes: false }); });
test.after(() => server?.stop());

// The first song's map is already cached: its start prefetches right away.
async function seed(id) {
  const response = await fetch(`${server.url}/api/beatmap/cache`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ key: `song:${id}`, mode: 'qv', provider: 'netease', title: 'Kick', artist: 'A', map: compact }),
  });
  assert.equal((await response.json()).ok, true);
}

for (const [quality, base, count] of [['eco', 200, 0], ['balanced', 300, 1], ['high', 400, 2]]) {
  const want = [base + 2, base + 3].slice(0, count).map((id) => `song:${id}`);
  test(`prefetch with "${quality}" quality analyses ${count} queue item(s)`, async () => {
    await seed(base + 1);
    await withBeatsPage(server, { initScripts: [seedVisual({ performanceQuality: quality })] }, async ({ page }, seen) => {
      await play(page, queueFrom(base), 0);
      // The 16 s song must not end (and start the next) while the slower tiers wait.
      await withPlayer(page, (p) => { p.element.loop = true; });
      await page.waitForFunction(() => window.__quillbeatTest.snapshot('beats').active?.camera === 5, null, { timeout: WAIT_MS });
      const settled = `(() => { const s = window.__quillbeatTest.snapshot('beats').schedule.prefetch;
        return !s.running && /^limit|^no candidate/.test(s.decision); })()`;
      await page.waitForFunction(settled, null, { timeout: WAIT_MS });
      const snap = await beats(page);
      assert.equal(snap.perf.quality, quality);
      assert.deepEqual(snap.schedule.prefetch.done, want);
      assert.deepEqual(seen.analysis, want.map((k) => `http://music.example/${k.slice(5)}.mp3`));
      await waitFor(() => seen.posts.length >= want.length, { what: 'prefetch stores' });
      assert.deepEqual(seen.posts.map((p) => p.key), want);
    });
  });
}

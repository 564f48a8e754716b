// Opening the library panel: the tab it chooses, the playing row scrolled into view, the
// slide-in, the 1,400 ms protection, a kept tab, and queue redraws owed while it is closed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, waitFor } from './harness.mjs';
import { withLibraryPage, snapshot } from './library-helpers.mjs';

const SONGS = Array.from({ length: 40 }, (_, i) => ({ id: 1000 + i, name: `队列歌曲 ${i + 1}`, artist: '歌手', provider: 'netease' }));
const tab = (page) => page.evaluate(() => document.querySelector('.playlist-tab.active')?.id);
const rows = (page) => page.$$eval('#queue-list .queue-row', (els) => els.length);

// Opens (or closes) the panel; on opening, reports what the same task sees once the panel's
// observer ran: the slide-in animation and the protection.
const setOpen = (page, open) => page.evaluate(async (on) => {
  const el = document.getElementById('playlist-panel');
  if (!on) { el.classList.remove('show'); return null; }
  el.classList.add('show');
  await Promise.resolve();
  const { libraryPanelProtected, hideLibraryPanel } = await import('/assets/library/playlists.js');
  const slide = el.getAnimations().some((a) => /^-12px/.test(a.effect?.getKeyframes?.()[0]?.translate || ''));
  return { slide, protectedNow: libraryPanelProtected(), autoHidden: hideLibraryPanel({ auto: true }) };
}, open);

test('the panel opens on the right tab, scrolls to the playing row and draws owed redraws', async (t) => {
  const server = await startServer({ fakes: false });
  t.after(() => server.stop());
  await withLibraryPage(server, { viewport: { width: 1000, height: 700 } }, async (session) => {
    const { page } = session;
    // Empty queue on the queue tab: the playlists come forward. The opening is protected from
    // an automatic hide, and the shown panel slides in.
    const first = await setOpen(page, true);
    assert.deepEqual(first, { slide: true, protectedNow: true, autoHidden: false });
    await page.waitForFunction(() => document.getElementById('tab-pl').classList.contains('active'));
    await waitFor(() => page.evaluate(async () => !(await import('/assets/library/playlists.js')).libraryPanelProtected()), { what: 'protection ends' });
    assert.equal(await page.evaluate(async () => (await import('/assets/library/playlists.js')).hideLibraryPanel({ auto: true })), true);

    // A queue that changes while the panel is closed is not drawn yet.
    await page.evaluate(async (songs) => {
      const { player } = await import('/assets/player/index.js');
      player.queue.replace(songs, 30);
      player.queueChanged('test-queue');
    }, SONGS);
    assert.equal((await snapshot(page, 'library')).panel.owed, true);
    assert.equal(await rows(page), 0);

    // Opening with a current item: the queue tab, all rows, the playing row at 34 % of the pane.
    await setOpen(page, true);
    await page.waitForFunction(() => document.querySelectorAll('#queue-list .queue-row').length === 40);
    assert.equal(await tab(page), 'tab-queue');
    const place = await page.evaluate(() => {
      const pane = document.getElementById('queue-pane');
      const row = document.querySelector('#queue-list .queue-row.now');
      return { at: row.getBoundingClientRect().top - pane.getBoundingClientRect().top, height: pane.clientHeight, top: pane.scrollTop };
    });
    assert.ok(place.top > 0, 'the pane scrolled');
    assert.ok(Math.abs(place.at - place.height * 0.34) <= 2, JSON.stringify(place));
    assert.equal((await snapshot(page, 'library')).panel.owed, false);
    await session.screenshot('library-panel-open');

    // Closed again: a removal is owed, and a tab chosen meanwhile is kept by the next opening.
    await setOpen(page, false);
    await page.evaluate(async () => (await import('/assets/player/index.js')).player.removeFromQueue(0));
    await page.$eval('#tab-pl', (el) => el.click());
    assert.equal(await rows(page), 40);
    await setOpen(page, true);
    await page.waitForFunction(() => document.querySelectorAll('#queue-list .queue-row').length === 39);
    assert.equal(await tab(page), 'tab-pl');
  });
});

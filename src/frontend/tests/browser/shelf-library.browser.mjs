// The 3D shelf with a signed-in library: forty playlists build eleven cards at a time, the
// pane switch at the end of "mine" (and none when merged), a card's detail list from the
// NetEase route, Escape closing it, and immersive mode restoring the shelf's mode and pin.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { clickAt, loginNetease, restingCard, neteasePlaylists, shelf, waitShelf, withShelfPage } from './shelf-helpers.mjs';

const toastText = (page) => page.evaluate(() => document.getElementById('toast')?.textContent ?? '');

test('forty playlists: eleven cards around the centre, pane switch, merged line, detail list, Escape', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const { fakes } = server;
  await withShelfPage(server, {}, async (session) => {
    const { page } = session;
    await loginNetease(page, fakes, neteasePlaylists(40, 3));
    let s = await waitShelf(page, (x) => x.source === 'library' && x.itemCount === 40);
    assert.equal(s.pane, 'mine');
    assert.equal(s.cardCount, 6, 'centre 0 and five below it');
    assert.deepEqual(s.itemKeys.slice(0, 2), ['1001', '1002']);

    // "]" steps one card; thirty steps put card 30 in the centre with 25..35 built.
    for (let i = 0; i < 30; i += 1) await page.keyboard.press(']');
    // Cards are drawn in the frame after they are built.
    s = await waitShelf(page, (x) => x.centre === 30 && x.cards.every((c) => c.drawn > 0));
    assert.equal(s.cardCount, 11);
    assert.ok(s.ticks > 0, 'centre changes tick');
    assert.deepEqual(s.cards.map((c) => c.index), Array.from({ length: 11 }, (_, i) => 25 + i));
    assert.deepEqual(s.cards.map((c) => c.key), Array.from({ length: 11 }, (_, i) => String(1026 + i)));
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('shelf').centreSmoothed > 29.9);
    await session.screenshot('shelf-side-cards');

    // Past the last card of "mine": the fourth extra step moves to "fav".
    for (let i = 0; i < 9; i += 1) await page.keyboard.press('PageDown');
    s = await waitShelf(page, (x) => x.centre === 39);
    for (let i = 0; i < 3; i += 1) await page.keyboard.press(']');
    assert.equal((await shelf(page)).pane, 'mine', 'three extra steps are not enough');
    await page.keyboard.press(']');
    s = await waitShelf(page, (x) => x.pane === 'fav');
    assert.deepEqual(s.itemKeys, ['2001', '2002', '2003']);
    assert.equal(s.cards[0].tag, '收藏歌单');
    assert.equal(await toastText(page), '收藏歌单');

    // Merged: one line, mine first, and no switch at its end.
    await page.$eval('#t-shelfMergeCollections', (el) => el.click());
    s = await waitShelf(page, (x) => x.itemCount === 43);
    assert.equal(s.pane, 'mine');
    assert.deepEqual(s.itemKeys.slice(39, 41), ['1040', '2001']);
    for (let i = 0; i < 48; i += 1) await page.keyboard.press(']');
    s = await waitShelf(page, (x) => x.centre === 42);
    assert.equal(s.itemCount, 43, 'still the merged line');
    await page.keyboard.press('[');
    s = await waitShelf(page, (x) => x.centre === 41 && x.centreSmoothed > 40.9 && x.centreSmoothed < 41.1
      && x.cards.find((c) => c.index === 41)?.screen);

    // A click on the centre card (away from its play button) opens its detail list.
    await fakes.reply({ service: 'netease', path: '/weapi/v6/playlist/detail', body: { code: 200, playlist: {
      id: 2002, name: '收藏1', trackCount: 2, coverImgUrl: '',
      tracks: [
        { id: 11, name: '第一首', ar: [{ id: 1, name: '歌手甲' }], al: { id: 1, name: '专辑', picUrl: '' }, dt: 200000 },
        { id: 12, name: '第二首', ar: [{ id: 2, name: '歌手乙' }], al: { id: 1, name: '专辑', picUrl: '' }, dt: 200000 },
      ],
      trackIds: [{ id: 11 }, { id: 12 }],
    } } });
    await clickAt(page, await restingCard(page, 41));
    s = await waitShelf(page, (x) => x.detail?.status === 'ready');
    assert.deepEqual([s.contentOpen, s.pinned, s.detail.title, s.detail.playlistId], [true, true, '收藏1', '2002']);
    assert.deepEqual(s.detail.rows, [{ name: '第一首', artist: '歌手甲' }, { name: '第二首', artist: '歌手乙' }]);
    assert.ok(session.requests.some((r) => /\/api\/playlist\/tracks\?id=2002$/.test(r.url)));
    const state = await page.evaluate(async () => (await import('/assets/shelf/shelf-state.mjs')).shelfState());
    assert.deepEqual(state, { mode: 'side', pinned: true, contentOpen: true });
    assert.equal(await page.evaluate(() => document.getElementById('hint').classList.contains('shelf-hidden')), true);
    // The wheel steps the open list's rows, each change asking for the quieter row tick.
    const asks = s.tickAsks.asked;
    await page.mouse.wheel(0, 120);
    s = await waitShelf(page, (x) => x.detail?.centre === 1);
    assert.deepEqual([s.tickAsks.asked - asks, s.tickAsks.lastRows], [1, true]);
    await page.waitForTimeout(700); // let the list slide in for the picture
    await session.screenshot('shelf-detail-open');

    await page.keyboard.press('Escape');
    s = await waitShelf(page, (x) => !x.contentOpen);
    assert.equal(s.pinned, true, 'closing the list keeps the pinned column');
  });
});

test('immersive mode restores the shelf mode and pin it saved', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  await withShelfPage(server, {}, async (session) => {
    const { page } = session;
    await page.evaluate(async () => {
      const { player } = await import('/assets/player/index.js');
      player.queue.replace([{ id: 1, name: '一', artist: 'A' }, { id: 2, name: '二', artist: 'B' }], 0);
      player.queueChanged('test');
    });
    await waitShelf(page, (x) => x.itemCount === 2);
    // Right click toggles the pin.
    await page.mouse.click(300, 300, { button: 'right' });
    await waitShelf(page, (x) => x.pinned);
    await page.$eval('#immersive-btn', (el) => el.click());
    await page.waitForFunction(() => document.body.classList.contains('immersive-mode'));
    // While immersive the shelf changes: stage mode, not pinned.
    await page.evaluate(async () => {
      const { setShelfMode, setShelfPinned } = await import('/assets/shelf/shelf-area.js');
      setShelfPinned(false);
      setShelfMode('stage');
    });
    await waitShelf(page, (x) => x.mode === 'stage' && !x.pinned && x.extras);
    await page.$eval('#immersive-btn', (el) => el.click());
    const s = await waitShelf(page, (x) => x.mode === 'side' && x.pinned);
    assert.equal(s.extras, false, 'the stage row extras are gone');
    assert.equal(await page.evaluate(() => document.getElementById('search-area').classList.contains('stage-mode')), false);
  });
});

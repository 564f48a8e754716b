// The side shelf's hover timing on a paused clock (shown 260 ms after the pointer enters the
// right edge, gone after 650 ms of stillness or on leaving), the tick asked for on each centre
// change, a cover change rebuilding the cards (at most every 0.2 s, none lost), an unchanged
// login status rebuilding none, and the out-of-focus cards' blur.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { shelf, waitShelf, withShelfPage } from './shelf-helpers.mjs';

const lightOn = (page) => page.evaluate(() => document.body.classList.contains('idle-guide-on'));
const setQueue = (page, index = 1) => page.evaluate(async (at) => {
  const { player } = await import('/assets/player/index.js');
  player.queue.replace([{ id: 1, name: '一', artist: 'A' }, { id: 2, name: '二', artist: 'B' }, { id: 3, name: '三', artist: 'C' }], at);
  player.queueChanged('test');
  player.hook('rebuildShelf', 'test');
}, index);

test('side zone on a paused clock: shown 260 ms after entering, gone after 650 ms still or on leaving', async (t) => {
  const server = await startServer({ fakes: false });
  t.after(() => server.stop());
  // The page's own animation frames, driven by the test clock (not the harness's interval).
  const beforeGoto = (page) => page.clock.install();
  await withShelfPage(server, { beforeGoto, rafHz: 0 }, async (session) => {
    const { page } = session;
    await page.$eval('#shelf-presence-seg button[data-value="auto"]', (el) => el.click());
    await setQueue(page);
    let s = await waitShelf(page, (x) => x.itemCount === 3 && x.mode === 'side');
    assert.equal(s.presence, 0, 'hidden until the pointer comes near');
    // Far enough ahead that a loaded machine has not passed it by the time the call lands.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 10000));
    await page.clock.runFor(100);

    const zoneX = 960 - 40;
    await page.mouse.move(zoneX, 300);
    await page.clock.runFor(200);
    s = await shelf(page);
    assert.equal(s.hoverTarget, 0, 'armed, not yet shown at 200 ms');
    assert.ok(s.presence < 0.01 && s.cards.every((c) => !c.visible));
    await page.clock.runFor(100);
    assert.equal((await shelf(page)).hoverTarget, 1, 'shown past 260 ms');
    await page.clock.runFor(250);
    s = await shelf(page);
    assert.ok(s.presence > 0.3 && s.cards.some((c) => c.visible), `the cards come in (presence ${s.presence})`);
    assert.equal(await lightOn(page), true, 'the guide light follows the hovered zone');

    // Still for 650 ms since the last move: the target drops, and the cards fade away.
    await page.clock.runFor(150);
    assert.equal((await shelf(page)).hoverTarget, 0, 'a still pointer lets it go');
    await page.clock.runFor(1500);
    s = await shelf(page);
    assert.ok(s.presence < 0.01 && s.cards.every((c) => !c.visible), 'faded out');
    assert.equal(await lightOn(page), false);

    // A move inside the zone (entered long ago) shows it at once; leaving drops it at once.
    await page.mouse.move(zoneX - 10, 320);
    await page.clock.runFor(50);
    assert.equal((await shelf(page)).hoverTarget, 1);
    await page.mouse.move(300, 320);
    await page.clock.runFor(50);
    assert.equal((await shelf(page)).hoverTarget, 0);

    // Pinned, the panel shows by itself: hovering the zone lights nothing.
    await page.mouse.click(300, 320, { button: 'right' });
    await page.clock.runFor(50);
    assert.equal((await shelf(page)).pinned, true);
    await page.mouse.move(zoneX, 300);
    await page.clock.runFor(400);
    assert.equal((await shelf(page)).hoverTarget, 1);
    assert.equal(await lightOn(page), false, 'no light over a pinned panel');

    // The QQ status comes back every 45 s: unchanged it rebuilds no card; a login rebuilds them
    // once; still logged in without playlists, the status and the playlist refresh it brings
    // rebuild nothing.
    let rebuilds = (await shelf(page)).rebuilds;
    await page.evaluate(async () => {
      const { onSessionChange } = await import('/assets/accounts/session.js');
      const { player } = await import('/assets/player/index.js');
      const { addPlayerHook } = await import('/assets/player/hooks.js');
      window.__statusAnswers = 0;
      window.__playlistRefreshes = 0;
      onSessionChange((reason, detail) => { if (reason === 'status' && detail.service === 'qq') window.__statusAnswers += 1; });
      addPlayerHook(player, 'rebuildShelf', (reason) => { if (reason === 'refresh-user-playlists') window.__playlistRefreshes += 1; });
    });
    const statusAnswer = (n) => page.waitForFunction((k) => window.__statusAnswers >= k, n, { polling: 100 });
    await page.clock.fastForward(45000);
    await statusAnswer(1);
    assert.equal((await shelf(page)).rebuilds, rebuilds, 'an unchanged logged-out status');

    await page.route(/\/api\/qq\/login\/status/, (route) => route.fulfill({ json: { loggedIn: true, nickname: '扣扣', uin: '10001' } }));
    await page.route(/\/api\/qq\/user\/playlists/, (route) => route.fulfill({ json: { playlists: [] } }));
    await page.clock.fastForward(45000);
    await statusAnswer(2);
    await page.waitForFunction(() => window.__playlistRefreshes >= 1, null, { polling: 100 });
    assert.equal((await shelf(page)).rebuilds, rebuilds + 1, 'a login rebuilds once');
    rebuilds += 1;

    await page.clock.fastForward(45000);
    await statusAnswer(3);
    await page.waitForFunction(() => window.__playlistRefreshes >= 2, null, { polling: 100 });
    assert.equal((await shelf(page)).rebuilds, rebuilds, 'still logged in, still no playlists');
    await page.clock.resume();
  });
});

test('ticks on centre changes, a cover change rebuilds the cards, out-of-focus cards blur', async (t) => {
  const server = await startServer({ fakes: false });
  t.after(() => server.stop());
  await withShelfPage(server, { viewport: { width: 1280, height: 720 } }, async (session) => {
    const { page } = session;
    await setQueue(page, 0);
    let s = await waitShelf(page, (x) => x.itemCount === 3 && x.centre === 0);
    const asked = s.tickAsks.asked;

    // Each change of the centre card asks for one tick in its direction; a step past the end asks none.
    await page.keyboard.press(']');
    s = await waitShelf(page, (x) => x.centre === 1);
    assert.deepEqual([s.tickAsks.asked - asked, s.tickAsks.lastDir, s.tickAsks.lastRows], [1, 1, false]);
    await page.keyboard.press(']');
    await page.keyboard.press('[');
    s = await waitShelf(page, (x, n) => x.centre === 1 && x.tickAsks.asked === n + 3, asked);
    assert.equal(s.tickAsks.lastDir, -1);
    await page.keyboard.press('[');
    await page.keyboard.press('[');
    s = await waitShelf(page, (x) => x.centre === 0);
    assert.equal(s.tickAsks.asked, asked + 4, 'no tick without a change');

    // The playing track's cover changes (a custom cover applied by the stage): the shelf rebuilds.
    const before = s.rebuilds;
    await page.evaluate(async () => {
      const { player } = await import('/assets/player/index.js');
      const { stageSystem } = await import('/assets/stage/stage-area.js');
      const canvas = document.createElement('canvas');
      canvas.width = 8;
      canvas.height = 8;
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = '#e04060';
      ctx.fillRect(0, 0, 8, 8);
      player.queue.items[0].customCover = canvas.toDataURL('image/png');
      await stageSystem().refreshTrackCover('test');
    });
    s = await waitShelf(page, (x, n) => x.rebuilds > n, before);
    // A burst of changes: one rebuild at once, one more after 0.2 s of stage time for the rest
    // (the burst starts once the last cover rebuild is more than 0.2 s of stage time behind).
    // Counted are the cover's rebuilds; a slow machine may see others (the playlists arriving).
    const burst = (await waitShelf(page, (x) => x.time - x.coverAt > 0.25)).coverRebuilds;
    await page.evaluate(async () => {
      const { player } = await import('/assets/player/index.js');
      for (let i = 0; i < 4; i += 1) player.hook('coverChanged', '', null);
    });
    s = await waitShelf(page, (x, n) => x.coverRebuilds >= n + 1, burst);
    // Settled: the last cover rebuild is again more than 0.2 s of stage time behind.
    s = await waitShelf(page, (x, n) => x.coverRebuilds >= n + 2 || x.time - x.coverAt > 0.3, burst);
    assert.equal(s.coverRebuilds, burst + 2, 'the burst rebuilds twice: at once and once after the gap');

    // A card two steps out of focus, drawn without and with its blur: the blur softens the title's edges.
    const sharpness = await page.evaluate(async () => {
      const { paintCard, CARD_W, CARD_H } = await import('/assets/shelf/shelf-draw.mjs');
      const make = () => {
        const c = document.createElement('canvas');
        c.width = CARD_W;
        c.height = CARD_H;
        return c;
      };
      const edge = (blur, scratch) => {
        const canvas = make();
        const ctx = canvas.getContext('2d');
        paintCard(ctx, { item: { type: 'queue', title: '清晰度测试标题', sub: '歌手', tag: '#1' }, image: null,
          accent: [244, 210, 138], bgOpacity: 0.9, centre: false, selected: false, current: false, blur, bass: 0, time: 0,
          providerTag: '', scratch });
        const { data } = ctx.getImageData(0, 0, CARD_W, CARD_H);
        let max = 0;
        for (let y = 80; y < 120; y += 1) {
          for (let x = 380; x < 700; x += 1) {
            const i = (y * CARD_W + x) * 4;
            max = Math.max(max, Math.abs(data[i + 3] * data[i] - data[i + 7] * data[i + 4]) / 255);
          }
        }
        return max;
      };
      // Both darkened alike; only the second goes through the blur.
      return { sharp: edge(2, null), soft: edge(2, make()) };
    });
    assert.ok(sharpness.soft < 0.6 * sharpness.sharp, `blurred title edges ${JSON.stringify(sharpness)}`);
  });
});

// The 3D shelf without a library (the play queue, "正在播放" on the current track, stage
// mode through the settings' segment) and with a Kugou library (the "KG" card asks the Kugou
// route; a failing list says so; a right click on a row queues it next; the static camera stays).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { clickAt, restingCard, shelf, waitShelf, withShelfPage } from './shelf-helpers.mjs';
import { wavBytes } from './wav-fixture.mjs';

const queueNames = (page) => page.evaluate(async () => (await import('/assets/player/index.js')).player.queue.items.map((t) => t.name));

test('signed out: the queue with "正在播放", stage mode from the segment and back', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  await withShelfPage(server, {}, async (session) => {
    const { page } = session;
    let s = await waitShelf(page, (x) => x.mode === 'side');
    assert.equal(s.itemCount, 0);
    await page.evaluate(async () => {
      const { player } = await import('/assets/player/index.js');
      player.queue.replace([{ id: 1, name: '一', artist: 'A' }, { id: 2, name: '二', artist: '' }, { id: 3, name: '三', artist: 'C' }], 1);
      player.queueChanged('test');
      player.hook('rebuildShelf', 'test');
    });
    s = await waitShelf(page, (x) => x.itemCount === 3 && x.centre === 1);
    assert.equal(s.source, 'queue');
    assert.deepEqual(s.itemKeys, ['queue:0', 'queue:1', 'queue:2']);
    assert.deepEqual(s.cards.map((c) => c.tag), ['#1', '正在播放', '#3']);

    // A touch swipe upwards from a card brings the next one (one card per 54 px).
    const start = await restingCard(page, 1);
    await page.evaluate(({ x, y }) => {
      const canvas = document.querySelector('#canvas-container canvas');
      const fire = (target, type, dy) => target.dispatchEvent(new PointerEvent(type, { pointerId: 7, pointerType: 'touch',
        isPrimary: true, bubbles: true, clientX: x, clientY: y + dy }));
      fire(canvas, 'pointerdown', 0);
      for (let dy = -10; dy >= -60; dy -= 10) fire(canvas, 'pointermove', dy);
      fire(canvas, 'pointerup', -60);
      canvas.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: x, clientY: y - 60 }));
    }, start);
    s = await waitShelf(page, (x) => x.centre === 2);

    // On the skull preset the side cards turn to face the camera, keeping small tilts only.
    const square = (x) => x.cards.every((c) => c.facing < 13);
    assert.ok(!square(await shelf(page)), 'the usual column stands at an angle');
    await page.evaluate(async () => (await import('/assets/stage/stage-area.js')).stageSystem().stage.setPreset(6));
    s = await waitShelf(page, (x) => x.cards.every((c) => c.facing < 13));
    await page.evaluate(async () => (await import('/assets/stage/stage-area.js')).stageSystem().stage.setPreset(0));

    await page.$eval('#shelf-seg button[data-value="stage"]', (el) => el.click());
    s = await waitShelf(page, (x) => x.mode === 'stage' && x.extras && x.presence > 0.99
      && x.cards.every((c) => c.opacity > 0.2));
    assert.deepEqual(await page.evaluate(() => ['search-area', 'bottom-bar'].map((id) => document.getElementById(id).classList.contains('stage-mode'))),
      [true, true]);
    assert.equal(await page.evaluate(() => document.querySelector('#shelf-seg button.active')?.dataset.value), 'stage');
    const stored = await page.evaluate(() => Object.entries(localStorage).map(([, v]) => v).find((v) => /"shelf":"stage"/.test(v)));
    assert.ok(stored, 'the mode is saved with the visual settings');
    await session.screenshot('shelf-stage-mode');

    // The wheel over a card steps the row (and not the camera). Read is the distance the user
    // set, not the camera's current one, which may still be gliding to the shelf's framing.
    const userRadius = () => page.evaluate(async () => (await import('/assets/stage/stage-area.js')).stageSystem().stage.orbit.user.radius);
    const radius = await userRadius();
    const centre = await restingCard(page, 1);
    await page.mouse.move(centre.x, centre.y);
    await page.mouse.wheel(0, 120);
    s = await waitShelf(page, (x) => x.centre === 2);
    assert.equal(await userRadius(), radius, 'the orbit camera kept its distance');

    await page.$eval('#shelf-seg button[data-value="off"]', (el) => el.click());
    s = await waitShelf(page, (x) => x.mode === 'off');
    assert.deepEqual([s.cardCount, s.extras], [0, false], 'off leaves no objects');
  });
});

const KUGOU_TRACKS = [
  { hash: 'H1', name: '酷狗一', artist: '歌手一', album: '专辑', provider: 'kugou' },
  { hash: 'H2', name: '酷狗二', artist: '歌手二', album: '专辑', provider: 'kugou' },
];

test('Kugou: the "KG" card asks the Kugou route, a failing list says so, a right click queues a row next', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const asked = [];
  const beforeGoto = async (page) => {
    page.on('request', (r) => { if (/\/api\/(kugou\/)?playlist\/tracks/.test(r.url())) asked.push(new URL(r.url()).pathname + new URL(r.url()).search); });
    await page.route(/\/api\/kugou\/login\/status\?/, (route) => route.fulfill({ json: { loggedIn: true, userId: 'k1', nickname: '酷狗用户', vipType: 0 } }));
    await page.route(/\/api\/kugou\/user\/playlists/, (route) => route.fulfill({ json: { playlists: [
      { id: 'p1', name: '我的酷狗歌单', trackCount: 2, playCount: 123456789, creator: '酷狗用户' },
      { id: 'p2', name: '坏掉的歌单', trackCount: 5, creator: '酷狗用户' },
    ] } }));
    await page.route(/\/api\/kugou\/playlist\/tracks\?id=p1/, (route) => route.fulfill({ json: { tracks: KUGOU_TRACKS } }));
    await page.route(/\/api\/kugou\/playlist\/tracks\?id=p2/, (route) => route.fulfill({ status: 502, json: { error: 'upstream', tracks: [] } }));
    await page.route(/\/api\/kugou\/song\/like\/check/, (route) => route.fulfill({ json: { liked: {} } }));
  };
  await withShelfPage(server, { beforeGoto }, async (session) => {
    const { page } = session;
    let s = await waitShelf(page, (x) => x.itemCount === 2 && x.cards.length === 2 && x.cards[0].screen);
    assert.deepEqual(s.itemKeys, ['kugou:p1', 'kugou:p2']);
    assert.deepEqual(s.cards.map((c) => c.providerTag), ['KG', 'KG']);
    // The static shelf camera: opening a list leaves the camera alone.
    await page.$eval('#shelf-camera-seg button[data-value="static"]', (el) => el.click());

    await clickAt(page, await restingCard(page, 0));
    s = await waitShelf(page, (x) => x.detail?.status === 'ready');
    assert.deepEqual(asked, ['/api/kugou/playlist/tracks?id=p1'], 'asked of Kugou, never of NetEase');
    assert.deepEqual(s.detail.rows.map((r) => r.name), ['酷狗一', '酷狗二']);
    const stage = await page.evaluate(() => window.__quillbeatTest.snapshot('stage'));
    assert.equal(stage.camera.focus, '');

    // A right click on the second row queues it as next (after the playing entry).
    await page.evaluate(async () => {
      const { player } = await import('/assets/player/index.js');
      player.queue.replace([{ id: 9, name: '当前', artist: 'X' }, { id: 10, name: '之后', artist: 'Y' }], 0);
      player.queueChanged('test');
    });
    const second = await restingCard(page, 1, { row: true });
    await page.mouse.click(second.x, second.y, { button: 'right' });
    await page.waitForFunction(async () => (await import('/assets/player/index.js')).player.queue.items.length === 3);
    assert.deepEqual(await queueNames(page), ['当前', '酷狗二', '之后']);
    assert.equal((await waitShelf(page, (x) => x.contentOpen)).detail.title, '我的酷狗歌单', 'the list stays open');

    // Escape, then the failing list: its row and a toast say so, and the shelf stays usable.
    await page.keyboard.press('Escape');
    await waitShelf(page, (x) => !x.contentOpen);
    await page.keyboard.press(']');
    s = await waitShelf(page, (x) => x.centre === 1 && Math.abs(x.centreSmoothed - 1) < 0.02
      && x.cards.find((c) => c.index === 1)?.screen);
    await clickAt(page, await restingCard(page, 1));
    s = await waitShelf(page, (x) => x.detail?.status === 'error');
    assert.equal(await page.evaluate(() => document.getElementById('toast')?.textContent), '歌单加载失败');
    await page.keyboard.press('Escape');
    await page.keyboard.press('[');
    await waitShelf(page, (x) => !x.contentOpen && x.centre === 0);
  });
});

test('covers of every service reach the stage, the background and the shelf through the cover route', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  // The fake image host sends no CORS headers, like QQ Music's and Kugou's.
  const cover = server.fakes.coverUrl;
  const songs = [
    { provider: 'qq', mid: 'qm1', name: 'QQ 歌', artist: 'A', cover: `${cover}?s=qq` },
    { provider: 'kugou', hash: 'KH1', name: '酷狗歌', artist: 'B', cover: `${cover}?s=kg` },
    { id: 3, name: '网易歌', artist: 'C', cover: `${cover}?s=ne` },
  ];
  const stubs = async (page) => {
    await page.route(/\/api\/(qq\/song\/url|kugou\/song\/url|song\/url)\?/, (route) => route.fulfill({ json: { url: 'http://music.example/a.mp3', level: 'exhigh' } }));
    await page.route(/\/api\/(lyric|qq\/lyric|kugou\/lyric)\?/, (route) => route.fulfill({ json: { lyric: '', yrc: '' } }));
    await page.route('**/api/audio?**', (route) => route.fulfill({ body: wavBytes(20), contentType: 'audio/wav' }));
  };
  await withShelfPage(server, { beforeGoto: stubs }, async (session) => {
    const { page } = session;
    await page.evaluate(async (list) => {
      const { player } = await import('/assets/player/index.js');
      player.queue.replace(list, 0);
      await player.playAt(0, {});
    }, songs);
    await page.waitForFunction(() => {
      const s = window.__quillbeatTest.snapshot('stage');
      return s.uniforms.uHasCover === 1 && s.cover.source?.src.includes('s=qq');
    });
    const bg = await page.$eval('#album-bg', (el) => ({ visible: el.classList.contains('visible'), image: el.style.backgroundImage }));
    assert.ok(bg.visible);
    assert.match(bg.image, /\/api\/cover\?url=http%3A%2F%2F127\.0\.0\.1/);
    const s = await waitShelf(page, (x) => x.itemCount === 3 && x.cards.length === 3 && x.cards.every((c) => c.cover.state !== 'loading'));
    for (const card of s.cards) {
      assert.equal(card.cover.state, 'ready', `${card.title}: ${card.cover.address}`);
      assert.match(card.cover.address, /^\/api\/cover\?url=/);
    }
    assert.ok((await server.fakes.calls()).media.filter((p) => p.startsWith('/cover.png')).length >= 3, 'the server fetched the covers');
    await session.screenshot('shelf-service-covers');
  });
});

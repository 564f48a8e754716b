// Cover imaging and background layers in chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, waitFor, coverPng, pngBytes } from './stage-harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const PNG = coverPng();

// Serves /api/cover from a table of upstream addresses; records every request it sees.
function coverProxy(table, seen) {
  return {
    match: (u) => u.pathname === '/api/cover',
    handle: async (route, u) => {
      const upstream = u.searchParams.get('url');
      seen.push(upstream);
      const entry = Object.entries(table).find(([prefix]) => upstream.startsWith(prefix));
      if (!entry) return route.fulfill({ status: 502, body: '{"error":"UPSTREAM"}' });
      const [, { body, delay = 0 }] = entry;
      if (delay) await new Promise((r) => setTimeout(r, delay));
      return route.fulfill({ status: 200, body, headers: { 'content-type': 'image/png' } });
    },
  };
}

async function stagePage(routes, query = 'coverResolution=1', viewport = { width: 480, height: 320 }) {
  const h = await openPage(browser, `tests/fixtures/stage-page.html?${query}`, { viewport, routes });
  await waitFor(h.page, () => window.stageReady === true);
  return h;
}

test('a service cover loads through "/api/cover", sized 400, and feeds the field, analysis and palette', async () => {
  const seen = [];
  const { page, context, foreign } = await stagePage([coverProxy({ 'https://p1.music.126.net/': { body: PNG } }, seen)]);
  try {
    const ok = await page.evaluate(() => {
      window.fakePlayer.track = { id: 9, name: 'a', artist: 'b', cover: 'https://p1.music.126.net/x.jpg?param=60y60' };
      return window.system.loadTrackCover(window.fakePlayer.track, { trackToken: 1 });
    });
    assert.equal(ok, true);
    assert.deepEqual([...new Set(seen)], ['https://p1.music.126.net/x.jpg?param=400y400']);
    await waitFor(page, () => window.__quillbeatTest.snapshot('stage').uniforms.uHasDepth > 0.5);
    const snap = await page.evaluate(() => window.__quillbeatTest.snapshot('stage'));
    assert.equal(snap.uniforms.uHasCover, 1);
    assert.equal(snap.cover.cacheSize, 1);
    assert.notEqual(snap.cover.palette.primary, '#d8f1ff', 'a coloured cover gives its own palette');
    const bg = await page.evaluate(() => ({ cls: document.getElementById('album-bg').className, img: document.getElementById('album-bg').style.backgroundImage }));
    assert.match(bg.cls, /visible/);
    assert.match(bg.img, /\/api\/cover\?url=/);
    assert.deepEqual(foreign, [], 'nothing is fetched from the service host directly');
  } finally { await context.close(); }
});

test('proxy and direct failure clear the cover; a cover that would taint the canvas never reaches WebGL', async () => {
  const seen = [];
  const { page, context, foreign } = await stagePage([coverProxy({}, seen)]);
  try {
    const ok = await page.evaluate(() => window.system.loadTrackCover({ id: 1, cover: 'https://img.example/none.jpg' }, { trackToken: 1 }));
    assert.equal(ok, false);
    const snap = await page.evaluate(() => window.__quillbeatTest.snapshot('stage'));
    assert.equal(snap.uniforms.uHasCover, 0);
    assert.equal(snap.cover.source, null);
    assert.equal(foreign.length, 1, 'the direct retry is tried once (and refused by the test net)');
    assert.equal(await page.evaluate(() => document.getElementById('album-bg').classList.contains('visible')), false);
    // Addresses other than http(s), data:image and blob: are refused without a request.
    assert.equal(await page.evaluate(() => window.system.loadTrackCover({ id: 2, cover: 'javascript:alert(1)' }, {})), false);
    assert.deepEqual([...new Set(seen)], ['https://img.example/none.jpg?param=400y400']);
  } finally { await context.close(); }
});

test('switching tracks quickly: only the last track\'s cover is applied', async () => {
  const seen = [];
  const slow = pngBytes(32, 32, () => [255, 0, 0]);
  const fast = pngBytes(32, 32, () => [0, 0, 255]);
  const { page, context } = await stagePage([coverProxy({ 'https://img.example/slow': { body: slow, delay: 600 },
    'https://img.example/fast': { body: fast } }, seen)]);
  try {
    const result = await page.evaluate(async () => {
      window.fakePlayer.token = 1;
      const first = window.system.loadTrackCover({ id: 1, cover: 'https://img.example/slow.png' }, { trackToken: 1 });
      window.fakePlayer.token = 2;
      const second = window.system.loadTrackCover({ id: 2, cover: 'https://img.example/fast.png' }, { trackToken: 2 });
      return [await first, await second];
    });
    assert.deepEqual(result, [false, true]);
    const snap = await page.evaluate(() => window.__quillbeatTest.snapshot('stage'));
    assert.equal(snap.cover.source.key, 'id:2');
  } finally { await context.close(); }
});

test('custom cover: a 300×200 image opens the crop dialog, a 300×301 image does not; both are saved per track', async () => {
  const { page, context } = await stagePage([], 'coverResolution=1', { width: 800, height: 700 });
  try {
    const file = (w, h) => ({ name: `c${w}x${h}.png`, mimeType: 'image/png', buffer: pngBytes(w, h, (x) => [x % 256, 90, 200]) });
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.type = 'file';
      input.id = 'cover-file';
      input.addEventListener('change', () => { window.coverDone = window.system.cover.setCustomCoverFromFile(input.files[0]); });
      document.body.appendChild(input);
      window.fakePlayer.track = { id: 5, name: 'n', artist: 'a' };
      window.fakePlayer.queue = [window.fakePlayer.track, { id: 5, name: 'n', artist: 'a' }];
    });
    await page.setInputFiles('#cover-file', file(300, 301));
    await page.evaluate(() => window.coverDone);
    assert.equal(await page.evaluate(() => document.getElementById('cover-crop-modal')?.classList.contains('open') ?? false), false);
    let stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quillbeat-custom-covers') || '{}'));
    assert.match(stored['id:5'] || '', /^data:image\/(webp|jpeg)/);
    assert.ok(await page.evaluate(() => window.toasts.includes('封面已保存')));
    assert.ok(await page.evaluate(() => window.fakePlayer.queue.every((t) => t.customCover)), 'queue entries with the same key follow');

    await page.evaluate(() => { window.fakePlayer.track = { id: 6, name: 'm', artist: 'a' }; });
    await page.setInputFiles('#cover-file', file(300, 200));
    await waitFor(page, () => document.getElementById('cover-crop-modal')?.classList.contains('open'));
    await page.click('#cover-crop-modal [data-role=apply]');
    await page.evaluate(() => window.coverDone);
    stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quillbeat-custom-covers') || '{}'));
    assert.ok(stored['id:6']);
    await page.evaluate(() => window.system.cover.clearCustomCover());
    stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quillbeat-custom-covers') || '{}'));
    assert.equal(stored['id:6'], undefined);
    assert.ok(await page.evaluate(() => window.toasts.includes('已恢复默认封面')));
  } finally { await context.close(); }
});

test('a global background video plays over a track image; clearing it shows the track image again', async () => {
  const { page, context } = await stagePage([]);
  try {
    await page.evaluate(() => { window.fakePlayer.track = { id: 11, name: 'bg', artist: 'x' }; });
    const img = `data:image/png;base64,${pngBytes(8, 8, () => [10, 200, 30]).toString('base64')}`;
    await page.evaluate((src) => window.system.background.setTrackBackgroundImage(src), img);
    let state = await page.evaluate(() => ({ cls: [...document.body.classList], image: document.getElementById('custom-bg').style.getPropertyValue('--custom-bg-image') }));
    assert.ok(state.cls.includes('custom-background-override'));
    assert.match(state.image, /^url\("data:image\/png;base64,/);

    await page.setInputFiles('#custom-bg-video', []).catch(() => {});
    await page.evaluate(async () => {
      const blob = new Blob([new Uint8Array(64)], { type: 'video/mp4' });
      const file = new File([blob], 'loop.mp4', { type: 'video/mp4' });
      await window.system.background.takeBackgroundFile(file, true);
    });
    await waitFor(page, () => (document.getElementById('custom-bg-video').getAttribute('src') || '').startsWith('blob:'));
    state = await page.evaluate(() => ({ cls: [...document.body.classList],
      image: document.getElementById('custom-bg').style.getPropertyValue('--custom-bg-image'),
      videoOpacity: document.getElementById('custom-bg').style.getPropertyValue('--custom-bg-video-opacity'),
      key: document.getElementById('custom-bg-video').dataset.mediaKey,
      global: JSON.parse(localStorage.getItem('quillbeat-global-background-media-v1')) }));
    assert.ok(state.cls.includes('custom-background-video'));
    assert.equal(state.image, 'none');
    assert.equal(state.videoOpacity, '1.000');
    assert.match(state.key, /^id:bg-video-\d+-[0-9a-f]+$/);
    assert.equal(state.global.type, 'video');

    await page.evaluate(() => window.system.background.clearGlobalBackgroundMedia());
    state = await page.evaluate(() => ({ cls: [...document.body.classList],
      image: document.getElementById('custom-bg').style.getPropertyValue('--custom-bg-image'),
      src: document.getElementById('custom-bg-video').getAttribute('src') }));
    assert.ok(!state.cls.includes('custom-background-video'));
    assert.match(state.image, /^url\("data:image\/png/);
    assert.equal(state.src, null, 'the video element lets go of its source');
  } finally { await context.close(); }
});

test('a large video that cannot be stored is refused with the size message; a small one becomes a data address', async () => {
  const { page, context } = await stagePage([], 'novideostore=1');
  try {
    await page.evaluate(() => { window.fakePlayer.track = { id: 12, name: 'v', artist: 'x' }; });
    const result = await page.evaluate(async () => {
      const big = new File([new Uint8Array(20 * 1024 * 1024)], 'big.mp4', { type: 'video/mp4' });
      await window.system.background.takeBackgroundFile(big, false);
      const small = new File([new Uint8Array(1024)], 'small.webm', { type: 'video/webm' });
      await window.system.background.takeBackgroundFile(small, false);
      return { toasts: window.toasts, track: window.__quillbeatTest.snapshot('stage').background.track };
    });
    assert.ok(result.toasts.includes('视频较大，当前环境无法保存，请换小一点的视频'));
    assert.equal(result.track.type, 'video');
    assert.match(result.track.src, /^data:video\/webm;base64,/);
  } finally { await context.close(); }
});

// The page on a desktop, reached only the way a person reaches it: clicks, keys, the file
// chooser and drag-and-drop. Your own files (upload, drop, cover, beat dialog, a file the
// browser cannot play) and the DIY player mode with the quality pop-over and the sound section
// at three window sizes. The library panel and the desktop window's native side:
// desktop-library.browser.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, withPage, enterPage } from './harness.mjs';
import { KICK_WAV } from './beats-helpers.mjs';
import { coverPng } from './stage-harness.mjs';
import { recordToasts } from './library-helpers.mjs';

const WAIT_MS = 120000;
const NO_WEBGL = { webgl: false, allowConsoleErrors: [/Error creating WebGL context/] };

let server;
before(async () => { server = await startServer(); });
after(() => server?.stop());

const toasts = (page) => page.evaluate(() => window.__toasts.slice());
const waitToast = (page, text) => page.waitForFunction((t) => window.__toasts.includes(t), text, { timeout: WAIT_MS });
const visible = (page, selector) => page.evaluate((s) => {
  const el = document.querySelector(s);
  if (!el) return false;
  const style = getComputedStyle(el);
  const r = el.getBoundingClientRect();
  return style.display !== 'none' && style.visibility !== 'hidden' && Number(style.opacity) > 0.01 && r.width > 0 && r.height > 0;
}, selector);
// Shown and done fading in (a pop-over eases in; its final place is what counts).
const settled = (page, selector) => page.waitForFunction((s) => {
  const el = document.querySelector(s);
  return el && getComputedStyle(el).visibility === 'visible' && Number(getComputedStyle(el).opacity) === 1
    && !el.getAnimations().length;
}, selector);
const rect = (page, selector) => page.evaluate((s) => {
  const r = document.querySelector(s).getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
}, selector);
// Points of a pop-over (its corners, a little inside, and its middle) where something else is on top.
const uncovered = (page, selector) => page.evaluate((s) => {
  const el = document.querySelector(s);
  const r = el.getBoundingClientRect();
  const points = [[r.left + 6, r.top + 6], [r.right - 6, r.top + 6], [r.left + 6, r.bottom - 6], [r.right - 6, r.bottom - 6],
    [r.left + r.width / 2, r.top + r.height / 2]];
  return points.filter(([x, y]) => !el.contains(document.elementFromPoint(x, y)))
    .map(([x, y]) => { const top = document.elementFromPoint(x, y); return `${Math.round(x)},${Math.round(y)}: ${top?.id || top?.className}`; });
}, selector);
const overlaps = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
const closed = (page, id) => page.waitForFunction((i) => !document.getElementById(i).classList.contains('show'), id);
// The server keeps a copy of the page's settings across page loads: each test starts from a
// known player mode and library pin (once per tab, so a reload keeps what the test changed).
const seedSettings = (values) => `(() => {
  if (sessionStorage.getItem('qb-seeded')) return;
  sessionStorage.setItem('qb-seeded', '1');
  const values = ${JSON.stringify(values)};
  for (const [k, v] of Object.entries(values)) localStorage.setItem(k, v);
})();`;
const SIMPLE_UNPINNED = seedSettings({ 'quillbeat-diy-player-mode-v1': '0', 'quillbeat-playlist-panel-pinned-v1': '0' });
const audioState = (page) => page.evaluate(() => {
  const el = document.querySelector('#quillbeat-audio');
  return el ? { src: el.getAttribute('src') || '', paused: el.paused, time: el.currentTime } : null;
});
const audioAdvances = (page) => page.waitForFunction(() => {
  const el = document.querySelector('#quillbeat-audio');
  return el && !el.paused && el.currentTime > 0.2;
}, null, { timeout: WAIT_MS });

async function chooseFiles(page, buttonText, files) {
  const [chooser] = await Promise.all([
    page.waitForEvent('filechooser'),
    page.click(`#upload-actions button:has-text("${buttonText}")`),
  ]);
  await chooser.setFiles(files);
}

// A synthetic drag of files over `target`: enter and hover first (the overlay's moment), then
// the drop (or leaving again). Answers whether the overlay showed while hovering.
async function dragFiles(page, files, { target = '#canvas-container', drop = true, onHover } = {}) {
  const dataTransfer = await page.evaluateHandle((list) => {
    const dt = new DataTransfer();
    for (const f of list) {
      const bytes = Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0));
      dt.items.add(new File([bytes], f.name, { type: f.type, lastModified: 1700000000000 }));
    }
    return dt;
  }, files.map((f) => ({ name: f.name, type: f.type, base64: Buffer.from(f.bytes).toString('base64') })));
  await page.dispatchEvent(target, 'dragenter', { dataTransfer });
  await page.dispatchEvent(target, 'dragover', { dataTransfer });
  const overlay = await visible(page, '#drop-overlay');
  await onHover?.();
  if (drop) await page.dispatchEvent(target, 'drop', { dataTransfer });
  else await page.dispatchEvent(target, 'dragleave', { dataTransfer });
  return overlay;
}

test('your own files: 上传音乐 and a drop play them, an image becomes the cover, the beat dialog opens, a broken file is refused', async () => {
  await withPage(server, { ...NO_WEBGL, viewport: { width: 1280, height: 720 }, initScripts: [SIMPLE_UNPINNED, recordToasts] }, async (session) => {
    const { page } = session;
    page.setDefaultTimeout(WAIT_MS);
    const cacheLookups = [];
    page.on('request', (r) => {
      const url = new URL(r.url());
      if (url.pathname === '/api/beatmap/cache' && r.method() === 'GET') cacheLookups.push(url.searchParams.get('key') || '');
    });
    await enterPage(page);
    assert.equal(await visible(page, '#empty-home .home-hero-title'), true, 'the empty stage shows its title');

    // The uploads are a DIY feature: the mode's own button brings them.
    assert.equal(await visible(page, '#upload-actions'), false);
    await page.click('#player-mode-btn');
    await waitToast(page, 'DIY 玩家模式已开启');
    assert.equal(await visible(page, '#upload-actions'), true);

    await chooseFiles(page, '上传音乐', { name: 'Kick Loop.wav', mimeType: 'audio/wav', buffer: KICK_WAV });
    await audioAdvances(page);
    assert.match((await audioState(page)).src, /^blob:/);
    assert.deepEqual(await page.evaluate(() => ['control-title', 'control-artist', 'control-source'].map((id) => document.getElementById(id).textContent)),
      ['Kick Loop', '本地文件', '本地']);
    await page.waitForFunction(() => getComputedStyle(document.getElementById('empty-home')).visibility === 'hidden');

    // The beat dialog for a file with no stored map; the song analysis runs to the end.
    await page.waitForSelector('#local-beat-modal.show');
    assert.deepEqual(await page.evaluate(() => ['local-beat-title', 'local-beat-sub', 'local-beat-start-btn'].map((id) => document.getElementById(id).textContent)),
      ['Kick Loop', '选择一种电影视角分析方式', '开始分析']);
    await session.screenshot('desktop-local-beat-dialog');
    await page.click('#local-beat-start-btn');
    await page.waitForFunction(() => /^QV 分析完成: \d+ 个主拍$/.test(document.getElementById('local-beat-status').textContent), null, { timeout: WAIT_MS });
    await closed(page, 'local-beat-modal');
    const stored = await page.evaluate(() => Object.keys(JSON.parse(localStorage.getItem('quillbeat-local-beatmaps-v1') || '{}')));
    assert.equal(stored.length, 1);
    assert.ok(stored[0].startsWith(`Kick Loop.wav:${KICK_WAV.length}:`), stored[0]);

    // A drop of a song with its cover: the overlay shows while dragging, then the song plays
    // with the image as its cover.
    const shown = await dragFiles(page, [
      { name: 'cover.png', type: 'image/png', bytes: coverPng(64, 64) },
      { name: 'Second Take.wav', type: 'audio/wav', bytes: KICK_WAV },
    ], { onHover: () => session.screenshot('desktop-drop-overlay') });
    assert.equal(shown, true, 'the drop overlay shows while files are dragged over the page');
    assert.equal(await visible(page, '#drop-overlay'), false);
    await page.waitForFunction(() => document.getElementById('control-title').textContent === 'Second Take');
    await audioAdvances(page);
    await page.waitForFunction(() => /data:image\/jpeg/.test(document.getElementById('control-cover').style.backgroundImage));
    await page.waitForSelector('#local-beat-modal.show');
    await page.click('#local-beat-later-btn');
    await closed(page, 'local-beat-modal');

    // 背景图片 gives the playing song its own background image.
    await chooseFiles(page, '背景图片', { name: 'wall.png', mimeType: 'image/png', buffer: coverPng(64, 64) });
    await waitToast(page, '已为当前歌曲应用背景粒子图');

    // A drag that leaves again drops nothing and takes the overlay with it.
    assert.equal(await dragFiles(page, [{ name: 'x.wav', type: 'audio/wav', bytes: KICK_WAV }], { drop: false }), true);
    assert.equal(await visible(page, '#drop-overlay'), false);

    // A file the browser cannot decode: the failure text, and no beat dialog for it.
    const before = (await toasts(page)).length;
    await dragFiles(page, [{ name: 'broken.mp3', type: 'audio/mpeg', bytes: Buffer.from('not audio at all, only words'.repeat(40)) }]);
    await page.waitForFunction((n) => window.__toasts.length > n && window.__toasts.slice(n).includes('当前音频格式或地址不可用'), before);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 1500)));
    assert.equal(await visible(page, '#local-beat-modal'), false);
    assert.deepEqual(cacheLookups.filter((key) => key.includes('broken')), []);

    // Something that is neither song nor image says so.
    await dragFiles(page, [{ name: 'notes.txt', type: 'text/plain', bytes: Buffer.from('hello') }]);
    await waitToast(page, '不支持的文件，请选择音频或封面图片');

    // A dropped file's address dies with the page: it is never kept as the playback to restore.
    assert.doesNotMatch(await page.evaluate(() => localStorage.getItem('quillbeat-last-playback-v1') || ''), /Kick Loop|Second Take|broken/);
  });
});

test('DIY mode on the desktop: its key, the quality pop-over and the sound section fit at 800×600, 1280×720 and 1920×1080', async () => {
  // The words typed into the search field go to services nobody scripted here (502).
  await withPage(server, { viewport: { width: 1280, height: 720 }, initScripts: [SIMPLE_UNPINNED, recordToasts], allowConsoleErrors: [/status of 502/] }, async (session) => {
    const { page } = session;
    page.setDefaultTimeout(WAIT_MS);
    await enterPage(page);
    for (const selector of ['#quality-control', '#volume-control', '#search-mode-tabs', '#upload-actions', '#fx-fab']) {
      assert.equal(await visible(page, selector), false, `${selector} waits for DIY mode`);
    }
    await page.keyboard.press('d');
    await waitToast(page, 'DIY 玩家模式已开启');
    assert.equal(await page.getAttribute('#player-mode-btn', 'aria-pressed'), 'true');
    assert.equal(await page.evaluate(() => localStorage.getItem('quillbeat-diy-player-mode-v1')), '1');
    for (const selector of ['#quality-control', '#volume-control', '#search-mode-tabs', '#upload-actions', '#fx-fab']) {
      assert.equal(await visible(page, selector), true, `${selector} shows in DIY mode`);
    }

    for (const [width, height] of [[1280, 720], [1920, 1080], [800, 600]]) {
      await page.setViewportSize({ width, height });
      await page.waitForFunction(([w]) => window.innerWidth === w, [width]);
      const size = `${width}x${height}`;
      const bar = await rect(page, '#controls');
      assert.ok(bar.left >= 0 && bar.right <= width && bar.bottom <= height, `the bar fits the window at ${size}`);
      // Every button of the bar is inside it and none covers another.
      const parts = await page.$$eval('#controls > *', (els) => els.filter((el) => {
        const s = getComputedStyle(el);
        return s.display !== 'none' && s.visibility !== 'hidden' && el.getBoundingClientRect().width > 0;
      }).map((el) => { const r = el.getBoundingClientRect(); return { id: el.id || el.className, left: r.left, top: r.top, right: r.right, bottom: r.bottom }; }));
      for (const p of parts) assert.ok(p.left >= bar.left - 0.5 && p.right <= bar.right + 0.5, `${p.id} inside the bar at ${size}`);
      for (let i = 0; i < parts.length; i += 1) {
        for (let j = i + 1; j < parts.length; j += 1) assert.ok(!overlaps(parts[i], parts[j]), `${parts[i].id} and ${parts[j].id} at ${size}`);
      }
      // The top bar: the search field (and its clear button) clear of the buttons on both sides.
      const search = await rect(page, '#search-box');
      for (const side of ['#fullscreen-diy-zone', '#top-right']) {
        assert.ok(!overlaps(search, await rect(page, side)), `search field and ${side} at ${size}`);
      }
      // Typed into, the field's clear button (at its right end) takes the click, not a top-right button.
      await page.click('#search-input');
      await page.keyboard.type('abc');
      const field = await rect(page, '#search-input');
      const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.id, [field.right - 9, field.top + field.height / 2]);
      assert.equal(hit, 'search-input', `the clear button is not covered at ${size}`);
      await page.mouse.click(field.right - 9, field.top + field.height / 2);
      await page.waitForFunction(() => document.getElementById('search-input').value === '');
      await page.keyboard.press('Escape');

      // On a narrow window the volume slider is a pop-over above its button.
      if (width < 1100) {
        await page.click('#volume-btn');
        await page.waitForSelector('#volume-control.open');
        await settled(page, '.volume-pop');
        const pop = await rect(page, '.volume-pop');
        const barNow = await rect(page, '#controls');
        assert.ok(pop.left >= 0 && pop.right <= width && pop.top >= 0 && pop.bottom <= barNow.top + 1, `the volume pop-over sits above the bar at ${size}`);
        assert.deepEqual(await uncovered(page, '.volume-pop'), [], `nothing covers the volume pop-over at ${size}`);
        const before = await page.textContent('#volume-value');
        const volume = await rect(page, '#volume-slider');
        await page.mouse.click(volume.left + volume.width * 0.8, volume.top + volume.height / 2);
        await page.waitForFunction((b) => document.getElementById('volume-value').textContent !== b, before);
        await session.screenshot(`desktop-volume-${size}`);
      }

      await page.click('#quality-btn');
      await page.waitForSelector('#quality-control.open');
      await settled(page, '.quality-panel');
      // Both measured in one go: the bar may be moving (it hides and shows itself).
      const [menu, barAfter] = await page.evaluate(() => ['.quality-panel', '#controls'].map((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, height: r.height };
      }));
      assert.ok(menu.bottom <= barAfter.top + 1 && menu.top >= 0 && menu.left >= 0 && menu.right <= width, `the quality menu sits above the bar at ${size}: ${JSON.stringify({ menu, bar: barAfter })}`);
      assert.equal(Math.round(barAfter.height), Math.round(bar.height), `the open menu leaves the bar's height alone at ${size}`);
      assert.deepEqual(await uncovered(page, '.quality-panel'), [], `nothing covers the quality menu at ${size}`);
      assert.equal(await page.$$eval('.quality-option', (els) => els.length), 5);
      await session.screenshot(`desktop-quality-${size}`);
      await page.click('.quality-option[data-quality="lossless"]');
      await waitToast(page, '音质偏好: 无损 · 下次播放生效');
      await page.waitForFunction(() => !document.getElementById('quality-control').classList.contains('open'));
      assert.equal(await page.textContent('#quality-btn-label'), 'SQ');
      await page.click('#quality-btn');
      await page.click('.quality-option[data-quality="hires"]');
      await page.waitForFunction(() => document.getElementById('quality-btn-label').textContent === '臻音');

      // The sound section: eight bands, each label, slider and value side by side without touching.
      await page.click('#fullscreen-diy-btn');
      await page.click('#fx-panel .fx-tab[data-tab="advanced"]');
      await page.locator('#audio-settings').scrollIntoViewIfNeeded();
      assert.equal(await visible(page, '#audio-settings'), true, `the sound section shows at ${size}`);
      const bands = await page.$$eval('.audio-eq-band', (rows) => rows.map((row) => [...row.children].map((c) => {
        const r = c.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      })));
      assert.equal(bands.length, 8);
      for (const [label, slider, value] of bands) {
        assert.ok(label.right <= slider.left && slider.right <= value.left, `band row parts apart at ${size}`);
      }
      const panel = await rect(page, '#fx-panel');
      const section = await rect(page, '#audio-settings');
      assert.ok(section.left >= panel.left && section.right <= panel.right, `the sound section inside the sheet at ${size}`);
      if (width === 1280) {
        await page.click('#audio-eq-enabled');
        await page.selectOption('#audio-eq-preset', '低音');
        await page.waitForFunction(() => document.querySelector('.audio-eq-band output')?.textContent === '+6');
        assert.equal(await page.isChecked('#audio-eq-enabled'), true);
      }
      await session.screenshot(`desktop-sound-${size}`);
      await page.click('#fx-panel .fx-close');
    }

    // The other DIY controls answer too: podcast search, the volume slider, the background picker.
    await page.setViewportSize({ width: 1280, height: 720 });
    await server.fakes.reply({ service: 'netease', path: '/weapi/cloudsearch/pc', body: { code: 200, result: { djRadios: [
      { id: 1, name: '夜谈电台', picUrl: '', desc: '', dj: { nickname: 'Host' }, programCount: 40, subCount: 120 },
    ] } } });
    await page.click('#search-mode-podcast');
    await page.waitForSelector('#search-mode-podcast.active');
    await page.click('#search-input');
    await page.keyboard.type('夜谈');
    await page.waitForFunction(() => [...document.querySelectorAll('#search-results .podcast-radio .search-name')].some((e) => e.textContent === '夜谈电台'));
    await session.screenshot('desktop-podcast-search');
    await page.keyboard.press('Escape');
    const slider = await rect(page, '#volume-slider');
    const volumeBefore = await page.textContent('#volume-value');
    await page.mouse.click(slider.left + slider.width * 0.3, slider.top + slider.height / 2);
    await page.waitForFunction((b) => document.getElementById('volume-value').textContent !== b, volumeBefore);
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#upload-actions button:has-text("背景图片")')]);
    assert.equal(chooser.isMultiple(), false);

    // Back to the simple mode: an open pop-over closes with it.
    await page.click('#quality-btn');
    await page.waitForSelector('#quality-control.open');
    await page.click('#player-mode-btn');
    await waitToast(page, '已切回简约模式');
    assert.equal(await page.evaluate(() => document.getElementById('quality-control').classList.contains('open')), false);
    assert.equal(await visible(page, '#quality-control'), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('quillbeat-diy-player-mode-v1')), '0');
  });
});

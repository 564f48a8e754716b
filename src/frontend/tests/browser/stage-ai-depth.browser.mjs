// AI depth in the real page: the switch in the effects panel loads the vendored transformers
// library from our own origin (only then) and a tiny depth model from a fake model host on
// 127.0.0.1; its depth replaces the page's guess, and turning it off puts the guess back. Where
// the model host cannot be reached: one message, the switch off, the page's own map kept and
// the music playing on.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { enterPage, startServer, withPage } from './harness.mjs';
import { answerSongUrls, audioPlaying, startQueue, stubAudio, stubNoLyrics } from './player-helpers.mjs';
import { recordToasts, toastsSeen } from './library-helpers.mjs';
import { pngBytes } from './stage-harness.mjs';
import { tinyDepthRepository } from '../fixtures/tiny-depth-model.mjs';

// A bright disc left of centre on black: the model's depth (brightness) is near there and far
// everywhere else, unlike the page's guess, which also lifts the whole centre.
const COVER = pngBytes(128, 128, (x, y) => (Math.hypot(x / 128 - 0.25, y / 128 - 0.5) < 0.2 ? [250, 250, 250] : [0, 0, 0]));

let host;
let hostUrl;
const hostRequests = [];
before(async () => {
  const files = tinyDepthRepository();
  host = http.createServer((req, res) => {
    const { pathname } = new URL(req.url, 'http://127.0.0.1');
    hostRequests.push(pathname);
    if (pathname === '/cover.png') {
      res.writeHead(200, { 'content-type': 'image/png' });
      res.end(COVER);
      return;
    }
    const match = /^\/models\/test\/tiny-depth\/resolve\/main\/(.+)$/.exec(pathname);
    const body = match && files[match[1]];
    if (!body) {
      res.writeHead(404);
      res.end();
      return;
    }
    // Like the public hub, the host lets any page read its files.
    res.writeHead(200, { 'content-type': match[1].endsWith('.json') ? 'application/json' : 'application/octet-stream',
      'access-control-allow-origin': '*' });
    res.end(body);
  });
  await new Promise((resolve) => host.listen(0, '127.0.0.1', resolve));
  hostUrl = `http://127.0.0.1:${host.address().port}`;
});
after(() => new Promise((resolve) => host.close(resolve)));

const stageSnap = (page) => page.evaluate(() => window.__quillbeatTest.snapshot('stage'));
// The depth (red) channel of the installed analysis map at two points: on the disc and its mirror.
const depthAt = (page) => page.evaluate(async () => {
  const { stageSystem } = await import('/assets/stage/stage-area.js');
  const d = stageSystem().cover.analysisMap;
  const at = (x, y) => d[(y * 256 + x) * 4];
  return { disc: at(64, 128), mirror: at(192, 128) };
});

async function playCoveredTrack(page) {
  await startQueue(page, [{ id: 5, name: '深度', artist: '测试', cover: `${hostUrl}/cover.png`, duration: 30000 }]);
  await audioPlaying(page);
  await page.waitForFunction(() => {
    const s = window.__quillbeatTest.snapshot('stage');
    return s.uniforms.uHasCover === 1 && s.cover.cacheSize >= 1 && s.uniforms.uHasDepth > 0.99;
  }, null, { timeout: 120000 });
}

async function openMotionTab(page) {
  await page.click('#fullscreen-diy-btn');
  await page.waitForFunction(() => document.getElementById('fx-panel').classList.contains('show'));
  await page.click('.fx-tab[data-tab="motion"]');
}

const pageOptions = {
  initScripts: [recordToasts],
  beforeGoto: async (page) => {
    await stubAudio(page, 60);
    await stubNoLyrics(page);
    await answerSongUrls(page);
  },
};

// One page (a loaded machine boots it slowly): first a model host that cannot be reached, then
// the fake one, named by the page's setting before each try.
test('AI depth: an unreachable model says so once and keeps the page guess; a reachable one replaces the guess; off puts it back', async (t) => {
  const server = await startServer({ fakes: false, settings: { 'quillbeat-ai-depth-model-v1': 'http://127.0.0.1:9/models/test/tiny-depth' } });
  t.after(() => server.stop());
  const options = { ...pageOptions, allowConsoleErrors: [/ERR_CONNECTION_REFUSED|Failed to load resource/] };
  await withPage(server, options, async ({ page, requests, screenshot }) => {
    page.setDefaultTimeout(180000);
    await enterPage(page);
    if (!(await stageSnap(page)).available) return;
    await playCoveredTrack(page);
    const guess = await depthAt(page);
    assert.ok(guess.mirror > 50, `the page's guess lifts the centre, dark or not: ${JSON.stringify(guess)}`);
    assert.equal((await stageSnap(page)).cover.ai.loaded, false);
    assert.deepEqual(requests.filter((r) => /\/vendor\/transformers\//.test(r.url)), [], 'nothing of the library before it is wanted');

    await openMotionTab(page);
    assert.equal(await page.$eval('#t-aidepth', (b) => b.textContent), 'AI 立体增强');
    // Unreachable: one message, the switch off, the chip gone, the page's map kept, the music on.
    await page.click('#t-aidepth');
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage').cover.ai.unavailable);
    await page.waitForFunction(() => !document.getElementById('t-aidepth').classList.contains('on'));
    const message = 'AI 立体增强不可用: 深度模型无法加载';
    assert.deepEqual((await toastsSeen(page)).filter((x) => x === message), [message]);
    assert.equal(await page.$eval('#ai-depth-chip', (c) => c.classList.contains('show')), false);
    let s = await stageSnap(page);
    assert.deepEqual([s.uniforms.uHasCover, s.cover.ai.showing], [1, false]);
    assert.ok(Math.abs(s.uniforms.uAiBoost - 0.55) < 0.01 && s.uniforms.uHasDepth > 0.99);
    assert.deepEqual(await depthAt(page), guess);
    const t0 = await page.evaluate(() => document.querySelector('#quillbeat-audio').currentTime);
    await page.waitForFunction((x) => document.querySelector('#quillbeat-audio').currentTime > x + 0.2, t0);
    await screenshot('stage-ai-depth-unavailable');

    // Reachable: the model's depth replaces the guess.
    await page.evaluate((address) => localStorage.setItem('quillbeat-ai-depth-model-v1', address), `${hostUrl}/models/test/tiny-depth`);
    await page.click('#t-aidepth');
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage').cover.ai.showing);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage').uniforms.uAiBoost > 0.99);
    const ai = await depthAt(page);
    assert.ok(ai.disc > 230 && ai.mirror < 25, `the model's depth is in the map: ${JSON.stringify(ai)}`);
    const toasts = await toastsSeen(page);
    assert.equal(toasts.filter((x) => x === '已开启后台 AI 立体增强').length, 2, toasts.join(' | '));
    assert.ok(toasts.includes('AI 深度已后台增强'), toasts.join(' | '));
    assert.equal(await page.$eval('#ai-depth-chip', (c) => c.classList.contains('show')), false, 'the chip is gone');
    assert.ok(await page.$eval('#t-aidepth', (b) => b.classList.contains('on')));

    // The library, its runtime and the weights: ours from our origin, the weights from the model host.
    const origin = new URL(server.url).origin;
    const vendored = requests.filter((r) => /\/vendor\/transformers\//.test(r.url)).map((r) => r.url);
    assert.ok(vendored.includes(`${origin}/vendor/transformers/transformers.min.js`), vendored.join(' '));
    assert.ok(vendored.some((u) => /\/vendor\/transformers\/ort-wasm(-simd)?\.wasm$/.test(u)), vendored.join(' '));
    assert.ok(hostRequests.some((p) => p.endsWith('/onnx/model_quantized.onnx')), hostRequests.join(' '));
    assert.ok(hostRequests.includes('/models/test/tiny-depth/resolve/main/preprocessor_config.json'));
    await screenshot('stage-ai-depth-on');

    await page.click('#t-aidepth');
    await page.waitForFunction(() => {
      const x = window.__quillbeatTest.snapshot('stage');
      return !x.cover.ai.showing && Math.abs(x.uniforms.uAiBoost - 0.55) < 0.01;
    });
    assert.deepEqual(await depthAt(page), guess, 'the page guess is back');
    assert.equal((await toastsSeen(page)).at(-1), '已关闭 AI 立体增强, 使用轻量弧面');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quillbeat-lyric-layout-v1') || '{}'));
    assert.equal(stored.aiDepth, undefined, 'AI depth is never stored');
    s = await stageSnap(page);
    assert.equal(s.uniforms.uHasCover, 1);
  });
});

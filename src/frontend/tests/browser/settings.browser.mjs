// The settings mirror in the page against the real server: restore precedence, coalesced and
// ordered saves, the exit flush, and no save before a restore has succeeded.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startServer, waitFor, withPage } from './harness.mjs';
import { WAIT_MS, answerSongUrls, audioPlaying, startQueue, stubAudio, stubNoLyrics } from './player-helpers.mjs';

let server;
before(async () => {
  server = await startServer({
    fakes: false,
    settings: {
      'quillbeat-weather-city': '上海',
      'quillbeat-playback-quality-v1': 'lossless',
      'quillbeat.audio-effects.v1': '{"enabled":true}',
    },
  });
});
after(async () => {
  await server?.stop();
});

const booted = (page) => page.waitForFunction(() => window.__quillbeatTest?.snapshot('boot')?.steps.includes('persistence'));

// Local storage the web view kept, written once before the first boot.
const keptLocally = () => {
  if (sessionStorage.getItem('seeded')) return;
  sessionStorage.setItem('seeded', '1');
  localStorage.setItem('quillbeat-weather-city', '北京');
};

function settingsPosts(session) {
  return session.requests.filter((r) => r.method === 'POST' && r.url.endsWith('/api/user-settings'));
}

test('restore fills absent keys only, keeps unmirrored keys out, and the merged state reaches the server', async () => {
  await withPage(server, { initScripts: [keptLocally] }, async (session) => {
    const { page } = session;
    await booted(page);
    const local = await page.evaluate(() => ({
      city: localStorage.getItem('quillbeat-weather-city'),
      quality: localStorage.getItem('quillbeat-playback-quality-v1'),
      effects: localStorage.getItem('quillbeat.audio-effects.v1'),
    }));
    assert.deepEqual(local, { city: '北京', quality: 'lossless', effects: null });
    await waitFor(async () => (await server.settings())['quillbeat-weather-city'] === '北京', { what: 'merged save' });
  });
});

test('a burst of writes sends one save; hiding the page sends the newest state at once', async () => {
  await withPage(server, {}, async (session) => {
    const { page } = session;
    await booted(page);
    await waitFor(() => settingsPosts(session).length >= 1, { what: 'start-up save' });
    const before = settingsPosts(session).length;
    await page.evaluate(() => {
      for (let i = 0; i <= 20; i += 1) localStorage.setItem('quillbeat-slider-test', String(i));
    });
    await waitFor(() => settingsPosts(session).length > before, { what: 'burst save' });
    await waitFor(async () => (await server.settings())['quillbeat-slider-test'] === '20', { what: 'burst value' });
    assert.equal(settingsPosts(session).length, before + 1);

    await page.evaluate(() => {
      localStorage.setItem('quillbeat-weather-city', '成都');
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await waitFor(async () => (await server.settings())['quillbeat-weather-city'] === '成都', { what: 'exit flush' });
  });
});

test('saves never overlap: a delayed first POST is followed by the later state', async () => {
  let inFlight = 0;
  let maxInFlight = 0;
  let posts = 0;
  const beforeGoto = async (page) => {
    await page.route('**/api/user-settings', async (route) => {
      if (route.request().method() !== 'POST') return route.fallback();
      posts += 1;
      inFlight += 1;
      maxInFlight = Math.max(maxInFlight, inFlight);
      if (posts === 1) await new Promise((r) => setTimeout(r, 1500));
      const response = await route.fetch();
      inFlight -= 1;
      return route.fulfill({ response });
    });
  };
  await withPage(server, { beforeGoto }, async ({ page }) => {
    await booted(page);
    await waitFor(() => posts >= 1, { what: 'first POST' });
    await page.evaluate(() => localStorage.setItem('quillbeat-order-test', 'later'));
    await waitFor(async () => (await server.settings())['quillbeat-order-test'] === 'later' && inFlight === 0, { what: 'later state' });
    assert.equal(maxInFlight, 1);
  });
});

test('with the settings GET failing the page still boots, and nothing is saved until a GET succeeds', async () => {
  const log = [];
  let gets = 0;
  const beforeGoto = async (page) => {
    await page.route('**/api/user-settings', async (route) => {
      const method = route.request().method();
      if (method === 'GET') {
        gets += 1;
        log.push(gets === 1 ? 'GET-fail' : 'GET-ok');
        if (gets === 1) return route.fulfill({ status: 503, contentType: 'application/json', body: '{"error":"DOWN"}' });
      } else {
        log.push(method);
      }
      return route.fallback();
    });
  };
  await withPage(server, { beforeGoto, initScripts: [keptLocally], allowConsoleErrors: [/503/] }, async ({ page }) => {
    await booted(page);
    await page.evaluate(() => localStorage.setItem('quillbeat-weather-city', '拉萨'));
    assert.ok(await page.evaluate(() => document.body.classList.contains('splash-active')), 'the page booted');
    await waitFor(() => log.includes('POST'), { what: 'a save after the retried GET' });
    assert.deepEqual(log.slice(0, 2), ['GET-fail', 'GET-ok']);
    await waitFor(async () => (await server.settings())['quillbeat-weather-city'] === '拉萨', { what: 'saved' });
  });
});

test('a playing song sends no settings as it progresses; rewriting a setting unchanged sends none; a change does', async () => {
  const options = { webgl: false, allowConsoleErrors: [/Error creating WebGL context/], beforeGoto: async (page) => {
    await stubAudio(page, 30);
    await stubNoLyrics(page);
    await answerSongUrls(page);
  } };
  await withPage(server, options, async (session) => {
    const { page } = session;
    page.setDefaultTimeout(WAIT_MS);
    const bodies = [];
    page.on('request', (r) => {
      if (r.method() === 'POST' && r.url().endsWith('/api/user-settings')) bodies.push(JSON.parse(r.postData()).settings);
    });
    await booted(page);
    await startQueue(page, [{ id: 9, name: '进度', artist: 'x', duration: 30000 }]);
    await audioPlaying(page);
    const record = await page.evaluate(() => localStorage.getItem('quillbeat-last-playback-v1'));
    assert.ok(record, 'the start stores the last playback');
    // Every timeupdate arms a save of the last playback 900 ms ahead: 3 s of music run several.
    const t0 = await page.evaluate(() => document.querySelector('#quillbeat-audio').currentTime);
    await page.waitForFunction((t) => document.querySelector('#quillbeat-audio').currentTime > t + 3, t0);
    assert.equal(await page.evaluate(() => localStorage.getItem('quillbeat-last-playback-v1')), record, 'progress rewrites nothing');
    await waitFor(async () => (await server.settings())['quillbeat-last-playback-v1'] === record, { what: 'the record on the server' });
    const sent = bodies.length;
    await page.evaluate(() => {
      localStorage.setItem('quillbeat-weather-city', localStorage.getItem('quillbeat-weather-city'));
      localStorage.setItem('quillbeat-weather-city', '广州');
    });
    await waitFor(async () => (await server.settings())['quillbeat-weather-city'] === '广州', { what: 'the change saved' });
    assert.equal(bodies.length, sent + 1, 'one save for the change, none for the unchanged write or the progress');
    assert.ok(bodies.every((b) => !b['quillbeat-last-playback-v1'] || b['quillbeat-last-playback-v1'] === record));
  });
});

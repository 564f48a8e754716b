// The player's moments that other areas answer, reached from the player bar and the search
// field: the login a song or a quality needs, the trial banner's login, the pause symbol, the
// seek burst, failures told as they are (a search that could not ask anyone, a track that
// cannot start after its fallbacks), the stage's side of the first start and of the free
// camera, and the lock-screen transport on the phone.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { devices, enterPage, startServer, withPage } from './harness.mjs';
import { stubNoLyrics, withPlayer, audioPlaying, wavBytes, WAIT_MS } from './player-helpers.mjs';
import { fakeInvokeScript } from './native-helpers.mjs';

// With the service fakes, so that whatever the server asks (a QR key) stays on this machine;
// routes the fakes leave unscripted and the stubbed failures answer 5xx.
let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.stop();
});

const ALLOWED = [/Error creating WebGL context/, /status of 5\d\d/];

// The media proxy answered with a WAV that takes Range requests, so the element can seek in it.
async function stubAudio(page, seconds) {
  const body = wavBytes(seconds);
  await page.route('**/api/audio?**', (route) => {
    const range = /bytes=(\d+)-(\d*)/.exec(route.request().headers().range || '');
    if (!range) return route.fulfill({ body, contentType: 'audio/wav', headers: { 'accept-ranges': 'bytes' } });
    const from = Number(range[1]);
    const to = range[2] ? Math.min(Number(range[2]), body.length - 1) : body.length - 1;
    return route.fulfill({ status: 206, body: body.subarray(from, to + 1), contentType: 'audio/wav',
      headers: { 'accept-ranges': 'bytes', 'content-range': `bytes ${from}-${to}/${body.length}` } });
  });
}

async function withPlayerPage(options, fn) {
  await withPage(server, { webgl: false, ...options, allowConsoleErrors: ALLOWED, beforeGoto: async (page, context) => {
    await stubAudio(page, 30);
    await stubNoLyrics(page);
    await options.beforeGoto?.(page, context);
  } }, async (session) => {
    session.page.setDefaultTimeout(WAIT_MS);
    await enterPage(session.page);
    await fn(session);
  });
}

const toastIs = (page, text) => page.waitForFunction((t) => document.getElementById('toast').textContent === t, text);
const accounts = (page) => page.evaluate(() => window.__quillbeatTest.snapshot('accounts'));
const loginOpenOn = (page, service) => page.waitForFunction((s) => {
  const a = window.__quillbeatTest.snapshot('accounts');
  return a.loginOpen && a.loginService === s && document.getElementById('login-modal').classList.contains('show');
}, service);
const closeLogin = async (page) => {
  await page.click('#login-modal [data-action="closeLoginModal"]');
  await page.waitForFunction(() => !document.getElementById('login-modal').classList.contains('show'));
};
const startQueue = (page, list, index = 0) => withPlayer(page, (p, l, i) => {
  p.queue.replace(l, i);
  return p.playAt(i, {});
}, list, index);

// NetEase login status answered by the page's own route stub: logged in or not, and the level.
function loginStatus(state) {
  return (page) => page.route(/\/api\/login\/status\b/, (route) => route.fulfill({ json: state.value }));
}

test('超清母带 without SVIP: logged in is told it needs SVIP, logged out is asked to log in', async () => {
  const state = { value: { loggedIn: true, userId: 42, nickname: 'Listener', vipType: 0, vipLevel: 'vip' } };
  await withPlayerPage({ initScripts: ["localStorage.setItem('quillbeat-diy-player-mode-v1', '1');"], beforeGoto: loginStatus(state) },
    async ({ page, screenshot }) => {
      await page.waitForFunction(() => window.__quillbeatTest.snapshot('accounts').loggedIn.netease === true);
      await page.click('#quality-btn');
      const master = '.quality-option[data-quality="jymaster"]';
      assert.deepEqual(await page.$eval(master, (b) => [b.classList.contains('locked'), b.getAttribute('aria-disabled'), b.title]),
        [true, 'true', '需要网易云 SVIP 账号']);
      await page.click(master, { force: true });
      await toastIs(page, '超清母带需要网易云 SVIP');
      assert.equal((await accounts(page)).loginOpen, false, 'a logged-in user is not sent to log in');
      assert.equal(await page.evaluate(() => localStorage.getItem('quillbeat-playback-quality-v1')), null);
      await screenshot('wiring-svip');

      state.value = { loggedIn: false };
      await page.evaluate(async () => (await import('/assets/accounts/session.js')).refreshStatus.netease());
      await page.click(master, { force: true });
      await toastIs(page, '登录网易云 SVIP 后可用超清母带');
      await loginOpenOn(page, 'netease');
    });
});

test('a song that needs a NetEase login opens the login; the trial banner\'s login opens its service', async () => {
  await withPlayerPage({ beforeGoto: (page) => page.route(/\/api\/(song\/url|qq\/song\/url|search|qq\/search)\?/, (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === '/api/song/url') return route.fulfill({ json: { url: '', reason: 'login_required', loggedIn: false } });
    if (url.pathname === '/api/qq/song/url') {
      return route.fulfill({ json: { url: 'http://music.example/q.mp3', trial: true, loggedIn: false, level: 'standard' } });
    }
    return route.fulfill({ json: { songs: [] } });
  }) }, async ({ page, screenshot }) => {
    await startQueue(page, [{ id: 1, name: '晴天', artist: '周杰伦' }, { id: 2, name: 'B', artist: 'Y' }]);
    await toastIs(page, '网易云需要登录后再尝试播放 · 正在打开登录');
    await loginOpenOn(page, 'netease');
    await closeLogin(page);

    await startQueue(page, [{ source: 'qq', mid: 'Q1', name: '七里香', artist: '周杰伦' }]);
    await page.waitForFunction(() => document.getElementById('trial-banner').classList.contains('show'));
    assert.equal(await page.textContent('#trial-text'), '当前未登录 · 仅播放试听片段');
    await screenshot('wiring-trial-banner');
    await page.click('#trial-login-btn');
    await loginOpenOn(page, 'qq');
  });
});

test('playing: pause bars, the now-playing card, the seek burst; a track that cannot start says so', async () => {
  const routes = { down: false };
  await withPlayerPage({ beforeGoto: (page) => page.route(/\/api\/(song\/url|qq\/search)\?/, (route) => {
    const url = new URL(route.request().url());
    if (routes.down) {
      return route.fulfill({ status: 502, json: url.pathname.includes('search') ? { error: 'upstream down', songs: [] }
        : { error: 'upstream down', playable: false, provider: 'netease', url: null } });
    }
    return route.fulfill({ json: { url: `http://music.example/${url.searchParams.get('id')}.mp3`, level: 'hires' } });
  }) }, async ({ page, screenshot }) => {
    await startQueue(page, [{ id: 1, name: 'A', artist: 'X' }, { id: 2, name: 'B', artist: 'Y' }]);
    await audioPlaying(page);
    const icon = () => page.evaluate(() => [...document.querySelectorAll('#play-icon svg > *')].map((n) => n.tagName));
    assert.deepEqual(await icon(), ['rect', 'rect']);
    assert.equal(await page.getAttribute('#play-btn', 'aria-label'), '暂停');
    assert.equal(await page.evaluate(() => document.getElementById('thumb-wrap').classList.contains('visible')), true);

    // A click on the middle of the progress bar seeks there and bursts.
    await page.evaluate(() => {
      window.__bursts = 0;
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) if (n.classList?.contains('progress-burst')) window.__bursts += 1;
      }).observe(document.getElementById('progress-bar'), { childList: true });
    });
    const bar = await page.$eval('#progress-bar', (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
    await page.mouse.click(bar.x, bar.y);
    await page.waitForFunction(() => window.__bursts >= 1);
    const at = await page.evaluate(() => document.getElementById('quillbeat-audio').currentTime);
    assert.ok(at > 12 && at < 20, `seeked to ${at}`);

    await page.click('#play-btn');
    await page.waitForFunction(() => document.getElementById('quillbeat-audio').paused);
    await page.waitForFunction(() => document.querySelector('#play-icon svg > path') !== null);
    assert.equal(await page.getAttribute('#play-btn', 'aria-label'), '播放');

    // The services go down: "next" tries B, its substitute search, the rest of the queue, and
    // then stays on B and says why, instead of showing A again, paused.
    routes.down = true;
    await page.click('#next-btn');
    await toastIs(page, '无法播放「B」：网易云服务暂时不可用');
    const state = await withPlayer(page, (p) => ({ index: p.queue.index, playing: p.playing, src: p.element.getAttribute('src') }));
    assert.deepEqual(state, { index: 1, playing: false, src: null });
    assert.equal(await page.textContent('#control-title'), 'B');
    assert.equal(await page.textContent('#source-fallback-title'), '无法播放');
    await screenshot('wiring-cannot-start');

    // Play then starts B itself, never A's old stream under B's name.
    routes.down = false;
    await page.click('#play-btn');
    await page.waitForFunction(() => /2\.mp3/.test(decodeURIComponent(document.getElementById('quillbeat-audio').getAttribute('src') || '')));
  });
});

test('a search whose services fail says so, on every tab, and never "没有找到相关歌曲"', async () => {
  const answers = { netease: 'fail', qq: 'fail' };
  const reply = (kind) => {
    if (kind === 'fail') return { status: 502, json: { error: 'upstream down', songs: [] } };
    if (kind === 'empty') return { json: { songs: [] } };
    return { json: { songs: [{ source: 'qq', mid: 'Q9', name: '晴天', artist: '周杰伦', playable: true }] } };
  };
  await withPlayerPage({ initScripts: ["localStorage.setItem('quillbeat-diy-player-mode-v1', '1');"],
    beforeGoto: (page) => page.route(/\/api\/(search|qq\/search)\?/, (route) => {
      const qq = new URL(route.request().url()).pathname.startsWith('/api/qq/');
      return route.fulfill(reply(qq ? answers.qq : answers.netease));
    }) }, async ({ page, screenshot }) => {
    const line = () => page.evaluate(() => document.getElementById('search-results').textContent);
    const settledLine = (text) => page.waitForFunction((t) => document.getElementById('search-results').textContent === t, text);
    await page.click('#search-input');
    await page.keyboard.type('晴天');
    await settledLine('搜索失败：网易云音乐、QQ 音乐暂时无法连接，请稍后重试');
    await screenshot('wiring-search-failed');

    await page.click('#search-mode-netease');
    await settledLine('搜索失败：网易云音乐暂时无法连接，请稍后重试');
    await page.click('#search-mode-qq');
    await settledLine('搜索失败：QQ 音乐暂时无法连接，请稍后重试');

    // One service failing and the other finding nothing is not "nothing found" either.
    answers.qq = 'empty';
    await page.click('#search-mode-song');
    await settledLine('没有找到相关歌曲（网易云音乐搜索失败）');
    // The other's results still show.
    answers.qq = 'found';
    await page.press('#search-input', 'Enter');
    await page.waitForSelector('#search-results .search-result.qq-source');
    assert.ok(!(await line()).includes('正在搜索'));
  });
});

test('the stage on the first start and in the free camera: the field comes in once; Space lifts the free camera, not the music', async () => {
  const stageOf = (page) => page.evaluate(() => window.__quillbeatTest.snapshot('stage'));
  const alpha = async (page) => (await stageOf(page)).uniforms.uAlpha;
  // Holds the field at a faint alpha, as if its reveal had only begun.
  const dimField = (page) => page.evaluate(async () => {
    const { stageSystem } = await import('/assets/stage/stage-area.js');
    stageSystem().stage.fadeField(0.2, 0.2, 1);
  });
  await withPlayerPage({ webgl: true, beforeGoto: async (page) => {
    await page.clock.install();
    await page.route(/\/api\/song\/url\?/, (route) => route.fulfill({
      json: { url: `http://music.example/${new URL(route.request().url()).searchParams.get('id')}.mp3`, level: 'hires' } }));
  } }, async ({ page, screenshot }) => {
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage')?.available === true);
    await withPlayer(page, (p) => p.queue.replace([{ id: 1, name: 'A', artist: 'X' }, { id: 2, name: 'B', artist: 'Y' }], 0));

    // On a paused clock: the first start fades the field in within 220 ms of stage time; a later start leaves it be.
    await dimField(page);
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 10000));
    await page.click('#play-btn');
    await page.clock.runFor(300);
    assert.equal(await alpha(page), 1);
    await dimField(page);
    await page.click('#next-btn');
    await page.clock.runFor(300);
    assert.ok(Math.abs(await alpha(page) - 0.2) < 1e-6, 'only the first start fades the field in');
    await page.clock.resume();
    await page.waitForFunction(() => /2\.mp3/.test(decodeURIComponent(document.getElementById('quillbeat-audio').getAttribute('src') || '')));
    await audioPlaying(page);

    // R: the free camera flies; Space held lifts it and playback goes on.
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('KeyR');
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage').freeCamera.active);
    const y = (await stageOf(page)).camera.y;
    await page.keyboard.down('Space');
    await page.waitForFunction((from) => window.__quillbeatTest.snapshot('stage').camera.y > from + 0.05, y);
    await page.keyboard.up('Space');
    assert.ok(!(await page.evaluate(() => window.__quillbeatTest.snapshot('keys').log)).includes('togglePlay'));
    assert.equal(await page.evaluate(() => document.getElementById('quillbeat-audio').paused), false);
    await screenshot('wiring-free-camera');

    // R again fixes the view: the free camera no longer flies, and Space pauses.
    await page.keyboard.press('KeyR');
    await page.waitForFunction(() => {
      const free = window.__quillbeatTest.snapshot('stage').freeCamera;
      return !free.active && free.locked;
    });
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.getElementById('quillbeat-audio').paused);
    assert.deepEqual(await page.evaluate(() => window.__quillbeatTest.snapshot('keys').log), ['togglePlay']);
  });
});

test('iPhone: a lock-screen "play" while playing leaves it playing, "pause" pauses', async () => {
  await withPage(server, { ...devices.iPhone, webgl: false, allowConsoleErrors: ALLOWED, initScripts: [fakeInvokeScript({})],
    beforeGoto: async (page) => {
      await stubAudio(page, 30);
      await stubNoLyrics(page);
      await page.route(/\/api\/song\/url\?/, (route) => route.fulfill({ json: { url: 'http://music.example/1.mp3', level: 'hires' } }));
    } }, async ({ page }) => {
    page.setDefaultTimeout(WAIT_MS);
    await page.waitForFunction(() => window.__quillbeatTest?.snapshot('native')?.initialized);
    await enterPage(page);
    await startQueue(page, [{ id: 1, name: 'A', artist: 'X' }]);
    await audioPlaying(page);
    await page.evaluate(() => {
      window.__clicks = 0;
      document.getElementById('play-btn').addEventListener('click', () => { window.__clicks += 1; }, true);
      window.dispatchEvent(new CustomEvent('quillbeat-native-transport', { detail: { command: 'play' } }));
    });
    assert.equal(await page.evaluate(() => window.__clicks), 0, 'already playing: nothing is clicked');
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('quillbeat-native-transport', { detail: { command: 'pause' } })));
    await page.waitForFunction(() => document.getElementById('quillbeat-audio').paused);
    assert.equal(await page.evaluate(() => window.__clicks), 1);
  });
});

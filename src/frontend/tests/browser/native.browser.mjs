// The page's side of the native bridge on an emulated iPhone, against a recording fake of the
// shell's invoke function: start-up commands, the snapshot intervals, haptics, the hand-back,
// the native search bar, and the local library's import and playback.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';
import { devices, enterPage, startServer, withPage } from './harness.mjs';
import { wavBytes } from './wav-fixture.mjs';
import { stubNoLyrics } from './player-helpers.mjs';
import { clearInvokes, fakeInvokeScript, invokes } from './native-helpers.mjs';

// A server per test: the page mirrors its stored state to the server, and a fresh page would
// restore the previous test's queue.
let server;
beforeEach(async () => {
  server = await startServer({ fakes: false });
});
afterEach(async () => {
  await server?.stop();
  server = null;
});

const ready = async (page) => {
  await page.waitForFunction(() => window.__quillbeatTest?.snapshot('native')?.initialized);
  await enterPage(page);
};

const SNAPSHOT_FIELDS = ['artist', 'artwork', 'currentTime', 'duration', 'isPlaying', 'nativeSource', 'playbackRate',
  'source', 'title', 'updatedAt', 'volume'];

test('iPhone: start-up commands, snapshot intervals, haptics, hand-back and the native search bar', async () => {
  const answers = { resume_foreground_playback: { active: false, source: '', currentTime: 0, duration: 0, isPlaying: false, shouldPlay: false } };
  const beforeGoto = (page) => page.clock.install();
  // The native search bar's text is searched; without the service fakes the search routes answer 502.
  await withPage(server, { ...devices.iPhone, initScripts: [fakeInvokeScript(answers)], beforeGoto, allowConsoleErrors: [/status of 502/] }, async (session) => {
    const { page } = session;
    await ready(page);
    assert.equal((await invokes(page, 'configure_audio_session')).length, 1);
    assert.equal(await page.evaluate(() => typeof window.quillbeatMobile?.pickLocalLibraryFiles), 'function');

    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 15000));
    await clearInvokes(page);
    await page.clock.runFor(2000);
    const chrome = await invokes(page, 'sync_native_chrome');
    assert.ok(chrome.length >= 7 && chrome.length <= 9, `chrome snapshots in 2 s: ${chrome.length}`);
    const tokens = new Set(chrome.map((c) => c.args.payload.snapshot.pageToken));
    assert.equal(tokens.size, 1);
    assert.match([...tokens][0], /^\d{13}-[0-9a-z]+$/);
    assert.deepEqual(Object.keys(chrome[0].args.payload.snapshot).sort(), ['pageToken', 'searchQuery', 'searchVisible']);
    assert.equal((await invokes(page, 'sync_playback_snapshot')).length, 0, 'no snapshot before a track has a source');

    // A source (not playing): the 900 ms snapshots start, each with all 11 fields.
    await page.evaluate(async (b64) => {
      const { player } = await import('/assets/player/index.js');
      player.ensureElement().src = `data:audio/wav;base64,${b64}`;
    }, wavBytes(0.2, 8000).toString('base64'));
    await clearInvokes(page);
    await page.clock.runFor(2700);
    const snapshots = await invokes(page, 'sync_playback_snapshot');
    assert.equal(snapshots.length, 3);
    const snapshot = snapshots[0].args.payload.snapshot;
    assert.deepEqual(Object.keys(snapshot).sort(), SNAPSHOT_FIELDS);
    assert.equal(snapshot.isPlaying, false);
    assert.match(snapshot.source, /^data:audio\/wav/);

    // Haptics: the heart button is "medium"; a disabled button and the bare stage send nothing.
    await clearInvokes(page);
    await page.evaluate(() => {
      const disabled = document.createElement('button');
      disabled.disabled = true;
      disabled.innerHTML = '<span id="haptic-probe">x</span>';
      document.body.append(disabled);
      document.getElementById('haptic-probe').dispatchEvent(new MouseEvent('click', { bubbles: true }));
      document.getElementById('canvas-container').dispatchEvent(new MouseEvent('click', { bubbles: true }));
      document.getElementById('heart-btn').dispatchEvent(new MouseEvent('click', { bubbles: true }));
      document.getElementById('next-btn').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    });
    assert.deepEqual((await invokes(page, 'haptic')).map((c) => c.args.payload.kind), ['medium', 'light']);

    // Two resume events 300 ms apart hand back once; a third after the cool-down goes through.
    await clearInvokes(page);
    await page.evaluate(() => window.dispatchEvent(new Event('quillbeat-native-audio-resume')));
    await page.clock.runFor(300);
    await page.evaluate(() => window.dispatchEvent(new Event('quillbeat-native-audio-resume')));
    await page.clock.runFor(50);
    assert.equal((await invokes(page, 'resume_foreground_playback')).length, 1);
    await page.clock.runFor(500);
    await page.evaluate(() => window.dispatchEvent(new Event('quillbeat-native-audio-resume')));
    await page.clock.runFor(50);
    assert.equal((await invokes(page, 'resume_foreground_playback')).length, 2);
    assert.equal((await invokes(page, 'set_native_transport')).length, 0, 'an inactive native player is not released');

    // The native search bar.
    const chromeCommand = (detail) => page.evaluate((d) => window.dispatchEvent(
      new CustomEvent('quillbeat-native-chrome-command', { detail: d })), detail);
    const vars = () => page.evaluate(() => ['x', 'y', 'width', 'height']
      .map((n) => document.documentElement.style.getPropertyValue(`--native-search-${n}`)));
    await chromeCommand({ type: 'ready' });
    await chromeCommand({ type: 'search.layout', x: -3, y: 52.456, width: 300, height: 44 });
    assert.deepEqual(await vars(), ['0.00px', '52.46px', '300.00px', '44.00px']);
    await chromeCommand({ type: 'search.layout', x: 10, y: 10, width: 10 });
    assert.deepEqual(await vars(), ['0.00px', '52.46px', '300.00px', '44.00px'], 'a missing height changes nothing');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('native-chrome-active')), true);
    await page.evaluate(() => {
      window.__enterSeen = 0;
      document.getElementById('search-input').addEventListener('keydown', (e) => { if (e.key === 'Enter') window.__enterSeen += 1; });
    });
    await chromeCommand({ type: 'search.submit', query: '晴天' });
    assert.equal(await page.inputValue('#search-input'), '晴天');
    assert.equal(await page.evaluate(() => window.__enterSeen), 1);
    await clearInvokes(page);
    await chromeCommand({ type: 'search.unknown' });
    const sent = await invokes(page, 'sync_native_chrome');
    assert.equal(sent.length, 1);
    assert.equal(sent[0].args.payload.snapshot.searchQuery, '晴天');
  });
});

test('iPhone: local import toasts, playback through native bytes, and the previous object URL revoked', async () => {
  // Long enough that the first song cannot end while a slow machine runs the steps (the player
  // would move on by itself, and "next" would then reach the unreachable web song).
  const wav = wavBytes(180, 4000).toString('base64');
  const answers = {
    pick_local_library_files: [
      { id: 'a1', name: 'First Light.wav', url: 'quillbeat-local://media/First%20Light.wav', kind: 'audio', size: 1, artist: '<b>Band</b>' },
      { id: 'a2', name: 'Second.wav', url: 'file:///var/Docs/Second.wav', kind: 'audio', size: 1 },
      { id: 'p1', name: 'mix.json', url: '', kind: 'playlist', size: 1,
        content: JSON.stringify({ data: { songs: [{ name: 'Web', url: 'http://127.0.0.1:9/a.mp3' }, { name: 'None' }] } }) },
    ],
    read_local_library_audio: { base64: wav, mimeType: 'audio/wav' },
  };
  // Local songs have no service lyrics; the lyric routes answer "none" without a service.
  const beforeGoto = (page) => stubNoLyrics(page);
  await withPage(server, { ...devices.iPhone, initScripts: [fakeInvokeScript(answers)], beforeGoto }, async (session) => {
    const { page } = session;
    await ready(page);
    await page.evaluate(() => document.getElementById('tab-local-playlists').click());
    await page.waitForFunction(() => document.getElementById('local-library-modal').classList.contains('show'));
    await page.click('#local-library-toolbar [data-action="importMobileLocalLibraryFiles"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('已导入'));
    assert.equal(await page.textContent('#toast'), '已导入 3 首本地音乐 · 跳过 1 项');
    const rows = await page.$$eval('#local-library-list .local-song-row', (els) => els.map((e) => ({
      name: e.querySelector('.local-song-name').textContent,
      meta: e.querySelector('.local-song-meta').textContent,
      bold: e.querySelectorAll('b').length,
    })));
    assert.deepEqual(rows.map((r) => r.name), ['First Light', 'Second', 'Web']);
    assert.equal(rows[0].meta, '<b>Band</b> · 本地音乐', 'service text stays text');
    assert.equal(rows[0].bold, 0);
    await session.screenshot('native-local-library');

    await page.click('#local-library-toolbar [data-action="importMobileLocalLibraryFiles"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent === '未发现新的可播放音频');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quillbeat.mobile-local-library.v2')));
    assert.equal(stored.songs[1].localUrl, 'quillbeat-local://media/Second.wav');
    assert.deepEqual(stored.playlists.map((p) => p.name), ['mix']);

    await page.click('.local-song-row[data-local-song-key="a1"] [data-action="playLocalLibrarySong"]');
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('localLibrary').objectUrl.startsWith('blob:'));
    const first = await page.evaluate(() => window.__quillbeatTest.snapshot('localLibrary').objectUrl);
    await page.waitForFunction((u) => document.getElementById('quillbeat-audio').src === u, first);
    await page.waitForFunction(() => window.__invokes.some((i) => i.cmd === 'sync_playback_snapshot'
      && i.args.payload.snapshot.source.startsWith('blob:')));
    assert.deepEqual((await invokes(page, 'read_local_library_audio')).map((i) => i.args.payload.url),
      ['quillbeat-local://media/First%20Light.wav']);
    assert.deepEqual(await page.evaluate(() => window.__quillbeatTest.snapshot('player').queue),
      ['local:a1', 'local:a2', 'local:p1:0']);

    await page.click('#next-btn');
    await page.waitForFunction((u) => window.__quillbeatTest.snapshot('localLibrary').objectUrl !== u, first);
    assert.deepEqual(await page.evaluate(() => window.__revokedUrls), [first]);
    assert.equal((await invokes(page, 'read_local_library_audio')).at(-1).args.payload.url, 'quillbeat-local://media/Second.wav');
  });
});

test('iPhone: background hand-off order, visible reconcile, lock-screen transport, a stale pending QR dropped', async () => {
  const stalePending = () => localStorage.setItem('quillbeat-mobile-pending-qr-v1',
    JSON.stringify({ provider: 'qq', key: 'OLD', image: '', createdAt: Date.now() - 601000 }));
  const visibility = () => {
    window.__visibility = 'visible';
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => window.__visibility });
  };
  const answers = { reconcile_native_login_monitor: { active: false, provider: '', status: 'idle', loggedIn: false } };
  await withPage(server, { ...devices.iPhone, initScripts: [fakeInvokeScript(answers), stalePending, visibility] }, async ({ page }) => {
    await ready(page);
    assert.equal(await page.evaluate(() => localStorage.getItem('quillbeat-mobile-pending-qr-v1')), null);
    assert.equal(await page.evaluate(() => document.getElementById('login-modal').classList.contains('show')), false);

    await page.evaluate(async (b64) => {
      const { player } = await import('/assets/player/index.js');
      player.ensureElement().src = `data:audio/wav;base64,${b64}`;
    }, wavBytes(0.2, 8000).toString('base64'));
    await clearInvokes(page);
    await page.evaluate(() => {
      window.__visibility = 'hidden';
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await page.waitForFunction(() => window.__invokes.some((i) => i.cmd === 'prepare_background_playback'));
    const order = (await invokes(page)).map((i) => i.cmd).filter((c) => c !== 'sync_native_chrome');
    const handOff = order.indexOf('prepare_background_playback');
    assert.equal(order[handOff - 1], 'sync_playback_snapshot', `a snapshot goes first: ${order}`);

    await clearInvokes(page);
    await page.evaluate(() => {
      window.__visibility = 'visible';
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await page.waitForFunction(() => window.__invokes.some((i) => i.cmd === 'reconcile_native_login_monitor'));

    // The player is paused: a lock-screen "pause" clicks nothing, "next" clicks the next button.
    await page.evaluate(() => {
      window.__clicks = [];
      for (const id of ['play-btn', 'next-btn']) {
        document.getElementById(id).addEventListener('click', () => window.__clicks.push(id), true);
      }
      for (const command of ['pause', 'seek', 'next']) {
        window.dispatchEvent(new CustomEvent('quillbeat-native-transport', { detail: { command } }));
      }
    });
    assert.deepEqual(await page.evaluate(() => window.__clicks), ['next-btn']);

    // The lock-screen metadata follows the player bar's texts.
    await page.evaluate(() => {
      document.getElementById('control-title').textContent = '  夜曲 ';
      document.getElementById('control-artist').textContent = '周';
    });
    await page.waitForFunction(() => navigator.mediaSession.metadata?.title === '夜曲');
    assert.equal(await page.evaluate(() => navigator.mediaSession.metadata.artist), '周');
  });
});

test('outside the app the import answers that it needs the iOS app', async () => {
  await withPage(server, devices.desktop, async ({ page }) => {
    await enterPage(page);
    await page.evaluate(() => document.getElementById('tab-local-playlists').click());
    await page.click('#local-library-toolbar [data-action="importMobileLocalLibraryFiles"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent === '本地歌单仅支持 iOS 应用');
    assert.equal(await page.evaluate(() => 'quillbeatMobile' in window), false);
  });
});

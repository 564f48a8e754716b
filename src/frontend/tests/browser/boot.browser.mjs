// Boot order, the page API, the runtime classes, entering past the splash, and what the first
// screen fetches: no stage, no lazy areas, only the splash's Chinese font slices.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { devices, enterPage, startServer, withPage } from './harness.mjs';
import { answerSongUrls, stubAudio, stubNoLyrics, withPlayer } from './player-helpers.mjs';

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.stop();
});

test('boots in order: settings restore, bootstrap, integration, persistence; a second bootstrap is a no-op', async () => {
  await withPage(server, {}, async (session) => {
    const { page } = session;
    await page.waitForFunction(() => window.__quillbeatTest?.snapshot('boot')?.steps.includes('persistence'));
    const boot = await page.evaluate(() => window.__quillbeatTest.snapshot('boot'));
    assert.deepEqual(boot.steps, ['restore', 'bootstrap', 'ios-integration', 'persistence']);
    assert.deepEqual(await page.evaluate(() => Object.keys(window.Quillbeat)), [
      'bootstrap', 'dispose', 'prepareForMobileBackground', 'restoreMobilePlayback', 'getMobilePlaybackSnapshot',
      'restoreMobilePlaybackFromNative', 'reconcileMobileQrLogin', 'restorePendingMobileQrLogin',
    ]);
    await page.evaluate(() => window.Quillbeat.bootstrap());
    const again = await page.evaluate(() => window.__quillbeatTest.snapshot('boot').steps);
    assert.equal(again.filter((s) => s === 'bootstrap').length, 1);
    assert.equal(await page.evaluate(() => window.Quillbeat.getMobilePlaybackSnapshot()), null);
    assert.equal(await page.evaluate(() => window.Quillbeat.restoreMobilePlayback()), false);

    const firstApi = session.requests.findIndex((r) => new URL(r.url).pathname.startsWith('/api/'));
    assert.equal(new URL(session.requests[firstApi].url).pathname, '/api/user-settings');
    assert.ok(await page.evaluate(() => document.body.classList.contains('splash-active')));
    assert.ok(await page.evaluate(() => !document.documentElement.classList.contains('mobile-runtime')));
    await session.screenshot('boot-splash');

    await enterPage(page);
    const phases = await page.evaluate(() => window.__quillbeatTest.snapshot('boot').timeline.map((r) => r.phase));
    assert.deepEqual(phases, ['script-start', 'dom-content-loaded', 'splash-ready', 'splash-dismiss', 'home-revealed']);
    assert.ok(await page.evaluate(() => !document.body.classList.contains('splash-active')));
    await session.screenshot('boot-home');
  });
});

test('an iPhone gets the mobile runtime, the phone classes and the closed library', async () => {
  await withPage(server, devices.iPhone, async (session) => {
    const { page } = session;
    await page.waitForFunction(() => window.__quillbeatTest?.snapshot('boot')?.steps.includes('persistence'));
    const classes = await page.evaluate(() => ({
      root: [...document.documentElement.classList],
      body: [...document.body.classList],
      homeHidden: document.getElementById('empty-home').getAttribute('aria-hidden'),
    }));
    for (const c of ['mobile-runtime', 'ios-phone']) assert.ok(classes.root.includes(c), c);
    assert.ok(!classes.root.includes('ios-pad'));
    for (const c of ['mobile-library-home', 'home-disabled', 'diy-mode']) assert.ok(classes.body.includes(c), c);
    assert.equal(classes.homeHidden, 'true');
    await enterPage(page);
    await session.screenshot('iphone-home');
  });
});

const pathOf = (r) => new URL(r.url).pathname;
const NOT_BEFORE_ENTERING = [
  /three\.r128/, /\/assets\/stage\/stage\.mjs$/, /effects-panel\.js$/, /shelf-stage\.mjs$/, /lyric-lines\.mjs$/,
  /fonts-cjk\.css$/, /gsap\.min\.js$/, /music-tempo/, /\/detail\/index\.js$/, /gestures-area\.js$/,
];

test('the first screen fetches neither the stage nor lazy areas; entering brings the stage and the fonts', async () => {
  await withPage(server, {}, async (session) => {
    const { page } = session;
    await page.waitForFunction(() => window.__quillbeatTest?.snapshot('boot')?.complete);
    const early = session.requests.map(pathOf);
    for (const pattern of NOT_BEFORE_ENTERING) assert.ok(!early.some((p) => pattern.test(p)), `${pattern} before entering`);
    // Of Noto Sans SC's numbered slices only those of "点击进入".
    const slices = early.filter((p) => /noto-sans-sc-\d+-/.test(p)).map((p) => /noto-sans-sc-(\d+)-/.exec(p)[1]);
    assert.deepEqual([...new Set(slices)].sort(), ['117', '118', '119']);

    await enterPage(page);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage')?.available === true);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('effects')?.built === true);
    const later = session.requests.map(pathOf);
    for (const pattern of [/three\.r128/, /fonts-cjk\.css$/, /gsap\.min\.js$/, /effects-panel\.js$/]) {
      assert.ok(later.some((p) => pattern.test(p)), `${pattern} after entering`);
    }
    // The page's Chinese texts now come from the web font's other slices (the search field's hint).
    // (Seen from the browser side: the page's resource timing buffer fills up on a page this size.)
    while (!session.requests.some((r) => /noto-sans-sc-(?!117-|118-|119-)\d+-/.test(pathOf(r)))) {
      await page.waitForFunction(() => true);
    }
    await page.click('#fullscreen-diy-btn');
    await page.waitForFunction(() => document.getElementById('fx-panel').classList.contains('show'));
    await session.screenshot('boot-entered-fonts');
  });
});

test('a lazy area loads on its first use: the cover in the player bar opens the song detail', async () => {
  await withPage(server, {}, async (session) => {
    const { page } = session;
    await enterPage(page);
    assert.ok(!session.requests.some((r) => /\/detail\/index\.js$/.test(pathOf(r))));
    await page.click('#control-cover');
    // Nothing plays yet: the detail area's own answer.
    await page.waitForFunction(() => document.getElementById('toast').textContent === '先播放或选择一首歌');
    assert.ok(session.requests.some((r) => /\/detail\/index\.js$/.test(pathOf(r))));
    assert.ok(await page.evaluate(() => window.__quillbeatTest.snapshot('detail') !== null));
  });
});

// The areas the first screen does not show (areas.js: AFTER_BOOT_AREAS), by their entry files.
const AFTER_BOOT = ['effects/effects-area.js', 'lyrics/index.js', 'local-library/index.js', 'chrome/guide-area.js',
  'timer/index.js', 'beats/index.js', 'shelf/shelf-area.js'];

test('the areas the first screen does not show come after the boot; a click or a start before them waits for them', async () => {
  const asked = new Map();
  // Seen here, not in the page's resource timing: its buffer fills up on a page this size.
  let lyricAsked = false;
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await withPage(server, {
    beforeGoto: async (page) => {
      await stubAudio(page, 60);
      await stubNoLyrics(page);
      await answerSongUrls(page);
      page.on('request', (request) => { if (/\/api\/lyric\?/.test(request.url())) lyricAsked = true; });
      for (const file of AFTER_BOOT) {
        await page.route(`**/assets/${file}`, async (route) => {
          asked.set(file, Date.now());
          // The lyrics area is held back: the areas after it wait in line.
          if (file === 'lyrics/index.js') await held;
          await route.continue();
        });
      }
    },
  }, async (session) => {
    const { page } = session;
    await page.waitForFunction(() => window.__quillbeatTest?.snapshot('boot')?.complete);
    const complete = await page.evaluate(() => performance.timeOrigin
      + performance.getEntriesByName('quillbeat:boot-complete')[0].startTime);
    // The effects area, first in line, comes in; the lyrics area is asked for and held.
    while (!asked.has('lyrics/index.js')) await page.waitForFunction(() => true);
    for (const [file, at] of asked) assert.ok(at >= complete - 5, `${file} asked before the boot completed`);
    assert.ok(asked.has('effects/effects-area.js'));

    // Entered while the lyrics area is held: the stage waits for the areas' stage parts.
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('splash').phase === 'hidden');
    assert.equal(await page.evaluate(() => window.__quillbeatTest.snapshot('stage')), null);
    // A start and a click on the guide's button, both before their areas are in.
    await withPlayer(page, (p) => {
      p.queue.replace([{ id: 7, name: 'Held', artist: 'Z', duration: 3000 }], 0);
      p.playAt(0, {});
    });
    await page.click('#visual-guide-btn');
    const before = await page.evaluate(() => ({
      src: window.__quillbeatTest.snapshot('player').src,
      lyrics: window.__quillbeatTest.snapshot('lyrics'),
      timer: window.__quillbeatTest.snapshot('timer'),
    }));
    assert.deepEqual(before, { src: '', lyrics: null, timer: null });

    release();
    // The start went ahead once they were in: the timer counts its listening session and the
    // lyrics area answered the start; the guide opened; the stage was built.
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('timer')?.listening === 'song:7', null, { timeout: 120000 });
    while (!lyricAsked) await page.waitForFunction(() => true);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('guide')?.active === true);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage') !== null);
    await session.screenshot('boot-after-areas');
  });
});

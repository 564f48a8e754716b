// Two sweeps over the served page. Every player hook the page's code calls is registered by
// some area once the page is up; and every element id named for a control exists once the user
// has opened its panel (the settings sheet and its tabs, the guide, the account sheet, the
// custom sleep time, the cover colour picker over a playing song's cover).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { enterPage, startServer, withPage } from './harness.mjs';
import { ASSETS, sourceFiles } from '../page-sources.mjs';
import { pngBytes } from './stage-harness.mjs';
import { stubNoLyrics, wavBytes, WAIT_MS } from './player-helpers.mjs';

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.stop();
});

// Hook names called through the player: `player.hook('name', …)`, `this.hook('name')`, and the
// one read directly (`this.hooks.name`, `player.hooks.name(…)`).
function calledHooks() {
  const names = new Set();
  for (const file of sourceFiles(ASSETS)) {
    const text = fs.readFileSync(file, 'utf8');
    for (const m of text.matchAll(/\bhook\(\s*['"]([A-Za-z]\w*)['"]/g)) names.add(m[1]);
    for (const m of text.matchAll(/\bthis\.hooks\.([A-Za-z]\w*)/g)) names.add(m[1]);
    for (const m of text.matchAll(/\bplayer\.hooks\.([A-Za-z]\w*)\s*\(/g)) names.add(m[1]);
  }
  return [...names].sort();
}

// Element ids named for controls, by the panel the user opens to reach them.
const PAGE_IDS = [
  // player bar
  'bottom-bar', 'bottom-handle', 'progress-bar', 'progress-fill', 'progress-thumb', 'control-cover', 'control-title',
  'control-artist', 'control-source', 'control-glass-svg', 'quality-control', 'quality-btn', 'quality-btn-label', 'play-btn',
  'play-icon', 'prev-btn', 'next-btn', 'heart-btn', 'collect-btn', 'play-mode-btn', 'play-mode-chip', 'time-display',
  'volume-control', 'volume-btn', 'volume-icon', 'volume-slider', 'volume-value', 'mini-queue-btn', 'mini-queue-popover',
  'immersive-btn', 'controls-hide-btn',
  // corner, cover card, banners, stage overlays
  'top-right', 'user-btn', 'user-avatar', 'user-vip-tag', 'user-capsule-hide-btn', 'visual-guide-btn', 'home-btn',
  'thumb-wrap', 'thumb-cover', 'thumb-title', 'thumb-artist', 'trial-banner', 'trial-text', 'trial-login-btn',
  'fx-fab', 'fx-fab-hide-btn', 'fullscreen-diy-btn', 'fullscreen-diy-zone', 'free-camera-hint', 'ai-depth-chip',
  'ai-depth-text', 'beat-chip', 'beat-text', 'gesture-hud', 'gesture-label', 'gesture-fill', 'gesture-confirm',
  'hand-canvas', 'source-fallback-notice', 'source-fallback-title', 'source-fallback-body', 'drop-overlay', 'file-input',
  'update-entry', 'update-progress-ring', 'empty-home', 'home-hero-bg-input', 'canvas-container', 'stage-lyrics',
  // search
  'search-area', 'search-stack', 'search-box', 'search-input', 'search-mode-tabs', 'search-mode-song',
  'search-mode-netease', 'search-mode-qq', 'search-mode-podcast', 'search-results', 'upload-actions',
  // library panel and its dialogs
  'playlist-panel', 'tab-queue', 'tab-pl', 'tab-podcast', 'tab-local-playlists', 'queue-pane', 'pl-pane', 'pl-list',
  'podcast-pane', 'playlist-source-filter', 'local-library-modal', 'local-library-search-input',
  'local-playlist-name-modal', 'local-playlist-delete-modal', 'local-song-delete-modal', 'collect-modal',
  'collect-new-name',
  // dialogs of the song and the cover
  'track-detail-modal', 'custom-lyric-modal', 'custom-lyric-input', 'cover-crop-modal', 'cover-crop-stage',
  'cover-crop-img', 'cover-crop-preview', 'cover-crop-zoom', 'clear-cover-btn', 'local-beat-modal', 'local-beat-title',
  'local-beat-sub', 'local-beat-desc', 'local-beat-status', 'local-beat-tab-qv', 'local-beat-tab-dj',
  'local-beat-start-btn', 'local-beat-later-btn', 'local-beat-cancel-btn',
  // update dialog
  'update-modal', 'update-modal-version', 'update-hero-main', 'update-list', 'update-footnote', 'update-primary-btn',
  'update-btn-fill', 'update-btn-label', 'update-cancel-btn',
];

const SETTINGS_IDS = [
  'fx-panel', 'fx-panel-scroll', 'diy-mode-btn', 'preset-grid', 'user-archive-grid', 'fx-advanced', 'fx-lyric-fold',
  'fx-overlay-fold', 'fx-stage-fold', 'fx-lyric-primary-controls',
  'fx-intensity', 'fx-depth', 'fx-coverres', 'fx-cineshake', 'fx-lyricglow', 'fx-bgopacity', 'fx-glassaberration',
  'fx-lyricspacing', 'fx-lyriclineheight', 'fx-lyricweight', 'fx-lyricscale', 'fx-lyricx', 'fx-lyricy', 'fx-lyricz',
  'fx-lyrictiltx', 'fx-lyrictilty', 'fx-wallpaperopacity', 'fx-shelfsize', 'fx-shelfx', 'fx-shelfy', 'fx-shelfz',
  'fx-shelfangle', 'fx-shelfopacity', 'fx-shelfbgalpha', 'fx-point', 'fx-speed', 'fx-twist', 'fx-color', 'fx-bloom',
  'fx-scatter', 'fx-bgfade', 'fx-strobe-bg-opacity', 't-cinema', 't-aidepth',
  'shelf-seg', 'shelf-camera-seg', 'shelf-presence-seg', 'cam-seg', 'lyric-flow-seg', 'performance-background-seg',
  'performance-quality-seg',
  'ui-accent-picker', 'visual-tint-picker', 'visual-tint-value', 'visual-tint-auto-btn', 'home-accent-picker',
  'home-icon-picker', 'visual-icon-picker', 'bg-color-picker', 'bg-color-value', 'bg-image-value', 'bg-media-hint',
  'background-image-input', 'global-bg-media-value', 'global-bg-media-hint', 'global-background-media-input',
  'shelf-accent-picker', 'lyric-color-picker', 'lyric-highlight-picker', 'lyric-glow-picker', 'lyric-color-grid',
  'lyric-font-grid', 'lyric-source-original', 'lyric-source-custom',
  'strobe-settings', 'strobe-background-toggle', 'strobe-opacity-slider',
  'topography-settings', 'topography-theme', 'topography-reset', 'topography-floating-toggle', 'topography-amplitude',
  'topography-terrain-density', 'topography-motion-speed', 'topography-glow-intensity', 'topography-floating-count',
  'topography-floating-intensity', 'topography-floating-speed', 'topography-floating-min-size',
  'topography-floating-max-size', 'topography-accent-color', 'topography-warm-color', 'topography-cool-color',
  'topography-fog-color', 'topography-background-color',
  ...Array.from({ length: 8 }, (_, i) => `topography-band-${i}`),
  'settings-sleep-presets', 'settings-sleep-enabled', 'settings-sleep-mode-button', 'music-cache-path',
  'audio-eq-enabled', 'audio-eq-preset', 'audio-preamp', 'audio-preamp-value', 'audio-eq-bands', 'audio-output-device',
  'audio-output-status',
];

const GUIDE_IDS = ['visual-guide', 'visual-guide-scrim', 'visual-guide-ring', 'visual-guide-card', 'visual-guide-kicker',
  'visual-guide-title', 'visual-guide-body', 'visual-guide-progress', 'visual-guide-hint', 'visual-guide-next'];
const ACCOUNT_IDS = ['login-modal', 'login-provider-netease', 'login-provider-qq', 'login-provider-kugou', 'login-account-card',
  'qq-web-login-card', 'qq-cookie-panel', 'refresh-qr-btn', 'user-modal', 'user-provider-netease', 'user-provider-qq',
  'user-provider-kugou', 'user-provider-both'];
const SLEEP_CUSTOM_IDS = ['settings-sleep-custom', 'settings-sleep-hours', 'settings-sleep-minutes'];
const COLOUR_POP_IDS = ['cover-color-pop', 'cover-color-art', 'cover-color-preview', 'cover-color-hint', 'cover-color-swatches',
  'cover-color-loupe'];

const missing = (page, ids) => page.evaluate((list) => list.filter((id) => !document.getElementById(id)), ids);
const shown = (page, id) => page.waitForFunction((i) => document.getElementById(i)?.classList.contains('show'), id);
const hidden = (page, id) => page.waitForFunction((i) => !document.getElementById(i)?.classList.contains('show'), id);

// The settings tab that holds an element, clicked.
async function showTabOf(page, selector) {
  const tab = await page.evaluate((s) => document.querySelector(s)?.closest('[data-tab]')?.dataset.tab, selector);
  if (tab) await page.click(`#fx-panel .fx-tab[data-tab="${tab}"]`);
}

const COVER = `data:image/png;base64,${pngBytes(48, 48, (x, y) => (x < 24 ? [220, 60, 40] : [40, 90, 200 + (y % 40)])).toString('base64')}`;

test('every player hook the page calls is registered once the page is up', async () => {
  const called = calledHooks();
  // The scan sees the calls (a broken pattern would find nothing and pass).
  for (const name of ['firstStart', 'freeCameraActive', 'openLogin', 'resolveLocalMediaUrl']) assert.ok(called.includes(name), name);
  await withPage(server, { webgl: false, allowConsoleErrors: [/Error creating WebGL context/] }, async ({ page }) => {
    page.setDefaultTimeout(WAIT_MS);
    await enterPage(page);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('player')?.started);
    const registered = (await page.evaluate(() => window.__quillbeatTest.snapshot('player').hooks));
    assert.deepEqual(called.filter((name) => !registered.includes(name)), []);
  });
});

test('every control id exists once the user has opened its panel', async () => {
  await withPage(server, {
    allowConsoleErrors: [/status of 5\d\d/],
    initScripts: ["localStorage.setItem('quillbeat-diy-player-mode-v1', '1');"],
    beforeGoto: async (page) => {
      const body = wavBytes(30);
      await page.route('**/api/audio?**', (route) => route.fulfill({ body, contentType: 'audio/wav' }));
      await page.route(/\/api\/song\/url\?/, (route) => route.fulfill({ json: { url: 'http://music.example/1.mp3', level: 'hires' } }));
      await stubNoLyrics(page);
    },
  }, async ({ page, screenshot }) => {
    page.setDefaultTimeout(WAIT_MS);
    await enterPage(page);
    assert.deepEqual(await missing(page, PAGE_IDS), [], 'page');

    // The settings sheet, every tab.
    await page.click('#fx-fab');
    await shown(page, 'fx-panel');
    for (const tab of await page.$$eval('#fx-panel .fx-tab', (els) => els.map((e) => e.dataset.tab))) {
      await page.click(`#fx-panel .fx-tab[data-tab="${tab}"]`);
    }
    assert.deepEqual(await missing(page, SETTINGS_IDS), [], 'settings');

    // The custom sleep time from its preset button.
    await showTabOf(page, '#settings-sleep-presets');
    await page.click('#settings-sleep-presets .sleep-preset:has-text("自定义")');
    await shown(page, 'settings-sleep-custom');
    assert.deepEqual(await missing(page, SLEEP_CUSTOM_IDS), [], 'custom sleep time');
    await page.click('#settings-sleep-custom button:has-text("取消")');
    await hidden(page, 'settings-sleep-custom');

    // The cover colour picker over the playing song's cover.
    await page.click('#fx-fab');
    await hidden(page, 'fx-panel');
    await page.evaluate(async (cover) => {
      const { player } = await import('/assets/player/index.js');
      player.queue.replace([{ id: 1, name: '封面', artist: 'X', cover }], 0);
    }, COVER);
    await page.click('#play-btn');
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage')?.uniforms?.uHasDepth > 0.5);
    await page.click('#fx-fab');
    await shown(page, 'fx-panel');
    await showTabOf(page, '#visual-tint-auto-btn');
    await page.click('#visual-tint-auto-btn');
    await shown(page, 'cover-color-pop');
    assert.deepEqual(await missing(page, COLOUR_POP_IDS), [], 'cover colour picker');
    await screenshot('sweep-cover-color-pop');
    await page.mouse.click(5, 5);
    await hidden(page, 'cover-color-pop');
    await page.click('#fx-fab');
    await hidden(page, 'fx-panel');

    // The guide, from its button.
    await page.click('#visual-guide-btn');
    await page.waitForFunction(() => document.body.classList.contains('visual-guide-active'));
    assert.deepEqual(await missing(page, GUIDE_IDS), [], 'guide');
    await page.click('#visual-guide [data-action="closeVisualGuide"]');
    await page.waitForFunction(() => !document.body.classList.contains('visual-guide-active'));

    // The account sheet: logged out, the user button opens the login.
    await page.click('#user-btn');
    await shown(page, 'login-modal');
    assert.deepEqual(await missing(page, ACCOUNT_IDS), [], 'accounts');
  });
});

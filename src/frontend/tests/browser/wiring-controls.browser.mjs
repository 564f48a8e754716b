// The page's controls reached the way a user reaches them: the settings button and its
// auto-hide, the settings sheet's labels and rows, the guide's way back in, the home button,
// the lyric source section and the song detail's lyric source. Two tables: every action name
// has a handler, and every element id named for a panel control exists once its panel is built.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { enterPage, startServer, withPage } from './harness.mjs';
import { pngBytes } from './stage-harness.mjs';
import { stubNoLyrics } from './player-helpers.mjs';

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.stop();
});

const DIY = "localStorage.setItem('quillbeat-diy-player-mode-v1', '1');";
const toastIs = (page, text) => page.waitForFunction((t) => document.getElementById('toast').textContent === t
  && document.getElementById('toast').classList.contains('show'), text);
const shown = (page, id) => page.evaluate((i) => document.getElementById(i)?.classList.contains('show') ?? false, id);
const bodyHas = (page, cls) => page.evaluate((c) => document.body.classList.contains(c), cls);

// Controls the page adds beside the shared tables (the settings button, the lyric editor's way in).
const PAGE_ACTIONS = ['openFxPanelFromFab', 'toggleFxFabAutoHide', 'openCustomLyricEditor'];

// Player hooks called by the engine and the song detail that another area must answer.
const PLAYER_HOOKS = ['isLoggedIn', 'openLogin', 'resetClimax', 'progressBurst', 'refreshVisualState', 'hideControlsSoon',
  'seekCursors', 'lyricSourceState', 'hasCustomLyrics', 'leaveImmersive', 'membershipLevel', 'loadCover', 'nowPlayingChanged',
  'firstStart', 'freeCameraActive'];

// Element ids the page's panels name for their controls, by panel. Left out: the desktop
// lyrics rows (only with a desktop window bridge) and what is built on demand (the custom
// sleep time dialog, the cover colour pop).
const PANEL_CONTROL_IDS = {
  settings: ['fx-panel-scroll', 'diy-mode-btn', 'preset-grid', 'user-archive-grid', 'strobe-settings', 'topography-settings',
    'topography-theme', 'topography-reset', 'topography-floating-toggle', 'strobe-background-toggle', 'strobe-opacity-slider',
    'fx-lyric-fold', 'fx-overlay-fold', 'fx-stage-fold', 'fx-advanced', 'fx-lyric-primary-controls',
    'fx-intensity', 'fx-depth', 'fx-coverres', 'fx-cineshake', 'fx-lyricglow', 'fx-bgopacity', 'fx-glassaberration',
    'fx-lyricspacing', 'fx-lyriclineheight', 'fx-lyricweight', 'fx-lyricscale', 'fx-lyricx', 'fx-lyricy', 'fx-lyricz',
    'fx-lyrictiltx', 'fx-lyrictilty', 'fx-wallpaperopacity', 'fx-shelfsize', 'fx-shelfx', 'fx-shelfy', 'fx-shelfz',
    'fx-shelfangle', 'fx-shelfopacity', 'fx-shelfbgalpha', 'fx-point', 'fx-speed', 'fx-twist', 'fx-color', 'fx-bloom',
    'fx-scatter', 'fx-bgfade', 'fx-strobe-bg-opacity',
    't-cinema', 't-bloom', 't-edge', 't-backgroundImageAsAlbumParticles', 't-wallpaperMode', 't-lyricGlow',
    't-lyricGlowBeat', 't-lyricGlowParticles', 't-lyricCameraLock', 't-shelfShowPodcasts', 't-shelfMergeCollections',
    't-liveBackgroundKeep', 't-aidepth',
    'shelf-seg', 'cam-seg', 'shelf-camera-seg', 'shelf-presence-seg', 'lyric-flow-seg', 'performance-background-seg',
    'performance-quality-seg',
    'ui-accent-picker', 'visual-tint-picker', 'visual-tint-value', 'visual-tint-auto-btn', 'home-accent-picker',
    'home-icon-picker', 'visual-icon-picker', 'bg-color-picker', 'bg-color-value', 'bg-image-value', 'bg-media-hint',
    'global-bg-media-value', 'global-bg-media-hint', 'shelf-accent-picker', 'lyric-color-picker', 'lyric-highlight-picker',
    'lyric-glow-picker', 'lyric-color-grid', 'lyric-font-grid', 'lyric-source-original', 'lyric-source-custom',
    'settings-sleep-presets', 'settings-sleep-enabled', 'settings-sleep-mode-button', 'music-cache-path',
    'audio-eq-enabled', 'audio-eq-preset', 'audio-preamp', 'audio-preamp-value', 'audio-eq-bands', 'audio-output-device',
    'audio-output-status', 'fx-fab', 'fx-fab-hide-btn', 'fullscreen-diy-btn'],
  library: ['queue-pane', 'pl-pane', 'podcast-pane', 'tab-queue', 'tab-pl', 'tab-podcast', 'tab-local-playlists', 'pl-list',
    'playlist-source-filter'],
  bar: ['progress-bar', 'progress-fill', 'progress-thumb', 'control-cover', 'control-title', 'control-artist', 'control-source',
    'quality-control', 'quality-btn', 'quality-btn-label', 'play-btn', 'play-icon', 'prev-btn', 'next-btn', 'heart-btn',
    'collect-btn', 'play-mode-btn', 'play-mode-chip', 'time-display', 'volume-control', 'volume-btn', 'volume-slider',
    'volume-value', 'mini-queue-btn', 'mini-queue-popover', 'immersive-btn', 'controls-hide-btn', 'bottom-handle'],
  corner: ['top-right', 'user-capsule-hide-btn', 'visual-guide-btn', 'home-btn', 'user-btn', 'thumb-wrap', 'thumb-cover',
    'thumb-title', 'thumb-artist', 'trial-banner', 'trial-text', 'trial-login-btn'],
};

test('settings button, labels, rows and the two tables: actions handled, panel controls present', async () => {
  await withPage(server, { initScripts: [DIY] }, async ({ page, screenshot }) => {
    await enterPage(page);

    // The round settings button opens and closes the sheet, and shows it is open.
    await page.click('#fx-fab');
    await page.waitForFunction(() => document.getElementById('fx-panel').classList.contains('show'));
    assert.deepEqual(await page.evaluate(() => {
      const fab = document.getElementById('fx-fab');
      return [fab.classList.contains('active'), fab.getAttribute('aria-expanded')];
    }), [true, 'true']);
    await screenshot('wiring-settings-open');

    const missing = await page.evaluate((table) => Object.entries(table)
      .flatMap(([panel, ids]) => ids.filter((id) => !document.getElementById(id)).map((id) => `${panel}:${id}`)), PANEL_CONTROL_IDS);
    assert.deepEqual(missing, []);

    const unhandled = await page.evaluate(async (extra) => {
      const names = await import('/assets/core/action-names.js');
      const { hasActionHandler } = await import('/assets/core/actions.js');
      const listed = [...names.NO_ARGUMENT_ACTIONS, ...names.VALUE_ACTIONS, ...names.INDEX_ACTIONS, ...names.EVENT_ACTIONS,
        ...Object.keys(names.OWN_ATTRIBUTE_ACTIONS), ...extra];
      const inDocument = [...document.querySelectorAll('[data-action]')].map((el) => el.dataset.action)
        .filter((n) => !names.ELEMENT_ACTIONS.includes(n));
      return [...new Set([...listed, ...inDocument])].filter((n) => !hasActionHandler(n));
    }, PAGE_ACTIONS);
    assert.deepEqual(unhandled, []);

    // The player's moments that other areas answer: each hook the player calls is registered.
    const unregistered = await page.evaluate(async (names) => {
      const { player } = await import('/assets/player/index.js');
      return names.filter((n) => typeof player.hooks[n] !== 'function');
    }, PLAYER_HOOKS);
    assert.deepEqual(unregistered, []);

    const labels = await page.evaluate(() => {
      const text = (sel) => document.querySelector(sel)?.textContent.trim();
      return {
        title: text('#fx-panel .fx-head .fx-title'),
        sub: text('#fx-panel .fx-head .fx-sub'),
        reset: [...document.querySelectorAll('#fx-advanced [data-action="resetFx"]')].map((b) => b.textContent),
        sleep: text('#settings-sleep .fx-section-label'),
        library: text('#playlist-panel .queue-head .fx-title'),
        podcastTab: text('#search-mode-podcast'),
        albumSwitch: document.getElementById('t-backgroundImageAsAlbumParticles').title,
        skull: text('#preset-grid .preset-card[data-preset="6"] .pc-desc'),
      };
    });
    assert.deepEqual(labels, {
      title: '设置', sub: 'QUILLBEAT SETTINGS', reset: ['恢复默认视觉'], sleep: '播放管理', library: '歌单 / 队列',
      podcastTab: 'Podcast', albumSwitch: '仅在专辑预设中，将背景图片作为粒子专辑的图案', skull: '骷髅·程序生成点云',
    });

    // The lyrics tab has its "歌词来源" section; without a song the custom button says so.
    await page.click('#fx-panel .fx-tab[data-tab="lyrics"]');
    const sourceLabels = await page.evaluate(() => [...document.querySelectorAll('#fx-lyric-fold .fx-section-label')]
      .map((l) => l.textContent));
    assert.ok(sourceLabels.indexOf('歌词来源') > sourceLabels.indexOf('歌词溢光颜色'));
    assert.ok(sourceLabels.indexOf('歌词来源') < sourceLabels.indexOf('字体与字距'));
    await page.click('#lyric-source-custom');
    await toastIs(page, '先播放或选择一首歌');

    // The global background medium through its row's file chooser.
    await page.click('#fx-panel .fx-tab[data-tab="appearance"]');
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'),
      page.click('.fx-media-row:has(#global-bg-media-value) [data-action="clickTarget"]')]);
    await chooser.setFiles({ name: 'sky.png', mimeType: 'image/png', buffer: pngBytes(24, 16, (x, y) => [40 + x, 90, 160 + y]) });
    await page.waitForFunction(() => document.getElementById('global-bg-media-value').textContent === '图片已设置');
    assert.equal(await page.textContent('#global-bg-media-hint'), '全局优先 · 清除后回退');
    await screenshot('wiring-settings-appearance');

    await page.click('#fx-fab');
    await page.waitForFunction(() => !document.getElementById('fx-panel').classList.contains('show'));

    // Auto-hide of the settings button: hidden until the pointer has left its corner once (and
    // the press protection of the last click has run out).
    await page.waitForFunction(() => !document.body.classList.contains('fx-fab-pressed'));
    const { width, height } = page.viewportSize();
    await page.mouse.move(width - 40, height - 130);
    await page.click('#fx-fab-hide-btn');
    await toastIs(page, '视觉控制台按钮已自动隐藏');
    await page.mouse.move(width - 50, height - 120);
    assert.equal(await bodyHas(page, 'fx-fab-peek'), false);
    await page.mouse.move(width / 2, height / 2, { steps: 2 });
    await page.mouse.move(width - 40, height - 130, { steps: 2 });
    await page.waitForFunction(() => document.body.classList.contains('fx-fab-peek'));
    assert.equal(await page.evaluate(() => localStorage.getItem('quillbeat-fx-fab-auto-hide-v1')), '1');
    assert.equal(await page.getAttribute('#fx-fab-hide-btn', 'title'), '取消自动隐藏视觉控制台');
  });
});

test('the guide can be seen again; the home button clears the stage and puts the search in front', async () => {
  await withPage(server, { initScripts: [DIY] }, async ({ page, screenshot }) => {
    await enterPage(page);
    await page.click('#visual-guide-btn');
    await page.waitForFunction(() => document.getElementById('visual-guide').classList.contains('show'));
    assert.equal(await page.textContent('#visual-guide-kicker'), '01 / Settings');
    assert.equal(await bodyHas(page, 'visual-guide-active'), true);
    await screenshot('wiring-guide-again');
    await page.click('#visual-guide-card [data-action="closeVisualGuide"]');
    await page.waitForFunction(() => !document.getElementById('visual-guide').classList.contains('show'));
    assert.equal(await page.evaluate(() => localStorage.getItem('quillbeat-visual-guide-seen-v2')), '1');

    await page.click('#fullscreen-diy-btn');
    await page.waitForFunction(() => document.getElementById('fx-panel').classList.contains('show'));
    await page.keyboard.press('KeyI');
    await page.waitForFunction(() => document.body.classList.contains('immersive-mode'));
    assert.equal(await shown(page, 'fx-panel'), false, 'immersive mode closed the sheet');
    // Asking for the sheet in immersive mode does nothing.
    await page.click('#fullscreen-diy-btn');
    assert.equal(await shown(page, 'fx-panel'), false);

    await page.evaluate(() => document.getElementById('home-btn').click());
    await page.waitForFunction(() => !document.body.classList.contains('immersive-mode'));
    await page.waitForFunction(() => document.activeElement?.id === 'search-input');
    assert.equal(await page.evaluate(() => window.__quillbeatTest.snapshot('chrome').immersive), false);
    await page.click('#fullscreen-diy-btn');
    await page.waitForFunction(() => document.getElementById('fx-panel').classList.contains('show'));
    await page.click('#home-btn');
    await page.waitForFunction(() => !document.getElementById('fx-panel').classList.contains('show'));
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'search-input');
  });
});

test('a restored song: the now-playing card, the lyric source in its detail, and custom lyrics from the settings', async () => {
  const song = { id: 77, name: '夜曲', artist: '周杰伦', provider: 'netease', duration: 226000 };
  const restore = `localStorage.setItem('quillbeat-last-playback-v1', ${JSON.stringify(JSON.stringify({ song, currentTime: 0, duration: 226, updatedAt: 1 }))});`;
  await withPage(server, { initScripts: [DIY, restore], beforeGoto: stubNoLyrics }, async ({ page, screenshot }) => {
    await enterPage(page);
    assert.deepEqual(await page.evaluate(() => ({
      visible: document.getElementById('thumb-wrap').classList.contains('visible'),
      title: document.getElementById('thumb-title').textContent,
      badge: document.getElementById('control-source').textContent,
    })), { visible: true, title: '夜曲', badge: '网易云' });

    const detail = async () => {
      await page.click('#control-cover');
      await page.waitForFunction(() => document.getElementById('track-detail-modal').classList.contains('show'));
      const out = await page.evaluate(() => {
        const keys = [...document.querySelectorAll('#track-detail-body .detail-key')];
        const row = keys.find((k) => k.textContent === '歌词源');
        return { source: row?.nextElementSibling.textContent, chips: [...document.querySelectorAll('.detail-chip')].map((c) => c.textContent) };
      });
      await page.click('#track-detail-modal [data-action="closeTrackDetailModal"]');
      await page.waitForFunction(() => !document.getElementById('track-detail-modal').classList.contains('show'));
      return out;
    };
    // Nothing loaded for it yet: the stage shows the placeholder line.
    assert.deepEqual(await detail(), { source: '占位歌词', chips: ['网易云音乐'] });

    await page.click('#fullscreen-diy-btn');
    await page.click('#fx-panel .fx-tab[data-tab="lyrics"]');
    await page.click('#lyric-source-custom');
    await page.waitForFunction(() => document.getElementById('custom-lyric-modal').classList.contains('show'));
    assert.equal(await page.textContent('#custom-lyric-title'), '夜曲');
    await page.fill('#custom-lyric-input', '[00:01.00]一群嗜血的蚂蚁\n[00:05.00]被腐肉所吸引');
    await page.click('#custom-lyric-modal [data-action="saveCustomLyricForCurrent"]');
    await page.waitForFunction(() => !document.getElementById('custom-lyric-modal').classList.contains('show'));
    assert.deepEqual(await page.evaluate(() => ['active', 'has-custom']
      .map((c) => document.getElementById('lyric-source-custom').classList.contains(c))), [true, true]);
    await screenshot('wiring-lyric-source');
    await page.click('#fx-panel [data-action="closeSettingsPanel"]');

    assert.deepEqual(await detail(), { source: '自定义歌词', chips: ['网易云音乐', '自定义歌词'] });

    // Back to the original: the detail says so, the saved text still earns its chip.
    await page.click('#fullscreen-diy-btn');
    await page.click('#lyric-source-original');
    await toastIs(page, '已切换到原歌词');
    await page.click('#fx-panel [data-action="closeSettingsPanel"]');
    assert.deepEqual(await detail(), { source: '占位歌词', chips: ['网易云音乐', '自定义歌词'] });
  });
});

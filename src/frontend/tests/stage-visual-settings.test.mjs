import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  VISUAL_SETTINGS_KEY, IOS_CAMERA_MIGRATION_KEY, DEFAULT_VISUAL_SETTINGS, DEFAULT_ARCHIVE_SNAPSHOT,
  loadVisualSettings, saveVisualSettings, createVisualSettings, loadCommittedPreset, normalizeHexColor,
  normalizeLyricFlowMode, normalizeDesktopLyricsFps, normalizeCoverResolution, normalizeBackgroundPolicy,
} from '../assets/stage/visual-settings.mjs';

function memoryStorage(init = {}) {
  const map = new Map(Object.entries(init));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => { map.set(k, String(v)); },
  };
}

const stored = (rec) => memoryStorage({ [VISUAL_SETTINGS_KEY]: JSON.stringify(rec) });
const load = (rec, opts) => createVisualSettings(stored(rec), opts);

test('field load rules: missing, zero and wrong values each read as their rule says', () => {
  const cases = [
    // [stored fields, field, expected]
    [{ preset: 3 }, 'preset', 5],
    [{ preset: 3, visualPresetSchema: 'laser-preset-v1' }, 'preset', 3],
    [{ preset: 42, visualPresetSchema: 'laser-preset-v1' }, 'preset', 10],
    [{ preset: 'x' }, 'preset', 0],
    [{ cinemaShake: 0 }, 'cinemaShake', 0],
    [{}, 'cinemaShake', 0.5],
    [{ bgFade: 0 }, 'bgFade', 0],
    [{ bloomStrength: 0 }, 'bloomStrength', 0],
    [{ lyricGlowStrength: 0 }, 'lyricGlowStrength', 0],
    [{ intensity: 9 }, 'intensity', 1.6],
    [{ intensity: '0.5' }, 'intensity', 0.5],
    [{ intensity: 'loud' }, 'intensity', 0.85],
    [{}, 'coverResolution', 1],
    [{ coverResolution: 0 }, 'coverResolution', 1],
    [{ coverResolution: 'x' }, 'coverResolution', 1],
    [{ coverResolution: 0.1 }, 'coverResolution', 0.75],
    [{ coverResolution: 1.55 }, 'coverResolution', 1.55],
    [{ topographyBands: ['x', 200] }, 'topographyBands', [90, 100, 50, 50, 50, 50, 50, 48]],
    [{ topographyBands: [10.6] }, 'topographyBands', [11, 92, 50, 50, 50, 50, 50, 48]],
    [{ topographyEnabledBands: [false, 0, null] }, 'topographyEnabledBands', [false, true, true, true, true, true, true, true]],
    [{ topographyTheme: 'koi-pond' }, 'topographyTheme', 'koi-pond'],
    [{ topographyTheme: 'lava' }, 'topographyTheme', 'nocturnal'],
    [{}, 'topographyCoolColor', '#004DFF'],
    [{ topographyCoolColor: '#abc' }, 'topographyCoolColor', '#aabbcc'],
    [{ lyricFont: 'comic' }, 'lyricFont', 'sans'],
    [{}, 'lyricFont', 'sans'],
    [{ lyricFont: 'kai-song' }, 'lyricFont', 'kai-song'],
    [{ lyricFlowMode: 'orbit' }, 'lyricFlowMode', 'auto'],
    [{ lyricFlowMode: 'zigzag' }, 'lyricFlowMode', 'single'],
    [{ liveBackgroundKeep: true, performanceBackground: 'release' }, 'performanceBackground', 'keep'],
    [{ liveBackgroundKeep: true, performanceBackground: 'release' }, 'liveBackgroundKeep', true],
    [{ performanceBackground: 'keep' }, 'liveBackgroundKeep', true],
    [{ performanceQuality: 'max' }, 'performanceQuality', 'high'],
    [{ desktopLyricsFps: 25, desktopLyricsSchema: 'desktop-lyrics-v3' }, 'desktopLyricsFps', 24],
    [{ desktopLyricsFps: 0, desktopLyricsSchema: 'desktop-lyrics-v3' }, 'desktopLyricsFps', 0],
    [{ desktopLyricsFps: 25 }, 'desktopLyricsFps', 60],
    [{ desktopLyricsCinema: false }, 'desktopLyricsCinema', true],
    [{ shelfAngleY: 20, shelfAngleYManual: false, shelfCameraMode: 'static' }, 'shelfAngleY', -15],
    [{ shelfAngleY: 20, shelfAngleYManual: true, shelfCameraMode: 'static' }, 'shelfAngleY', 20],
    [{ shelfAngleY: 20 }, 'shelfAngleY', 0],
    [{ shelfPresence: 'sometimes' }, 'shelfPresence', 'auto'],
    [{}, 'shelfPresence', 'always'],
    [{}, 'shelfShowPodcasts', true],
    [{ shelfShowPodcasts: false }, 'shelfShowPodcasts', false],
    [{ shelf: 'floor' }, 'shelf', 'side'],
    [{ bloom: 'true' }, 'bloom', false],
    [{ bloom: true }, 'bloom', true],
    [{ cinema: 0 }, 'cinema', true],
    [{ cinema: false }, 'cinema', false],
    [{ lyricGlowParticles: 1 }, 'lyricGlowParticles', true],
    [{ visualTintMode: 'CUSTOM' }, 'visualTintMode', 'auto'],
    [{ visualTintColor: ' #ABC ' }, 'visualTintColor', '#aabbcc'],
    [{ visualTintColor: 'red' }, 'visualTintColor', '#9db8cf'],
    [{}, 'lyricHighlightColor', '#fff0b8'],
    [{}, 'lyricGlowColor', '#9db8cf'],
    [{}, 'uiAccentColor', '#00f5d4'],
    [{ uiAccentColor: 'nope' }, 'uiAccentColor', '#00f5d4'],
    [{}, 'homeAccentColor', '#00f5d4'],
    [{}, 'homeIconColor', '#ffffff'],
    [{ homeIconColor: 'nope' }, 'homeIconColor', '#f4d28a'],
    [{ visualIconColor: 'nope' }, 'visualIconColor', '#7fd8ff'],
    [{}, 'backgroundOpacity', 1],
    [{}, 'controlGlassChromaticOffset', 90],
    [{ floatLayer: true, aiDepth: true, backCover: true, particleLyrics: false }, 'aiDepth', false],
    [{ particleLyrics: false }, 'particleLyrics', true],
    [{ cam: 'gesture' }, 'cam', 'off'],
    [{ wallpaperMode: true }, 'wallpaperMode', false],
    [{ backgroundImage: 'javascript:alert(1)' }, 'backgroundImage', ''],
    [{ backgroundImage: 'https://img.example/a.jpg' }, 'backgroundImage', 'https://img.example/a.jpg'],
    [{ backgroundMedia: { type: 'video', id: 'bg-video-1' } }, 'backgroundMedia',
      { type: 'video', id: 'bg-video-1', src: '', name: '', mime: '', size: 0 }],
  ];
  for (const [rec, field, want] of cases) {
    assert.deepEqual(load(rec)[field], want, `${JSON.stringify(rec)} → ${field}`);
  }
});

test('background colour mode is derived from the colour flag, colour and opacity when not stored', () => {
  const cases = [
    [{ backgroundColorMode: 'cover', backgroundColorCustom: true }, 'cover'],
    [{ backgroundColorMode: 'custom' }, 'custom'],
    [{ backgroundColorCustom: true }, 'custom'],
    [{ backgroundColor: '#102030' }, 'custom'],
    [{ backgroundColor: '#102030', backgroundColorCustom: false }, 'cover'],
    [{ backgroundColorCustom: false, backgroundOpacity: 0.5 }, 'custom'],
    [{}, 'cover'],
  ];
  for (const [rec, want] of cases) {
    const live = load(rec);
    assert.equal(live.backgroundColorMode, want, JSON.stringify(rec));
    assert.equal(live.backgroundColorCustom, want === 'custom');
  }
});

test('a first start uses the archive snapshot; unreadable records fall back to the defaults', () => {
  const first = createVisualSettings(memoryStorage());
  assert.equal(first.preset, 0);
  assert.equal(first.shelf, 'side');
  assert.equal(first.shelfShowPodcasts, false);
  assert.equal(first.coverResolution, 1.55);
  assert.equal(first.lyricFlowMode, 'single');
  assert.equal(first.lyricFont, 'hei');
  assert.equal(DEFAULT_ARCHIVE_SNAPSHOT.visualPresetSchema, 'laser-preset-v1');
  assert.ok(!('backgroundImage' in DEFAULT_ARCHIVE_SNAPSHOT) && !('wallpaperOpacity' in DEFAULT_ARCHIVE_SNAPSHOT));

  for (const text of ['{not json', '[1,2]', '"text"', 'null']) {
    const s = memoryStorage({ [VISUAL_SETTINGS_KEY]: text });
    assert.deepEqual(loadVisualSettings(s), {}, text);
    assert.deepEqual(createVisualSettings(s).topographyBands, [...DEFAULT_VISUAL_SETTINGS.topographyBands]);
  }
  const refusing = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('denied'); } };
  assert.deepEqual(loadVisualSettings(refusing), {});
  assert.doesNotThrow(() => saveVisualSettings(refusing, createVisualSettings(refusing)));
});

test('the touch-device camera migration rewrites the stored record once', () => {
  const s = stored({ shelfCameraMode: 'static', shelfAngleY: 25, shelfAngleYManual: true, preset: 2 });
  const live = createVisualSettings(s, { mobileRuntime: true });
  assert.equal(live.shelfCameraMode, 'dynamic');
  assert.equal(live.shelfAngleY, 0);
  assert.equal(s.getItem(IOS_CAMERA_MIGRATION_KEY), '1');
  assert.equal(JSON.parse(s.getItem(VISUAL_SETTINGS_KEY)).shelfCameraMode, 'dynamic');

  // Once migrated, a later static choice stays.
  s.setItem(VISUAL_SETTINGS_KEY, JSON.stringify({ shelfCameraMode: 'static' }));
  assert.equal(createVisualSettings(s, { mobileRuntime: true }).shelfCameraMode, 'static');

  // A first start on a touch device writes the record back at once.
  const fresh = memoryStorage();
  createVisualSettings(fresh, { mobileRuntime: true });
  const written = JSON.parse(fresh.getItem(VISUAL_SETTINGS_KEY));
  assert.equal(written.shelfCameraMode, 'dynamic');
  assert.equal(written.shelfAngleY, 0);
  // Not on the desktop runtime.
  const desk = stored({ shelfCameraMode: 'static' });
  createVisualSettings(desk);
  assert.equal(desk.getItem(IOS_CAMERA_MIGRATION_KEY), null);
});

test('save writes the normalised record with both tags and leaves out the memory-only fields', () => {
  const s = memoryStorage();
  const live = createVisualSettings(s);
  Object.assign(live, {
    cinemaShake: 0, preset: 3, aiDepth: true, floatLayer: true, cam: 'gesture', wallpaperMode: true,
    backgroundImage: 'https://img.example/a.jpg', backgroundMedia: { type: 'image', src: 'https://img.example/a.jpg' },
    intensity: 7, visualTintColor: '#ABCDEF',
  });
  saveVisualSettings(s, live);
  const rec = JSON.parse(s.getItem(VISUAL_SETTINGS_KEY));
  assert.equal(rec.visualPresetSchema, 'laser-preset-v1');
  assert.equal(rec.desktopLyricsSchema, 'desktop-lyrics-v3');
  for (const k of ['floatLayer', 'backCover', 'aiDepth', 'particleLyrics']) assert.ok(!(k in rec), k);
  assert.equal(rec.backgroundImage, '');
  assert.equal(rec.backgroundMedia, null);
  assert.equal(rec.wallpaperMode, false);
  assert.equal(rec.cam, 'off');
  assert.equal(rec.intensity, 1.6);
  assert.equal(rec.visualTintColor, '#abcdef');
  // Round trip: the zero and the void preset survive a restart.
  const again = createVisualSettings(s);
  assert.equal(again.cinemaShake, 0);
  assert.equal(again.preset, 3);
  assert.equal(loadCommittedPreset(s), 3);
});

test('committed preset and normalisers', () => {
  assert.equal(loadCommittedPreset(memoryStorage()), 0);
  assert.equal(loadCommittedPreset(stored({ intensity: 1 })), 0);
  assert.equal(loadCommittedPreset(stored({ preset: 3 })), 5);
  assert.equal(loadCommittedPreset(memoryStorage({ [VISUAL_SETTINGS_KEY]: '{' })), 0);

  for (const [input, fb, want] of [['#ABC', undefined, '#aabbcc'], ['  #A1B2C3 ', '#000000', '#a1b2c3'],
    ['#12345', '#FFEEDD', '#ffeedd'], [42, 'nope', '#a9b8c8'], ['#gggggg', '#000000', '#000000']]) {
    assert.equal(normalizeHexColor(input, fb), want);
  }
  for (const [input, want] of [[-1, 0], [NaN, 0], [24, 24], [26, 24], [27, 30], [45, 30], [46, 60], [90, 60], [91, 120]]) {
    assert.equal(normalizeDesktopLyricsFps(input), want, String(input));
  }
  assert.equal(normalizeLyricFlowMode('cascade'), 'cascade');
  assert.equal(normalizeLyricFlowMode('push'), 'auto');
  assert.equal(normalizeCoverResolution(2), 1.55);
  assert.equal(normalizeBackgroundPolicy('auto', true), 'keep');
  assert.equal(normalizeBackgroundPolicy('release', false), 'release');
  assert.equal(normalizeBackgroundPolicy('bogus', false), 'auto');
});

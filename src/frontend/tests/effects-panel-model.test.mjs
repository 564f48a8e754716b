import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sliderById, formatSliderValue, sliderValue, sliderDefault, flipSwitch, chooseSegment, SEGMENTS,
  resetEverything, applySnapshot, activeSwatch, subPanelAnchor, SLIDERS } from '../assets/effects/panel-model.mjs';
import { DEFAULT_VISUAL_SETTINGS, cloneRecord } from '../assets/stage/visual-settings.mjs';
import { normalizeSnapshot } from '../assets/effects/archives.mjs';

const record = (over = {}) => ({ ...cloneRecord(DEFAULT_VISUAL_SETTINGS), ...over });

test('slider outputs and values', () => {
  const cases = [
    ['fx-coverres', 1.55, '183x183'], ['fx-coverres', 0.75, '89x89'], ['fx-strobe-bg-opacity', 0.65, '65%'],
    ['fx-lyricspacing', 0.005, '0.005'], ['fx-lyricweight', 850, '850'], ['fx-glassaberration', 90.4, '90'],
    ['fx-lyrictiltx', -12.6, '-13'], ['fx-shelfangle', -15, '-15'], ['fx-bgfade', 0, '0.00'], ['fx-intensity', 0.856, '0.86'],
  ];
  for (const [id, v, want] of cases) assert.equal(formatSliderValue(sliderById(id), v), want, id);
  assert.equal(sliderValue(sliderById('fx-lyricweight'), 726), 750);
  assert.equal(sliderValue(sliderById('fx-lyricweight'), 9999), 900);
  assert.equal(sliderValue(sliderById('fx-bgfade'), '0'), 0);
  assert.equal(sliderValue(sliderById('fx-bgfade'), 'x'), 0.2, 'unreadable input takes the default');
  assert.equal(sliderDefault(sliderById('fx-shelfangle'), record({ shelfCameraMode: 'static' })), -15);
  assert.equal(sliderDefault(sliderById('fx-shelfangle'), record({ shelfCameraMode: 'dynamic' })), 0);
  assert.equal(new Set(SLIDERS.map((s) => s.id)).size, SLIDERS.length);
});

test('switches: toasts, the retired float layer, the locked wallpaper mode, unsaved AI depth', () => {
  const s = record();
  assert.deepEqual(flipSwitch(s, 'cinema'), { toast: '已关闭电影镜头', save: true });
  assert.equal(s.cinema, false);
  assert.deepEqual(flipSwitch(s, 'floatLayer'), { toast: '', save: false });
  assert.equal(s.floatLayer, false);
  assert.deepEqual(flipSwitch(s, 'wallpaperMode'), { toast: '开发中，暂不可用', save: true });
  assert.equal(s.wallpaperMode, false);
  assert.deepEqual(flipSwitch(s, 'aiDepth'), { toast: '已开启后台 AI 立体增强', save: false });
  flipSwitch(s, 'liveBackgroundKeep');
  assert.equal(s.performanceBackground, 'keep');
  assert.equal(flipSwitch(s, 'nope'), null);
});

test('segmented controls and the two bulk changes', () => {
  const s = record({ shelfAngleY: 22, shelfAngleYManual: true });
  const seg = (id) => SEGMENTS.find((x) => x.id === id);
  assert.equal(chooseSegment(s, seg('shelf-camera-seg'), 'static'), '3D歌单架: 静态镜头');
  assert.deepEqual([s.shelfAngleY, s.shelfAngleYManual], [-15, false]);
  assert.equal(chooseSegment(s, seg('desktop-lyrics-fps-seg'), '0'), '桌面歌词帧数无上限');
  assert.equal(s.desktopLyricsFps, 0);
  assert.equal(chooseSegment(s, seg('shelf-seg'), 'bogus'), null);

  const live = record({ shelf: 'stage', shelfCameraMode: 'static', shelfPresence: 'auto', bgFade: 0.9, cam: 'gesture',
    backgroundImage: 'blob:x', preset: 7 });
  resetEverything(live);
  assert.deepEqual([live.shelf, live.shelfCameraMode, live.shelfPresence, live.shelfAngleY, live.bgFade, live.cam, live.backgroundImage],
    ['stage', 'static', 'auto', -15, 0.2, 'off', 'blob:x']);

  const target = record();
  const preset = applySnapshot(target, normalizeSnapshot({ preset: 8, bgFade: 0, particleLyrics: false }));
  assert.deepEqual([preset, target.bgFade, target.particleLyrics, target.wallpaperMode, target.cam], [8, 0, false, false, 'off']);
  assert.equal(target.preset, 0, 'the preset goes through setPreset');
});

test('lyric swatch and sub-panel placement', () => {
  assert.equal(activeSwatch(record()), -1);
  assert.equal(activeSwatch(record({ lyricColorMode: 'custom', lyricColor: '#3C9FE0' })), 13);
  assert.equal(activeSwatch(record({ lyricColorMode: 'custom', lyricColor: '#123456' })), null);
  // Cards 10, 9 lead the grid: in rows of two both sub-panels follow card 2; in rows of one, their own card.
  assert.deepEqual([subPanelAnchor(0, 2, 10), subPanelAnchor(1, 2, 10), subPanelAnchor(9, 2, 9), subPanelAnchor(1, 1, 10)], [1, 1, 8, 1]);
});

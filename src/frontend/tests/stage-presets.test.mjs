import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PRESET } from '../assets/stage/preset-ids.mjs';
import { PRESET_LIST, PRESETS_BY_ID, presetById } from '../assets/stage/presets/index.mjs';
import { PRESET_CARD_ORDER, PRESET_CONFIG, SLIDERS } from '../assets/effects/panel-model.mjs';
import { DEFAULT_VISUAL_SETTINGS, normalizePreset, VISUAL_PRESET_SCHEMA } from '../assets/stage/visual-settings.mjs';

test('the registry holds every stored id once, with what the stage and the panel need', () => {
  assert.deepEqual(PRESETS_BY_ID.map((p) => p.id), Object.values(PRESET).sort((a, b) => a - b));
  assert.equal(new Set(PRESET_LIST.map((p) => p.key)).size, PRESET_LIST.length);
  for (const p of PRESET_LIST) {
    assert.ok(p.label && p.description, p.key);
    assert.equal(p.camera.length, 3, p.key);
    for (const k of ['s0', 'b0', 'c0', 's1', 'b1', 'k1']) assert.equal(typeof p.transition[k], 'number', `${p.key} ${k}`);
    if (p.layer) assert.ok(p.layer.name && typeof p.layer.load === 'function' && typeof p.layer.create === 'function', p.key);
    if (p.panel) assert.ok(p.panel.kind && p.panel.configLabel && typeof p.panel.rows === 'function', p.key);
    for (const field of Object.keys(p.defaults)) assert.deepEqual(DEFAULT_VISUAL_SETTINGS[field], p.defaults[field], field);
  }
  // An unknown id reads as the cover field.
  assert.equal(presetById(42).id, PRESET.COVER_FIELD);
  assert.equal(presetById(undefined).id, PRESET.COVER_FIELD);
});

test('the traits answer what the stage, the lyrics, the shelf and the beat prefetch asked by id', () => {
  const ids = (pred) => PRESETS_BY_ID.filter(pred).map((p) => p.id);
  const { SKULL, STROBE, TOPOGRAPHY, HEXAGRAM, GALAXY, COVER_FIELD, PARTICLE_CLOCK, VINYL } = PRESET;
  const cases = [
    ['hides the field', (p) => !p.drawsField, [SKULL, STROBE, TOPOGRAPHY]],
    ['no field bloom', (p) => !p.fieldBloom, [HEXAGRAM]],
    ['separated audio bands', (p) => p.audioBands === 'separated', ids((p) => p.id >= VINYL)],
    ['shapes its audio', (p) => !!p.shapeAudio, [GALAXY, HEXAGRAM]],
    ['light beat prefetch', (p) => p.lightPrefetch, [PARTICLE_CLOCK]],
    ['skull lyric layout', (p) => p.lyricLayout === 'skull', [SKULL]],
    ['galaxy lyric layout', (p) => p.lyricLayout === 'galaxy', [GALAXY]],
    ['skull shelf layout', (p) => p.shelfLayout === 'skull', [SKULL]],
    ['galaxy shelf layout', (p) => p.shelfLayout === 'galaxy', [GALAXY]],
    ['pointer ripples', (p) => p.pointerRipples, [COVER_FIELD]],
    ['quick cover mix', (p) => p.quickCoverMix, [COVER_FIELD]],
    ['background as cover particles', (p) => p.backgroundAsCoverParticles, [COVER_FIELD]],
    ['dims the field', (p) => p.particleDim !== 1, [SKULL]],
    ['draws a layer', (p) => !!p.layer, [SKULL, HEXAGRAM, PARTICLE_CLOCK, STROBE, TOPOGRAPHY]],
    ['no card', (p) => !p.card, [HEXAGRAM]],
  ];
  for (const [name, pred, want] of cases) assert.deepEqual(ids(pred), [...want].sort((a, b) => a - b), name);
});

test('the panel keeps its card order and sub-panels; stored records keep their ids', () => {
  assert.deepEqual(PRESET_CARD_ORDER, [10, 9, 0, 8, 6, 5, 4, 2, 1, 3]);
  assert.deepEqual(PRESET_CONFIG, { 9: ['strobe', '配置闪光灯'], 10: ['topography', '配置音域回响'] });
  assert.equal(SLIDERS.find((s) => s.field === 'strobeCustomBackgroundOpacity').group, 'strobe');
  // Before the void preset existed, 3 meant the galaxy.
  assert.equal(normalizePreset(3, 'old'), PRESET.GALAXY);
  assert.equal(normalizePreset(3, VISUAL_PRESET_SCHEMA), PRESET.VOID);
  assert.equal(normalizePreset(99, VISUAL_PRESET_SCHEMA), PRESET.TOPOGRAPHY);
});

// Preset 10, the sonic topography: a terrain of frequency bands with ripples and floating cubes
// instead of the field; its sub-panel sets the theme, the colours, the bands and the cubes.
import { PRESET } from '../preset-ids.mjs';
import { TOPOGRAPHY_DEFAULTS, TOPOGRAPHY_THEMES, TOPOGRAPHY_BANDS, applyTopographyTheme,
  resetTopography } from '../layers/topography.mjs';

const COLORS = [['topography-background-color', '背景', 'topographyBackgroundColor'], ['topography-fog-color', '雾色', 'topographyFogColor'],
  ['topography-cool-color', '冷色', 'topographyCoolColor'], ['topography-warm-color', '暖色', 'topographyWarmColor'],
  ['topography-accent-color', '波纹', 'topographyAccentColor']];

function rows(ui) {
  const { el } = ui;
  const select = el('select', { id: 'topography-theme', 'aria-label': '主题' },
    [...TOPOGRAPHY_THEMES.map((t) => el('option', { value: t.key, text: t.label })), el('option', { value: 'custom', text: '自定义' })]);
  const range = (id, label, field, min = 0, max = 100) => el('label', { class: 'fx-slider' }, [
    el('span', { class: 'fx-slider-label', text: label }),
    el('input', { type: 'range', id, min, max, step: 1, dataset: { topo: field } }),
    el('output', { id: `${id}-value` })]);
  const bands = TOPOGRAPHY_BANDS.map((b) => el('div', { class: 'topography-band', dataset: { band: String(b.index) } }, [
    el('button', { type: 'button', class: 'fx-band-switch', id: `topography-band-toggle-${b.index}`, dataset: { band: String(b.index) },
      text: `${b.label} ${b.low}-${b.high}Hz` }),
    el('input', { type: 'range', id: `topography-band-${b.index}`, min: 0, max: 100, step: 1, dataset: { band: String(b.index) } }),
    el('output', { id: `topography-band-${b.index}-value` })]));
  return [
    el('div', { class: 'fx-sub', text: '音域回响' }),
    select,
    ...COLORS.map(([id, label, field]) => el('label', { class: 'fx-color-row' }, [
      el('span', { class: 'fx-color-label', text: label }), el('input', { type: 'color', id, dataset: { topoColor: field } })])),
    range('topography-glow-intensity', '发光强度', 'topographyGlowIntensity', 40, 220),
    ...bands,
    range('topography-motion-speed', '运动速度', 'topographyMotionSpeed'),
    range('topography-amplitude', '地形振幅', 'topographyAmplitude'),
    range('topography-terrain-density', '网格密度', 'topographyTerrainDensity'),
    el('button', { type: 'button', class: 'fx-toggle', id: 'topography-floating-toggle', role: 'switch' }, [el('span', { text: '启用' }), el('i', { class: 'fx-toggle-knob' })]),
    el('div', { class: 'topography-floating', id: 'topography-floating-sliders' }, [
      range('topography-floating-intensity', '响应强度', 'topographyFloatingIntensity'),
      range('topography-floating-min-size', '最小尺寸', 'topographyFloatingMinSize'),
      range('topography-floating-max-size', '最大尺寸', 'topographyFloatingMaxSize'),
      range('topography-floating-speed', '运动速度', 'topographyFloatingSpeed'),
      range('topography-floating-count', '方块数量', 'topographyFloatingCount')]),
    el('button', { type: 'button', class: 'glass-btn', id: 'topography-reset', text: '恢复默认' }),
  ];
}

function sync({ doc, settings }) {
  const setRange = (id, v) => {
    const input = doc.getElementById(id);
    if (input) input.value = String(v);
    const out = doc.getElementById(`${id}-value`);
    if (out) out.textContent = String(Math.round(v));
  };
  const theme = doc.getElementById('topography-theme');
  if (theme) theme.value = settings.topographyTheme;
  for (const input of doc.querySelectorAll('#topography-settings input[type=color]')) input.value = String(settings[input.dataset.topoColor]).toLowerCase();
  for (const input of doc.querySelectorAll('#topography-settings input[type=range][data-topo]')) setRange(input.id, settings[input.dataset.topo]);
  TOPOGRAPHY_BANDS.forEach((b) => {
    setRange(`topography-band-${b.index}`, settings.topographyBands[b.index]);
    const on = settings.topographyEnabledBands[b.index] !== false;
    const input = doc.getElementById(`topography-band-${b.index}`);
    if (input) input.disabled = !on;
    doc.getElementById(`topography-band-toggle-${b.index}`)?.classList.toggle('on', on);
  });
  const floating = settings.topographyFloatingBlocks;
  doc.getElementById('topography-floating-toggle')?.classList.toggle('on', floating);
  doc.getElementById('topography-floating-sliders')?.classList.toggle('disabled', !floating);
}

// A colour of its own makes the theme "custom".
function color(t, ui) {
  if (t.type !== 'color' || !t.dataset.topoColor) return false;
  ui.settings[t.dataset.topoColor] = t.value.toUpperCase();
  ui.settings.topographyTheme = 'custom';
  sync(ui); ui.save();
  return true;
}

function input(t, ui) {
  const { settings } = ui;
  if (t.type === 'range' && t.dataset.topo) {
    const field = t.dataset.topo;
    settings[field] = Math.round(Number(t.value));
    if (field === 'topographyTerrainDensity' || field === 'topographyFloatingCount') ui.effects()?.topography.scheduleRebuild();
    sync(ui); ui.save();
    return true;
  }
  if (t.type === 'range' && t.dataset.band) {
    const bands = [...settings.topographyBands];
    bands[Number(t.dataset.band)] = Math.round(Number(t.value));
    settings.topographyBands = bands;
    sync(ui); ui.save();
    return true;
  }
  return color(t, ui);
}

function change(t, ui) {
  if (color(t, ui)) return true;
  if (t.id !== 'topography-theme') return false;
  applyTopographyTheme(ui.settings, t.value);
  sync(ui); ui.save();
  return true;
}

function click(t, ui) {
  const { settings } = ui;
  const band = t.closest?.('.fx-band-switch');
  if (band) {
    const list = [...settings.topographyEnabledBands];
    const i = Number(band.dataset.band);
    list[i] = !list[i];
    settings.topographyEnabledBands = list;
    sync(ui); ui.save();
    return true;
  }
  if (t.closest?.('#topography-floating-toggle')) {
    settings.topographyFloatingBlocks = !settings.topographyFloatingBlocks;
    sync(ui); ui.save();
    return true;
  }
  if (t.closest?.('#topography-reset')) {
    resetTopography(settings);
    ui.effects()?.topography.scheduleRebuild(0);
    sync(ui); ui.save();
    ui.toast('地形参数已恢复默认');
    return true;
  }
  return false;
}

export default {
  id: PRESET.TOPOGRAPHY, key: 'topography', label: '音域回响', description: '频段地形 · 涟漪余波',
  camera: [10.35, 0.252, -0.387],
  transition: { s0: 0.008, b0: 0.05, c0: 0.04, s1: 0.008, b1: 0.045, k1: 0.016 },
  transitionSeconds: 0.42,
  drawsField: false,
  audioBands: 'separated',
  defaults: TOPOGRAPHY_DEFAULTS,
  panel: { kind: 'topography', configLabel: '配置音域回响', protectMs: 3000, rows, sync, input, change, click },
  layer: {
    name: 'topography',
    load: () => import('../layers/topography-layer.mjs'),
    create({ createTopographyLayer }, c) {
      const { stage, deps } = c;
      const topography = createTopographyLayer({ THREE: c.THREE, scene: c.scene, camera: c.camera, canvas: c.canvas,
        settings: c.settings, uniforms: c.uniforms, document: c.document, window: c.window, audio: stage.audio,
        bins: stage.audioBins, random: deps.random, save: c.save, toast: deps.toast,
        boost: (reason, ms) => stage.boostInteraction(reason, ms), overUi: c.overUi, signal: stage.signal,
        onControlsChanged: () => deps.onControlsChanged?.() });
      return {
        api: topography,
        frame: (dt, t0, active) => topography.update(dt, active),
        snapshot: () => ({ grid: topography.state.grid, cubes: topography.state.cubes, builds: topography.state.builds,
          visible: topography.visible, instances: topography.instances,
          ripples: topography.ripples.slots.filter((s) => s.active).map((s) => ({ type: s.type, strength: s.strength })) }),
        dispose: () => topography.dispose(),
      };
    },
  },
};

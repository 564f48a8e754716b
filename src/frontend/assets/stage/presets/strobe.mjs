// Preset 9, the strobe: frame flashes on the beat over a black page, the field hidden; its sub-panel
// shows the custom background between flashes.
import { PRESET } from '../preset-ids.mjs';

export default {
  id: PRESET.STROBE, key: 'strobe', label: '闪光灯', description: '逐帧闪白 · 鼓点同步',
  camera: [6.6, 0.08, 0],
  transition: { s0: 0.024, b0: 0.15, c0: 0.12, s1: 0.026, b1: 0.12, k1: 0.048 },
  drawsField: false,
  audioBands: 'separated',
  defaults: { strobeCustomBackground: false, strobeCustomBackgroundOpacity: 0.65 },
  panel: {
    kind: 'strobe', configLabel: '配置闪光灯', protectMs: 2200, toggleToasts: ['已打开闪光灯配置', '已收起闪光灯配置'],
    // The effects action that shows the sub-panel's fields.
    refresh: 'applyStrobeBackground',
    sliders: [{ id: 'fx-strobe-bg-opacity', label: '背景透明度', field: 'strobeCustomBackgroundOpacity', min: 0, max: 1,
      step: 0.01, rowId: 'strobe-opacity-slider', percent: true, refresh: 'applyStrobeBackground' }],
    rows: (ui) => [
      ui.el('div', { class: 'fx-sub', text: '闪光灯' }),
      ui.el('button', { type: 'button', class: 'fx-toggle', id: 'strobe-background-toggle', role: 'switch', 'aria-checked': 'false',
        dataset: { action: 'toggleStrobeCustomBackground' } }, [ui.el('span', { text: '显示自定义背景' }), ui.el('i', { class: 'fx-toggle-knob' })]),
      ...ui.slidersOf('strobe'),
    ],
    actions: {
      toggleStrobeCustomBackground(ui) {
        ui.settings.strobeCustomBackground = !ui.settings.strobeCustomBackground;
        ui.effects()?.applyStrobeBackground();
        ui.save();
        ui.toast(ui.settings.strobeCustomBackground ? '闪光灯: 显示自定义背景' : '闪光灯: 隐藏自定义背景');
      },
    },
  },
  layer: {
    name: 'strobe',
    load: () => import('../layers/strobe-layer.mjs'),
    create({ createStrobeLayer }, c) {
      const strobe = createStrobeLayer(c.document, c.settings);
      return {
        api: strobe,
        actions: { applyStrobeBackground: strobe.applyStrobeBackground },
        start(active) {
          strobe.applyStrobeBackground();
          if (active) strobe.setActive(true, c.now(), false);
        },
        onPreset(phase, active, transitioning) {
          if (phase !== 'switching') strobe.setActive(active, c.now(), transitioning);
        },
        frame: (dt, t0, active) => strobe.update(active, t0, c.stage.mapPulses ?? 0, c.uniforms.uBeat.value),
        snapshot: () => ({ ...strobe.state, bodyClass: c.document.body.classList.contains('strobe-preset') }),
      };
    },
  },
};

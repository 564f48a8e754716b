// Preset 8, the particle clock: the field draws the time from a canvas texture redrawn each second.
import { PRESET } from '../preset-ids.mjs';

export default {
  id: PRESET.PARTICLE_CLOCK, key: 'particle-clock', label: '粒子时钟', description: '星尘时间 · 精确到秒',
  camera: [7.6, 0.02, 0],
  transition: { s0: 0.004, b0: 0.12, c0: 0.035, s1: 0.005, b1: 0.11, k1: 0.012 },
  transitionSeconds: 0.42,
  audioBands: 'separated',
  // Its frames are costly: beat analysis ahead of the queue waits longer and goes less far.
  lightPrefetch: true,
  layer: {
    name: 'clock',
    load: () => import('../layers/clock-texture.mjs'),
    create({ createClockTexture }, c) {
      const clock = createClockTexture(c.THREE, c.document, c.uniforms.uClockTex, c.deps.clockNow);
      return {
        api: clock,
        frame: (dt, t0, active) => { if (active) clock.update(); },
        snapshot: () => ({ ...clock.state }),
        dispose: () => clock.dispose(),
      };
    },
  },
};

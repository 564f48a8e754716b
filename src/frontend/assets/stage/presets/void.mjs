// Preset 3, the void: no particles to speak of, the custom background shows.
import { PRESET } from '../preset-ids.mjs';

export default {
  id: PRESET.VOID, key: 'void', label: '虚空', description: '无粒子 · 自定义背景',
  camera: [8, 0.05, 0],
  transition: { s0: 0.12, b0: 0.15, c0: 0.12, s1: 0.16, b1: 0.15, k1: 0.048 },
};

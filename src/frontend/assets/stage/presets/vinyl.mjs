// Preset 4, the vinyl: a round cover that spins.
import { PRESET } from '../preset-ids.mjs';

export default {
  id: PRESET.VINYL, key: 'vinyl', label: '唱片', description: '唱片 · 圆形封面',
  camera: [6.5, 0.04, 0],
  transition: { s0: 0.024, b0: 0.15, c0: 0.12, s1: 0.026, b1: 0.12, k1: 0.048 },
  audioBands: 'separated',
};

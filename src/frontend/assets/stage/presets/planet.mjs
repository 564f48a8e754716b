// Preset 2, the planet.
import { PRESET } from '../preset-ids.mjs';

export default {
  id: PRESET.PLANET, key: 'planet', label: '星球', description: '星球 · 雕塑感',
  camera: [7, 0.15, 0],
  transition: { s0: 0.12, b0: 0.15, c0: 0.12, s1: 0.16, b1: 0.15, k1: 0.048 },
};

// Preset 1, the tunnel.
import { PRESET } from '../preset-ids.mjs';

export default {
  id: PRESET.TUNNEL, key: 'tunnel', label: '滚筒', description: '隧道 · 沉浸感',
  camera: [6.2, 0.03, 0],
  transition: { s0: 0.12, b0: 0.15, c0: 0.12, s1: 0.16, b1: 0.15, k1: 0.048 },
};

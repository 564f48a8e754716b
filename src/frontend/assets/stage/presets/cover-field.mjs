// Preset 0, the cover field: the cover as a particle grid, the pointer ripples its plane.
import { PRESET } from '../preset-ids.mjs';

export default {
  id: PRESET.COVER_FIELD, key: 'cover-field', label: '专辑封面', description: '封面粒子 · 快速入场',
  camera: [6.6, 0.08, 0],
  transition: { s0: 0.12, b0: 0.15, c0: 0.12, s1: 0.16, b1: 0.15, k1: 0.048 },
  pointerRipples: true,
  quickCoverMix: true,
  backgroundAsCoverParticles: true,
};

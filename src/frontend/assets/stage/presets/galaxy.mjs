// Preset 5, the galaxy: wallpaper particles with a calm response; the lyrics and the shelf take
// its wide camera framing.
import { PRESET } from '../preset-ids.mjs';

export default {
  id: PRESET.GALAXY, key: 'galaxy', label: '星河', description: '壁纸粒子 · 音乐律动',
  camera: [9.4, 0.34, -0.52],
  transition: { s0: 0.008, b0: 0.05, c0: 0.04, s1: 0.008, b1: 0.045, k1: 0.016 },
  transitionSeconds: 0.3,
  lyricLayout: 'galaxy',
  shelfLayout: 'galaxy',
  // Records written before the void preset existed stored the galaxy under the void's id.
  oldSchemaId: PRESET.VOID,
  audioBands: 'separated',
  audioWeights: Object.freeze([1.1, 0.18, 1.16, 1.34]),
  /** Caps the separated bands and softens the beat; returns the beat. */
  shapeAudio(out, beat, intensity) {
    out.bass = Math.min(out.bass, 0.46 * intensity);
    out.mid = Math.min(out.mid, 0.4 * intensity);
    out.treble = Math.min(out.treble, 0.36 * intensity);
    return beat * 0.34;
  },
};

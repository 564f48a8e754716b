// Preset 7, the hexagram: the field draws the star; an overlay adds its rings and sparks. It has no
// card in the panel (reached through archives and stored records).
import { PRESET } from '../preset-ids.mjs';

export default {
  id: PRESET.HEXAGRAM, key: 'hexagram', label: '六芒星', description: '金青星阵 · 环形轨迹',
  card: false,
  camera: [7.6, 0.08, 0],
  transition: { s0: 0.006, b0: 0.2, c0: 0.1, s1: 0.01, b1: 0.2, k1: 0.032 },
  transitionSeconds: 0.42,
  fieldBloom: false,
  audioBands: 'separated',
  audioWeights: Object.freeze([1.24, 0.52, 1.34, 1.86]),
  /** Lifts the separated bands with the beat; returns the beat. */
  shapeAudio(out, beat) {
    out.bass = Math.min(0.92, 1.02 * out.bass + 0.12 * beat);
    out.mid = Math.min(0.76, 1.02 * out.mid + 0.04 * beat);
    out.treble = Math.min(0.72, 1.08 * out.treble + 0.06 * beat);
    return beat;
  },
  layer: {
    name: 'hexagram',
    load: () => import('../layers/hexagram-overlay.mjs'),
    create({ createHexagramOverlay }, c) {
      const hexagram = createHexagramOverlay(c.THREE, c.scene, c.document);
      return {
        api: hexagram,
        frame: (dt, t0, active) => hexagram.update(dt, active, c.uniforms, c.stage.field, c.canvas.height),
        snapshot: () => ({ presence: hexagram.state.presence, visible: hexagram.visible, built: hexagram.built }),
        dispose: () => hexagram.dispose(),
      };
    },
  },
};

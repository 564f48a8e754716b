// Preset 6, the skull: a point cloud of its own instead of the field; the wheel zooms it, the lyrics
// sit at its mouth and the shelf column moves in beside it.
import { PRESET } from '../preset-ids.mjs';

export default {
  id: PRESET.SKULL, key: 'skull', label: '安魂', description: '骷髅·程序生成点云',
  camera: [7.4, 0.1, 0.18],
  transition: { s0: 0.024, b0: 0.15, c0: 0.12, s1: 0.026, b1: 0.12, k1: 0.048 },
  drawsField: false,
  particleDim: 0.58,
  lyricLayout: 'skull',
  shelfLayout: 'skull',
  audioBands: 'separated',
  layer: {
    name: 'skull',
    load: () => Promise.all([import('../layers/skull-layer.mjs'), import('../layers/skull.mjs')])
      .then(([layer, data]) => ({ ...layer, ...data })),
    create({ createSkullLayer, SKULL_ASSET_URL }, c) {
      const skull = createSkullLayer({ THREE: c.THREE, scene: c.scene, camera: c.camera, uniforms: c.uniforms,
        settings: c.settings, window: c.window, orbit: c.stage.orbit, drag: c.stage.drag, getPalette: c.deps.getPalette,
        sideOpen: c.deps.sideOpen,
        // The page's assets folder, wherever the page itself is served from.
        assetUrl: new URL(`../../${SKULL_ASSET_URL.slice('assets/'.length)}`, import.meta.url).href,
        fetch: c.deps.fetch || ((...a) => c.window.fetch(...a)) });
      return {
        api: skull,
        actions: { applySkullTint: skull.applySkullTint },
        onPreset(phase, active) {
          if (phase === 'switching' || !active) return;
          skull.loadSkullPoints().catch(() => {});
          skull.snapSkull(false);
        },
        afterCamera: (dt, freeCamera, active) => skull.update(dt, active, freeCamera),
        wheel(e, active) {
          if (!active) return false;
          skull.wheel(e.deltaY);
          return true;
        },
        snapshot: () => ({ ...skull.state, visible: skull.visible, points: skull.pointCount, fetches: skull.load.fetches,
          failed: skull.load.failed ? String(skull.load.failed.message || skull.load.failed) : '' }),
        dispose: () => skull.dispose(),
      };
    },
  },
};

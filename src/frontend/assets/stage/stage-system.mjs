// Wires the stage, cover imaging and background layers together; the page's boot calls `createStageSystem` once.
// Without WebGL the stage is a no-op and the background layers and the rest of the page keep working.
import { createStage, createUnavailableStage } from './stage.mjs';
import { createCoverImaging } from './cover-imaging.mjs';
import { createBackgroundLayers } from './background-layers.mjs';
import { attachStageEffects } from './layers/stage-effects.mjs';
import { createCoverColorPicker } from './cover-color-picker.mjs';
import { saveVisualSettings } from './visual-settings.mjs';

/**
 * deps: {THREE, window, document, settings, storage, toast?, audio?, currentTrack?(), trackToken?(), queue?(),
 *        loadBackgroundVideo?, storeBackgroundVideo?, loadAiPipeline?, onPalette?, isSplashActive?}
 */
export function createStageSystem(deps) {
  const { window: win, document: doc } = deps;
  let stage;
  try {
    stage = deps.THREE ? createStage(deps) : createUnavailableStage('three.js is unavailable');
  } catch (err) {
    if (/canvas-container|2D canvas/.test(String(err?.message))) throw err;
    doc.body.classList.add('stage-unavailable');
    console.warn('[Stage] set-up failed:', err?.message || err);
    stage = createUnavailableStage(String(err?.message || err));
  }
  if (!stage.available) doc.body.classList.add('stage-unavailable');

  let cover = null;
  let effects = null;
  let picker = null;
  const background = createBackgroundLayers({
    ...deps,
    getPalette: () => cover?.palette,
    refreshTrackCover: (reason) => cover?.refreshTrackCover(reason),
  });
  if (stage.available) {
    cover = createCoverImaging({
      ...deps,
      stage,
      backgroundParticleImage: (track) => background.backgroundParticleImage(track),
      onPalette: (palette, opts) => {
        deps.onPalette?.(palette, opts);
        effects?.applySkullTint();
        if (background.backgroundParticleImage()) background.applyBackgroundLayers();
      },
    });
    cover.syncTint();
    picker = createCoverColorPicker({ ...deps, cover, save: () => saveVisualSettings(deps.storage, deps.settings) });
    stage.on('preset', (preset, phase) => {
      if (phase !== 'changed') return;
      const media = background.effectiveBackgroundMedia();
      if (media?.type === 'image') {
        background.applyBackgroundLayers();
        cover.refreshTrackCover('preset-change');
      }
    });
  }
  background.refreshBackground();
  effects = stage.available ? attachStageEffects({ ...deps, stage, getPalette: () => cover?.palette }) : null;

  const noCover = () => Promise.resolve(false);
  const system = {
    stage,
    background,
    cover,
    effects,
    settings: deps.settings,
    picker,
    loadTrackCover: cover ? cover.loadTrackCover : noCover,
    refreshTrackCover: cover ? cover.refreshTrackCover : noCover,
    snapshot: () => ({ ...stage.snapshot(), cover: cover?.snapshot() ?? null, background: background.snapshot(),
      effects: effects?.snapshot() ?? null,
      bodyClasses: [...doc.body.classList] }),
  };

  if (deps.registerTestSnapshot) {
    deps.registerTestSnapshot('stage', () => system.snapshot());
  } else if (win.navigator?.webdriver && !win.__quillbeatTest) {
    // A page without the page's test view (the stage fixtures): the same read-only shape.
    win.__quillbeatTest = Object.freeze({ snapshot: (name) => (name === 'stage' ? JSON.parse(JSON.stringify(system.snapshot())) : null) });
  }
  return system;
}

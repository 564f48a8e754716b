// Presets 5–10 on the stage: the clock texture (8), the hexagram overlay (7), the skull (6), the strobe (9)
// and the sonic topography (10), hung on the stage's frame, camera, preset and wheel hooks.
import { STAGE_UI_ZONES } from '../stage/orbit-camera.mjs';
import { createClockTexture } from './clock-texture.mjs';
import { createHexagramOverlay } from './hexagram-overlay.mjs';
import { createSkullLayer } from './skull-layer.mjs';
import { SKULL_ASSET_URL } from './skull.mjs';
import { createStrobeLayer } from './strobe-layer.mjs';
import { createTopographyLayer } from './topography-layer.mjs';
import { PRESET } from '../stage/preset-ids.mjs';

/** deps: {stage, window, document, settings, toast?, fetch?, getPalette?, sideOpen?, now?} */
export function attachStageEffects(deps) {
  const { stage, window: win, document: doc, settings } = deps;
  const { THREE, scene, camera, uniforms: u } = stage;
  const now = deps.now || (() => win.performance.now());
  const save = () => stage.saveSettings?.();
  const canvas = stage.renderer.domElement;
  const overUi = (target) => { try { return !!target?.closest?.(STAGE_UI_ZONES); } catch { return false; } };

  const clock = createClockTexture(THREE, doc, u.uClockTex, deps.clockNow);
  const hexagram = createHexagramOverlay(THREE, scene, doc);
  const strobe = createStrobeLayer(doc, settings);
  const skull = createSkullLayer({ THREE, scene, camera, uniforms: u, settings, window: win, orbit: stage.orbit,
    drag: stage.drag, getPalette: deps.getPalette, sideOpen: deps.sideOpen,
    // The page's assets folder, wherever the page itself is served from.
    assetUrl: new URL(`../${SKULL_ASSET_URL.slice('assets/'.length)}`, import.meta.url).href,
    fetch: deps.fetch || ((...a) => win.fetch(...a)) });
  const topography = createTopographyLayer({ THREE, scene, camera, canvas, settings, uniforms: u, document: doc,
    window: win, audio: stage.audio, bins: stage.audioBins, random: deps.random, save, toast: deps.toast,
    boost: (reason, ms) => stage.boostInteraction(reason, ms), overUi, signal: stage.signal,
    onControlsChanged: () => deps.onControlsChanged?.() });

  let transitioning = false;
  stage.on('preset', (preset, phase) => {
    if (phase === 'switching') { transitioning = true; return; }
    const entering = preset === PRESET.STROBE;
    strobe.setActive(entering, now(), transitioning);
    transitioning = false;
    if (preset === PRESET.SKULL) {
      skull.loadSkullPoints().catch(() => {});
      skull.snapSkull(false);
    }
  });
  function frame(dt, t0) {
    const preset = stage.preset;
    if (preset === PRESET.PARTICLE_CLOCK) clock.update();
    hexagram.update(dt, preset, u, stage.field, canvas.height);
    strobe.update(preset, t0, stage.mapPulses ?? 0, u.uBeat.value);
    topography.update(dt, preset);
  }
  const afterCamera = (dt, freeCamera) => skull.update(dt, stage.preset, freeCamera);
  stage.on('frame', frame);
  stage.on('afterCamera', afterCamera);
  stage.on('wheel', (e) => {
    if (stage.preset !== PRESET.SKULL) return false;
    skull.wheel(e.deltaY);
    return true;
  });
  strobe.applyStrobeBackground();
  if (stage.preset === PRESET.STROBE) strobe.setActive(true, now(), false);

  return {
    clock, hexagram, strobe, skull, topography,
    // One frame of every preset object outside the stage's loop (benchmarks).
    step(dt, t0) { frame(dt, t0); afterCamera(dt, false); },
    applyStrobeBackground: strobe.applyStrobeBackground,
    applySkullTint: skull.applySkullTint,
    snapshot: () => ({
      clock: { ...clock.state },
      hexagram: { presence: hexagram.state.presence, visible: hexagram.visible, built: hexagram.built },
      strobe: { ...strobe.state, bodyClass: doc.body.classList.contains('strobe-preset') },
      skull: { ...skull.state, visible: skull.visible, points: skull.pointCount, fetches: skull.load.fetches,
        failed: skull.load.failed ? String(skull.load.failed.message || skull.load.failed) : '' },
      topography: { grid: topography.state.grid, cubes: topography.state.cubes, builds: topography.state.builds,
        visible: topography.visible, instances: topography.instances,
        ripples: topography.ripples.slots.filter((s) => s.active).map((s) => ({ type: s.type, strength: s.strength })) },
    }),
    dispose() { hexagram.dispose(); skull.dispose(); topography.dispose(); clock.dispose(); },
  };
}

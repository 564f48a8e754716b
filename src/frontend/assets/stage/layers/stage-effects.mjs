// The presets' own objects on the stage (the clock texture, the hexagram overlay, the skull, the
// strobe, the sonic topography): each preset's layer from the registry, hung on the stage's frame,
// camera, preset and wheel hooks.
import { STAGE_UI_ZONES } from '../orbit-camera.mjs';
import { PRESET_LIST } from '../presets/index.mjs';

// The layer modules load with this module (the stage's), not with the registry (the first screen's).
const WITH_LAYERS = PRESET_LIST.filter((p) => p.layer);
const LAYER_MODULES = await Promise.all(WITH_LAYERS.map((p) => p.layer.load()));

/** deps: {stage, window, document, settings, toast?, fetch?, getPalette?, sideOpen?, now?, clockNow?, random?} */
export function attachStageEffects(deps) {
  const { stage, window: win, document: doc, settings } = deps;
  const { THREE, scene, camera, uniforms } = stage;
  const now = deps.now || (() => win.performance.now());
  const canvas = stage.renderer.domElement;
  const context = { THREE, scene, camera, uniforms, settings, stage, deps, canvas, now, window: win, document: doc,
    save: () => stage.saveSettings?.(),
    overUi: (target) => { try { return !!target?.closest?.(STAGE_UI_ZONES); } catch { return false; } } };

  const layers = WITH_LAYERS.map((p, i) => ({ id: p.id, name: p.layer.name, ...p.layer.create(LAYER_MODULES[i], context) }));
  const withHook = (hook) => layers.filter((l) => l[hook]);
  const framed = withHook('frame');
  const afterCameras = withHook('afterCamera');
  const wheels = withHook('wheel');

  let transitioning = false;
  stage.on('preset', (preset, phase) => {
    for (const l of layers) l.onPreset?.(phase, preset === l.id, transitioning);
    transitioning = phase === 'switching';
  });
  function frame(dt, t0) {
    const preset = stage.preset;
    for (const l of framed) l.frame(dt, t0, preset === l.id);
  }
  const afterCamera = (dt, freeCamera) => { for (const l of afterCameras) l.afterCamera(dt, freeCamera, stage.preset === l.id); };
  stage.on('frame', frame);
  stage.on('afterCamera', afterCamera);
  stage.on('wheel', (e) => wheels.some((l) => l.wheel(e, stage.preset === l.id)));
  for (const l of layers) l.start?.(stage.preset === l.id);

  const effects = {
    // One frame of every preset object outside the stage's loop (benchmarks).
    step(dt, t0) { frame(dt, t0); afterCamera(dt, false); },
    snapshot: () => Object.fromEntries(layers.map((l) => [l.name, l.snapshot()])),
    dispose() { for (const l of layers) l.dispose?.(); },
  };
  // Each layer by name (effects.skull, effects.topography, …) and the actions it offers the page.
  for (const l of layers) Object.assign(effects, { [l.name]: l.api }, l.actions);
  return effects;
}

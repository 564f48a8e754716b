// The 3D stage: the scene and the frame's fixed order of updates over the stage's parts: renderer and loop
// (stage-loop), audio and camera beats (stage-audio), presets and field settings (stage-field-control), fades and
// mist (stage-mist), render size and policy (stage-render-control), cameras (stage-camera), input (stage-input) and
// the read-outs (stage-snapshot). Other areas hang their per-frame work on the stage's 'frame' signal.
import { createFrameLimiter, MAX_FPS } from './render-policy.mjs';
import { createRipples, rippleTrigger, ageRipples, packRipples, spawnRipple as writeRipple } from './ripples.mjs';
import { presetCameraPose } from './presets.mjs';
import { createBeatCamera, updateBeatEnvelope, setTrackCameraProfile } from './beat-camera.mjs';
import { createOrbit, setOrbitPose, createDragRotation, inertiaStep, REST_FOV, loadFreeCamera,
  saveFreeCamera } from './orbit-camera.mjs';
import { createSharedUniforms, createParticleField } from './particle-field.mjs';
import { createBackCover } from './back-cover.mjs';
import { saveVisualSettings } from './visual-settings.mjs';
import { presetById } from './presets/index.mjs';
import { createStageSignals, declaredStageSignal } from '../core/signals.js';
import { createStageRenderer, createStageLoop } from './stage-loop.mjs';
import { createStageAudio } from './stage-audio.mjs';
import { createFieldControl } from './stage-field-control.mjs';
import { createFieldEases } from './stage-mist.mjs';
import { createRenderControl } from './stage-render-control.mjs';
import { createCameraControl } from './stage-camera.mjs';
import { createStageInput } from './stage-input.mjs';
import { createStageSnapshots } from './stage-snapshot.mjs';
import { resetClimax } from './audio-features.mjs';

const STAGE_API = ['setPreset', 'syncFieldUniforms', 'setCoverResolution', 'spawnRipple', 'fadeField', 'revealField',
  'showLoadingMist', 'hideLoadingMist', 'settleLoadingMist', 'applyRenderSize', 'resizeBurst', 'boostInteraction',
  'isInteracting', 'isDeepSleep', 'isHiddenNoKeep', 'renderLoadClass', 'setBackgroundPolicy', 'start', 'dispose',
  'recenterCamera', 'requestCameraFocus', 'toggleFreeCamera', 'resetFreeCamera', 'setBeatMap', 'resetBeatCamera',
  'setTrackCameraProfile', 'resetClimax', 'scheduleLiveHit', 'snapshot', 'renderOnce', 'stepFrame', 'setBackCover', 'setFloatLayer', 'registerCache',
  'pickPlane'];

const noop = () => {};

// A stage whose every call does nothing: used when WebGL cannot be had.
export function createUnavailableStage(reason) {
  const stage = { available: false, reason };
  for (const name of STAGE_API) stage[name] = () => undefined;
  stage.isInteracting = () => false;
  stage.isDeepSleep = () => false;
  stage.renderLoadClass = () => 0;
  stage.snapshot = () => ({ available: false, reason });
  // Nothing is raised, but a listener's name is still checked.
  stage.on = (name) => { declaredStageSignal(name); };
  return stage;
}

/**
 * deps: {THREE, window, document, container, settings (live record), storage, toast?, audio?, now?, random?, signal?,
 *        installGlobals?, isSplashActive?}
 * audio: {isPlaying(), currentTime(), readFrequency(Uint8Array), readTime(Uint8Array), resume?(),
 *         readSideFrequency?(Uint8Array), readSideTime?(Uint8Array), sampleRate?(), djRecord?() (the DJ mode
 *         record while DJ mode is on, else null)}
 * Other areas hang their work on the stage's declared signals: `stage.on(name, fn)` (core/signals.js lists them).
 */
export function createStage(deps) {
  const { THREE, window: win, document: doc, settings } = deps;
  const container = deps.container ?? doc.getElementById('canvas-container');
  if (!container) throw new Error('Missing #canvas-container');
  let made;
  try {
    made = createStageRenderer(THREE, container);
  } catch (err) {
    doc.body.classList.add('stage-unavailable');
    console.warn('[Stage] WebGL is unavailable:', err?.message || err);
    return createUnavailableStage(String(err?.message || err));
  }
  const { renderer, canvas } = made;
  const storage = deps.storage;
  const toast = deps.toast || noop;
  const now = deps.now || (() => win.performance.now());
  const random = deps.random || Math.random;
  const audio = deps.audio || null;
  const save = () => saveVisualSettings(storage, settings);
  const signals = createStageSignals();
  const ac = new AbortController();
  const signal = deps.signal ? anySignal(deps.signal, ac.signal) : ac.signal;

  const scene = new THREE.Scene();
  scene.background = null;
  const camera = new THREE.PerspectiveCamera(REST_FOV, Math.max(1, win.innerWidth) / Math.max(1, win.innerHeight), 0.1, 100);
  camera.position.set(0, 0, 6.6);

  const ripples = createRipples();
  const uniforms = createSharedUniforms(THREE, doc, ripples);
  const u = uniforms;
  const field = createParticleField(THREE, scene, uniforms, { resolution: settings.coverResolution, random });
  const backCover = createBackCover(THREE, scene, uniforms, { random });
  const limiter = createFrameLimiter();
  const beatCam = createBeatCamera();
  const orbit = createOrbit();
  const drag = createDragRotation();
  const freeCam = loadFreeCamera(storage);

  const presets = createFieldControl({ uniforms, field, backCover, ripples, beatCam, orbit, settings, signals, random,
    toast, save });
  const getPreset = () => presets.state.preset;
  const ears = createStageAudio({ audio, settings, beatCam, uniforms, getPreset });
  const features = ears.features;
  const loop = createStageLoop({ window: win, now, frameAt, isDeepSleep: () => render.state.deepSleep });
  const render = createRenderControl({ window: win, document: doc, renderer, camera, uniforms, settings, signals,
    limiter, now, toast, save, signal, restartLoop: loop.restart,
    onWake: () => { if (audio?.isPlaying?.()) eases.settleLoadingMist('restore'); } });
  const eases = createFieldEases({ window: win, uniforms, now, hidden: render.hidden });
  const cameras = createCameraControl({ THREE, window: win, document: doc, canvas, camera, orbit, drag, freeCam, beatCam,
    uniforms, settings, storage, toast, now, audio, getPreset });
  const input = createStageInput({ THREE, window: win, canvas, camera, field, orbit, drag, freeCam, uniforms, signals,
    signal, now, boostInteraction: render.boostInteraction, cameras, getPreset });
  const read = createStageSnapshots({ window: win, now, canvas, renderer, camera, uniforms, field, backCover, orbit,
    freeCam, beatCam, limiter, render, audioState: ears.state, signals, getPreset });
  const persist = () => { save(); saveFreeCamera(storage, freeCam); };
  win.addEventListener('pagehide', persist, { signal });
  win.addEventListener('beforeunload', persist, { signal });
  const view = { dim: 1, lastSplashDraw: -Infinity };

  // One frame at `t0` (ms): the loop's work without its scheduling (benchmarks step it directly).
  function frameAt(t0) {
    if (!limiter.tick(t0, render.state.deepSleep ? 1 : MAX_FPS)) return;
    const dt = limiter.state.dt;
    render.trimWhenDue(t0);
    u.uTime.value += dt;
    if (deps.isSplashActive?.()) {
      if (t0 - view.lastSplashDraw >= 520) { view.lastSplashDraw = t0; renderer.render(scene, camera); }
      return;
    }
    input.smoothPointer();
    ears.step(dt);
    const { playing, audioTime: t } = ears.state;
    u.uVinylSpin.value = (u.uVinylSpin.value + dt * (0.4 + 0.09 * features.bassSmooth) * Math.max(0.05, settings.speed)) % (Math.PI * 2);
    input.pickPointer();
    const preset = presets.state.preset;
    const dimTarget = presetById(preset).particleDim;
    view.dim += (dimTarget - view.dim) * Math.min(1, (dimTarget < view.dim ? 0.18 : 0.1) * dt * 60);
    u.uParticleDim.value = view.dim;
    u.uBurstAmt.value *= 0.9;
    eases.step(t0);
    field.setVariant(preset, u.uLoading.value > 0.001);

    // Updates in their fixed order.
    presets.stepPresetTransition();
    rippleTrigger(ripples, u.uBass.value, u.uTime.value, random);
    const rippleCount = ageRipples(ripples, dt);
    // The table changes only while ripples live (and once more when the last one ends).
    if (rippleCount > 0 || u.uRippleCount.value > 0) {
      packRipples(ripples, u.uRipples.value);
      u.uRippleTex.value.needsUpdate = true;
    }
    u.uRippleCount.value = rippleCount;
    signals.emit('frame', dt, t0);

    updateBeatEnvelope(beatCam, dt, t, playing);
    const freeCamera = cameras.placeCamera(dt, t0);
    signals.emit('afterCamera', dt, freeCamera);
    const wrap = inertiaStep(drag, dt);
    if (wrap) { field.points.rotation.x -= wrap.x; field.points.rotation.y -= wrap.y; }
    field.applyVisibility(presets.state.preset, settings);
    const rx = orbit.recentering ? 0 : drag.x, ry = orbit.recentering ? 0 : drag.y;
    field.points.rotation.x += (rx - field.points.rotation.x) * 0.055;
    field.points.rotation.y += (ry - field.points.rotation.y) * 0.055;
    field.bloom.rotation.copy(field.points.rotation);
    backCover.follow(field.points.rotation, field.points.visible && field.backCoverVisible);
    renderer.render(scene, camera);
  }

  function start() {
    if (loop.running) return;
    render.refreshSleep();
    loop.start();
  }

  function dispose() {
    ac.abort();
    loop.dispose();
    field.dispose();
    backCover.dispose();
    renderer.dispose();
    canvas.remove();
  }

  if (deps.installGlobals !== false) {
    win.__quillbeatPerf = limiter.stats;
    win.__quillbeatPerfSnapshot = read.perfSnapshot;
  }

  setOrbitPose(orbit, presetCameraPose(presets.state.preset));
  Object.assign(orbit.current, orbit.user);
  presets.syncFieldUniforms();
  field.setVariant(presets.state.preset, false);
  if (settings.backCover) presets.setBackCover(true);
  try { field.warm(renderer, scene, camera); } catch { /* compiled on first use instead */ }
  ears.setBeatMap(null);
  if (freeCam.locked) cameras.applyFreeCamera(0, 0);

  return {
    available: true,
    THREE, scene, camera, renderer, uniforms, field, features, beatCam, orbit, freeCam, settings,
    drag, // the field's drag rotation, shared by the mouse and hand gestures
    setPreset: presets.setPreset, syncFieldUniforms: presets.syncFieldUniforms,
    setCoverResolution: presets.setCoverResolution, setBackCover: presets.setBackCover, setFloatLayer: presets.setFloatLayer,
    recolorBackCover: backCover.recolor,
    spawnRipple: (x, y, s) => writeRipple(ripples, x, y, s),
    fadeField: eases.fadeField, revealField: eases.revealField, showLoadingMist: eases.showLoadingMist,
    hideLoadingMist: eases.hideLoadingMist, settleLoadingMist: eases.settleLoadingMist,
    applyRenderSize: render.applyRenderSize, resizeBurst: render.resizeBurst, boostInteraction: render.boostInteraction,
    isInteracting: render.isInteracting, isDeepSleep: render.isDeepSleep, isHiddenNoKeep: render.isHiddenNoKeep,
    renderLoadClass: render.renderLoadClass, setBackgroundPolicy: render.setBackgroundPolicy, registerCache: render.registerCache,
    start, dispose,
    recenterCamera: cameras.recenterCamera, requestCameraFocus: cameras.requestCameraFocus,
    toggleFreeCamera: cameras.toggleFreeCamera, resetFreeCamera: cameras.resetFreeCamera,
    setBeatMap: ears.setBeatMap,
    // Each track starts its climax detection from rest.
    resetClimax: () => resetClimax(features),
    resetBeatCamera: ears.resetCamera,
    setTrackCameraProfile: (track) => setTrackCameraProfile(beatCam, track),
    scheduleLiveHit: ears.scheduleLiveHit, snapshot: read.snapshot, perfSnapshot: read.perfSnapshot, perfStats: limiter.stats,
    pickPlane: input.pickPlane,
    renderOnce: () => renderer.render(scene, camera),
    stepFrame: frameAt,
    get preset() { return presets.state.preset; },
    get mapPulses() { return ears.state.mapPulses; },
    // The stage's declared signals (core/signals.js): 'frame', 'afterCamera', 'preset', 'wheel', …
    on: signals.on,
    audioBins: ears.freqBins,
    saveSettings: save,
    audio,
    signal,
  };
}

function anySignal(a, b) {
  const c = new AbortController();
  const abort = () => c.abort();
  if (a.aborted || b.aborted) c.abort();
  a.addEventListener('abort', abort, { once: true });
  b.addEventListener('abort', abort, { once: true });
  return c.signal;
}

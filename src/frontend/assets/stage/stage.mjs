// The 3D stage: renderer, the one animation loop, audio uniforms, presets, cameras and render policy.
// Everything the stage draws hangs its per-frame work on `stageFrame`.
import { computeRenderSize, renderSizeChanged, renderLoadClass, createFrameLimiter, isDeepSleep, isHiddenNoKeep,
  cacheTrimDue, createInteractionBoost, trimOldest, TRIM_LIMITS, MAX_FPS } from './render-policy.mjs';
import { createAudioFeatures, readBands, normaliseBands, onsetBeat, settleFeatures, decayFeatures,
  mapAudioUniforms } from './audio-features.mjs';
import { createRipples, rippleTrigger, ageRipples, packRipples, spawnRipple as writeRipple } from './ripples.mjs';
import { PRESETS, clampPreset, presetCameraPose, startTransition, stepTransition } from './presets.mjs';
import { createBeatCamera, planMapBeats, updateBeatEnvelope, resetBeatCamera, setTrackCameraProfile,
  applyMapDensity, feedTrackIntensity, feedPulseScale, scheduleCameraBeat, acceptLiveHit } from './beat-camera.mjs';
import { cameraBeatsOf } from '../beats/beat-map.js';
import { createLiveBeatState, liveBeatStep, resetLiveBeat } from '../beats/live-beat.js';
import { createOrbit, setOrbitPose, updateOrbit, updateCinematicDrift, createDragRotation, dragMove, inertiaStep,
  pickCoverPlane, wheelRadius, focusPose, STAGE_UI_ZONES, REST_FOV, loadFreeCamera, saveFreeCamera, freeCameraMove,
  freeCameraLook, startFreeCameraReset, stepFreeCameraReset, FREE_CAMERA_HOME } from './orbit-camera.mjs';
import { createSharedUniforms, createParticleField } from './particle-field.mjs';
import { createBackCover } from './back-cover.mjs';
import { createDjSection, updateDjSection } from './dj-section.mjs';
import { normalizeCoverResolution, normalizeBackgroundPolicy, saveVisualSettings } from './visual-settings.mjs';
import { clamp } from './colors.mjs';

const STAGE_API = ['setPreset', 'syncFieldUniforms', 'setCoverResolution', 'spawnRipple', 'fadeField', 'revealField',
  'showLoadingMist', 'hideLoadingMist', 'settleLoadingMist', 'applyRenderSize', 'resizeBurst', 'boostInteraction',
  'isInteracting', 'isDeepSleep', 'isHiddenNoKeep', 'renderLoadClass', 'setBackgroundPolicy', 'start', 'dispose',
  'recenterCamera', 'requestCameraFocus', 'toggleFreeCamera', 'resetFreeCamera', 'setBeatMap', 'resetBeatCamera',
  'setTrackCameraProfile', 'scheduleLiveHit', 'snapshot', 'renderOnce', 'stepFrame', 'setBackCover', 'setFloatLayer', 'registerCache',
  'onTrim', 'onCacheCounts', 'onFrame', 'onPreset', 'pickPlane'];

// A stage whose every call does nothing: used when WebGL cannot be had.
export function createUnavailableStage(reason) {
  const stage = { available: false, reason };
  for (const name of STAGE_API) stage[name] = () => undefined;
  stage.isInteracting = () => false;
  stage.isDeepSleep = () => false;
  stage.renderLoadClass = () => 0;
  stage.snapshot = () => ({ available: false, reason });
  return stage;
}

const noop = () => {};

/**
 * deps: {THREE, window, document, container, settings (live record), storage, toast?, audio?, now?, random?,
 *        onFrame? (hooks run in the frame's update step), isSplashActive?}
 * audio: {isPlaying(), currentTime(), readFrequency(Uint8Array), readTime(Uint8Array), resume?(),
 *         readSideFrequency?(Uint8Array), readSideTime?(Uint8Array), sampleRate?(), djRecord?() (the DJ mode
 *         record while DJ mode is on, else null)}
 */
export function createStage(deps) {
  const { THREE, window: win, document: doc, settings } = deps;
  const container = deps.container ?? doc.getElementById('canvas-container');
  if (!container) throw new Error('Missing #canvas-container');
  let renderer;
  try {
    renderer = new THREE.WebGLRenderer({ antialias: false, alpha: true, powerPreference: 'low-power' });
    if (!renderer.getContext()) throw new Error('no WebGL context');
  } catch (err) {
    doc.body.classList.add('stage-unavailable');
    console.warn('[Stage] WebGL is unavailable:', err?.message || err);
    return createUnavailableStage(String(err?.message || err));
  }
  const storage = deps.storage;
  const toast = deps.toast || noop;
  const now = deps.now || (() => win.performance.now());
  const random = deps.random || Math.random;
  const audio = deps.audio || null;
  const save = () => saveVisualSettings(storage, settings);

  renderer.setClearColor(0x000000, 0);
  const canvas = renderer.domElement;
  canvas.style.background = 'transparent';
  canvas.style.display = 'block';
  canvas.style.width = '100%';
  canvas.style.height = '100%';
  canvas.tabIndex = 0;
  container.appendChild(canvas);

  const scene = new THREE.Scene();
  scene.background = null;
  const camera = new THREE.PerspectiveCamera(REST_FOV, Math.max(1, win.innerWidth) / Math.max(1, win.innerHeight), 0.1, 100);
  camera.position.set(0, 0, 6.6);

  const ripples = createRipples();
  const uniforms = createSharedUniforms(THREE, doc, ripples);
  const field = createParticleField(THREE, scene, uniforms, { resolution: settings.coverResolution, random });
  const backCover = createBackCover(THREE, scene, uniforms, { random });

  const limiter = createFrameLimiter();
  const boost = createInteractionBoost();
  const features = createAudioFeatures();
  const audioOut = { bass: 0, mid: 0, treble: 0, beat: 0, energy: 0 };
  const freqBins = new Uint8Array(1024);
  const timeBins = new Uint8Array(2048);
  // The live detector's side-analyser bytes, its state and the records it reads and writes, made once.
  const sideFreq = new Uint8Array(1024);
  const sideTime = new Uint8Array(2048).fill(128);
  const live = createLiveBeatState();
  const liveInput = { freq: sideFreq, timeData: sideTime, sampleRate: 44100, currentTime: 0, dt: 0, dj: false, djRecord: null };
  const beatCam = createBeatCamera();
  const noSection = beatCam.section;
  const djSection = createDjSection();
  const orbit = createOrbit();
  const orbitOut = { x: 0, y: 0, z: 0, roll: 0, fov: REST_FOV };
  const drag = createDragRotation();
  const freeCam = loadFreeCamera(storage);
  const pickOut = { x: 0, y: 0 };
  const tmpV = new THREE.Vector3();
  const tmpO = new THREE.Vector3();
  const tmpD = new THREE.Vector3();
  const inv = new THREE.Matrix4();
  const ndc = new THREE.Vector2();
  const raycaster = new THREE.Raycaster();
  const euler = new THREE.Euler(0, 0, 0, 'YXZ');

  const state = {
    preset: clampPreset(settings.preset),
    transition: null,
    renderSize: null,
    startedAt: now(),
    lastTrimAt: undefined,
    runtime: { trims: 0, trimReason: '', lastTrimAt: 0, heapSampleAt: 0, heapMB: 0,
      cacheCounts: { playlistCovers: 0, coverMaps: 0, beatMaps: 0, djBeatMaps: 0 } },
    loopHandle: 0,
    loopKind: '',
    running: false,
    disposed: false,
    deepSleep: false,
    fade: null,
    mist: { from: 0, to: 0, start: 0, ms: 0, lastShow: -Infinity, hideTimer: 0 },
    pointer: { x: 0, y: 0, sx: 0, sy: 0, ndcX: 0, ndcY: 0, pickOn: false, overUi: false },
    pressed: null,
    beatMap: null,
    playing: false,
    audioTime: 0,
    trimArgs: { now: 0, startedAt: 0, lastTrimAt: undefined, deepSleep: false, policy: 'auto' },
    dim: 1,
    lastSplashDraw: -Infinity,
    focusTimer: 0,
    freeSaveTimer: 0,
    burstTimers: [],
    previewUntil: 0,
    uniformsTouched: 0,
    liveHits: 0,
  };
  const frameHooks = [];
  const cameraHooks = [];
  // Argument records reused every frame (the frame allocates nothing).
  const frameCtx = {
    plan: { now: 0, cinema: true, features, tempoGap: 0 },
    drift: { cinema: true, shake: 0.5, dragging: false, focus: false, dj: false },
    orbit: { shake: 0.5, dj: false },
  };
  // Map pulses that fired (the strobe flashes on them).
  let mapPulses = 0;
  frameCtx.plan.onStrobeBeat = () => { mapPulses += 1; };
  const u = uniforms;
  const transUniforms = { scatter: 0, burst: 0, pointScale: 1 };

  function syncFieldUniforms() {
    u.uPreset.value = state.preset;
    field.setVariant(state.preset, u.uLoading.value > 0.001);
    u.uIntensity.value = settings.intensity;
    u.uDepth.value = settings.depth;
    u.uPointScale.value = settings.point;
    u.uSpeed.value = settings.speed;
    u.uTwist.value = settings.twist;
    u.uColorBoost.value = settings.color;
    u.uScatter.value = settings.scatter;
    u.uCoverRes.value = normalizeCoverResolution(settings.coverResolution);
    u.uBgFade.value = settings.bgFade;
    u.uBloomStrength.value = settings.bloom ? settings.bloomStrength : 0;
    u.uEdgeEnabled.value = settings.edge ? 1 : 0;
    if (settings.visualTintMode === 'custom') {
      u.uTintColor.value.set(settings.visualTintColor);
      u.uTintStrength.value = 0.42;
    } else {
      u.uTintStrength.value = 0;
    }
    field.applyVisibility(state.preset, settings);
  }

  // ---- render size and policy
  function policy() { return normalizeBackgroundPolicy(settings.performanceBackground, settings.liveBackgroundKeep === true); }
  function hidden() { return doc.visibilityState === 'hidden' || doc.hidden === true; }
  function computeDeepSleep() { return isDeepSleep({ policy: policy(), hidden: hidden() }); }

  function applyRenderSize() {
    const deep = computeDeepSleep();
    const next = computeRenderSize({ width: win.innerWidth, height: win.innerHeight,
      devicePixelRatio: win.devicePixelRatio || 1, quality: settings.performanceQuality, deepSleep: deep });
    if (renderSizeChanged(state.renderSize, next)) {
      renderer.setPixelRatio(next.ratio);
      renderer.setSize(next.width, next.height, false);
      if (next.mode === 'sleep') {
        renderer.renderLists.dispose();
        win.setTimeout(() => trimCaches('deep-background', true), 900);
      }
      state.renderSize = next;
    }
    u.uPixel.value = next.ratio;
    return next;
  }

  function updateCameraAspect() {
    camera.aspect = Math.max(1, win.innerWidth) / Math.max(1, win.innerHeight);
    camera.updateProjectionMatrix();
    applyRenderSize();
  }

  function resizeBurst() {
    updateCameraAspect();
    for (const t of state.burstTimers) win.clearTimeout(t);
    state.burstTimers = [48, 140, 320].map((ms) => win.setTimeout(updateCameraAspect, ms));
  }

  function boostInteraction(reason = 'interaction', ms = 450) {
    boost.boost(now(), reason, ms);
    limiter.renderNext();
  }

  function trimCaches(reason, deep) {
    try {
      state.runtime.trims += 1;
      state.runtime.trimReason = reason;
      state.runtime.lastTrimAt = now();
      for (const hook of trimHooks) hook(deep, reason);
      if (deep) renderer.renderLists.dispose();
    } catch { /* trims never break the frame */ }
  }
  const trimHooks = [];

  // One of the trimmed caches (TRIM_LIMITS names it): `getMap()` gives its Map (oldest first), or null;
  // `isProtected(key, value)` spares an entry (still loading, or in use by the current track or the shelf).
  function registerCache(name, getMap, isProtected = () => false) {
    const limits = TRIM_LIMITS[name];
    if (!limits) throw new Error(`unknown cache: ${name}`);
    trimHooks.push((deep) => {
      const map = getMap();
      if (map) trimOldest(map, deep ? limits.deep : limits.active, isProtected);
    });
    countHooks.push((counts) => { counts[name] = getMap()?.size ?? 0; });
  }

  function setBackgroundPolicy(value, silent = false) {
    const p = normalizeBackgroundPolicy(value, false);
    settings.performanceBackground = p;
    settings.liveBackgroundKeep = p === 'keep';
    save();
    if (!silent) toast(p === 'keep' ? '后台策略: 保持运行' : (p === 'release' ? '后台策略: 停止并释放' : '后台策略: 自动优化'));
    if (p === 'release' && hidden()) trimCaches('performance-release', true);
    onVisibility();
  }

  function setBodyClasses() {
    doc.body.classList.toggle('render-deep-sleep', state.deepSleep);
  }

  function onVisibility() {
    const was = state.deepSleep;
    state.deepSleep = computeDeepSleep();
    setBodyClasses();
    applyRenderSize();
    restartLoop();
    if (was && !state.deepSleep) {
      resizeBurst();
      if (audio?.isPlaying?.()) settleLoadingMist('restore');
      boostInteraction('restore', 1100);
    }
  }

  // ---- presets
  function setPreset(index, options = {}) {
    const next = clampPreset(index);
    const changed = next !== state.preset;
    state.preset = next;
    settings.preset = next;
    u.uPreset.value = next;
    field.setVariant(next, u.uLoading.value > 0.001);
    if (changed && !options.skipTransition) {
      transUniforms.scatter = u.uScatter.value;
      transUniforms.burst = u.uBurstAmt.value;
      transUniforms.pointScale = u.uPointScale.value;
      state.transition = startTransition(next, u.uTime.value, settings, transUniforms, beatCam);
      u.uScatter.value = transUniforms.scatter;
      u.uBurstAmt.value = transUniforms.burst;
      for (let i = 0; i < 3; i += 1) {
        writeRipple(ripples, (random() * 2 - 1) * 1.7, (random() * 2 - 1) * 1.7, 0.58 + random() * 0.32);
      }
      presetHooks.forEach((h) => h(next, 'switching'));
    }
    if (changed && !options.preserveCamera) {
      setOrbitPose(orbit, presetCameraPose(next));
      orbit.recentering = false;
    }
    field.applyVisibility(next, settings);
    if (changed && !options.silent) toast(`视觉预设: ${PRESETS[next].name}`);
    if (!options.noSave) save();
    if (changed) presetHooks.forEach((h) => h(next, 'changed'));
    return changed;
  }
  const presetHooks = [];

  // The back-cover layer: built while `backCover` is on (not stored; archives switch it).
  function setBackCover(on) {
    settings.backCover = !!on;
    return backCover.set(settings.backCover);
  }
  // The floating particle layer is retired: switching it on turns it straight off again.
  function setFloatLayer() {
    settings.floatLayer = false;
    return false;
  }

  function setCoverResolution(value, options = {}) {
    settings.coverResolution = normalizeCoverResolution(value);
    const rebuilt = field.setResolution(settings.coverResolution);
    u.uCoverRes.value = settings.coverResolution;
    u.uBurstAmt.value = Math.max(u.uBurstAmt.value, 0.18);
    if (!options.noSave) save();
    if (options.reload !== false) resolutionHooks.forEach((h) => h(rebuilt));
    return field.size;
  }
  const resolutionHooks = [];

  // ---- field fades and the loading mist (eased on the frame clock)
  function fadeField(from, to, ms) {
    u.uAlpha.value = from;
    state.fade = { from, to, start: now(), ms: Math.max(1, ms) };
  }
  function revealField(delay = 0, ms = 700) {
    u.uFloatAlpha.value = 0;
    win.setTimeout(() => fadeField(u.uAlpha.value, 1, Math.max(120, ms)), delay);
  }
  function easeMist(to, ms) {
    if (hidden()) { u.uLoading.value = to; state.mist.ms = 0; return; }
    Object.assign(state.mist, { from: u.uLoading.value, to, start: now(), ms });
  }
  function showLoadingMist() {
    win.clearTimeout(state.mist.hideTimer);
    const cur = u.uLoading.value;
    easeMist(Math.max(cur, 0.56), cur <= 0.04 ? 118 : 86);
    state.mist.lastShow = now();
  }
  function hideLoadingMist() {
    win.clearTimeout(state.mist.hideTimer);
    const run = () => {
      const cur = u.uLoading.value;
      if (cur <= 0.015 || hidden()) { u.uLoading.value = 0; state.mist.ms = 0; return; }
      easeMist(0, cur <= 0.38 ? 96 : 126);
    };
    const wait = Math.max(0, 72 - (now() - state.mist.lastShow));
    if (wait > 0) state.mist.hideTimer = win.setTimeout(run, wait); else run();
  }
  function settleLoadingMist() {
    win.clearTimeout(state.mist.hideTimer);
    state.mist.ms = 0;
    u.uLoading.value = 0;
  }

  function smooth(t) { const x = clamp(t, 0, 1); return x * x * (3 - 2 * x); }

  // ---- cameras
  function recenterCamera(silent = false) {
    orbit.centreLocked = true;
    orbit.recentering = true;
    drag.x = drag.y = drag.vx = drag.vy = 0;
    u.uHandActive.value = 0;
    u.uGestureGrip.value = 0;
    win.clearTimeout(state.focusTimer);
    orbit.focus.active = false;
    orbit.focus.type = '';
    if (!silent) toast('视角回正');
  }

  function requestCameraFocus(type, immediate = false, page = {}) {
    win.clearTimeout(state.focusTimer);
    if (type && type.startsWith('shelf') && settings.shelfCameraMode === 'static') type = '';
    if (!type) {
      const wait = orbit.focus.type === 'queue' ? 170 : 120;
      state.focusTimer = win.setTimeout(() => { orbit.focus.active = false; orbit.focus.type = ''; }, wait);
      return;
    }
    const apply = () => {
      const pose = focusPose(type, { portrait: win.innerHeight > 1.08 * win.innerWidth, galaxy: state.preset === 5,
        playing: !!audio?.isPlaying?.(), reducedMotion: !!win.matchMedia?.('(prefers-reduced-motion: reduce)').matches, ...page });
      if (!pose) return;
      Object.assign(orbit.focus, { active: true, type, azimuth: pose.azimuth, elevation: pose.elevation,
        radius: pose.radius, lookAt: pose.lookAt, lyricsSnap: pose.lyricsSnap });
      if (pose.punch) beatCam.cameraPunch = Math.max(beatCam.cameraPunch, pose.punch);
    };
    if (immediate) apply(); else state.focusTimer = win.setTimeout(apply, 260);
  }

  function saveFreeCamSoon() {
    win.clearTimeout(state.freeSaveTimer);
    state.freeSaveTimer = win.setTimeout(() => saveFreeCamera(storage, freeCam), 720);
  }

  function toggleFreeCamera() {
    if (!freeCam.active) {
      freeCam.position = { x: camera.position.x, y: camera.position.y, z: camera.position.z };
      euler.setFromQuaternion(camera.quaternion, 'YXZ');
      freeCam.yaw = euler.y; freeCam.pitch = euler.x; freeCam.roll = euler.z;
      freeCam.fov = clamp(camera.fov, 26, 72);
      freeCam.active = true;
      freeCam.locked = true;
      freeCam.tween = null;
      canvas.focus?.();
      try { const p = canvas.requestPointerLock?.(); p?.catch?.(noop); } catch { /* refused */ }
      saveFreeCamera(storage, freeCam);
      doc.getElementById('free-camera-hint')?.classList.add('show');
      toast('自由镜头: WASD 移动 · 鼠标转向 · K 回正');
    } else {
      freeCam.active = false;
      freeCam.keys.clear();
      freeCam.velocity.x = freeCam.velocity.y = freeCam.velocity.z = 0;
      try { if (doc.pointerLockElement === canvas) doc.exitPointerLock?.(); } catch { /* ignore */ }
      saveFreeCamera(storage, freeCam);
      doc.getElementById('free-camera-hint')?.classList.remove('show');
      toast('自由镜头已固定');
    }
  }

  function resetFreeCamera() {
    startFreeCameraReset(freeCam, FREE_CAMERA_HOME, now());
    toast('自由镜头正在平滑回正');
  }

  function setBeatMap(map) {
    state.beatMap = map || null;
    if (map) applyMapDensity(beatCam, map);
    resetCamera();
  }

  // Camera events, kicks and the live detector start over (seek, track change, DJ mode switch).
  function resetCamera() {
    const t = audio?.currentTime?.() ?? 0;
    resetBeatCamera(beatCam, state.beatMap, t);
    resetLiveBeat(live, t, beatCam.dj);
  }

  // A live detector hit (the beats module feeds these); frame values come from this frame's features.
  function scheduleLiveHit(hit, { waitingForMap = false } = {}) {
    const t = audio?.currentTime?.() ?? 0;
    const mapUsable = !!state.beatMap && cameraBeatsOf(state.beatMap).length >= 4;
    const preview = waitingForMap || t < 18;
    const acc = acceptLiveHit(hit, { low: features.low, lowOnset: features.lowOnset, energyOnset: features.energyOnset },
      { mapUsable, preview, dj: beatCam.dj });
    if (!acc) return null;
    features.beatLevel = Math.max(features.beatLevel, acc.beatLevel);
    return scheduleCameraBeat(beatCam, { time: t, strength: hit.strength, confidence: hit.confidence, impact: acc.impact,
      low: hit.low, body: hit.body, snap: hit.snap, mass: hit.mass, sharpness: hit.sharpness, combo: hit.combo || undefined,
      preview: acc.preview }, 'live', { now: t, cinema: settings.cinema !== false, tempoGap: live.tempoGap });
  }

  // ---- pointer and keys
  const ac = new AbortController();
  const signal = deps.signal ? anySignal(deps.signal, ac.signal) : ac.signal;
  function overUi(target) {
    try { return !!target?.closest?.(STAGE_UI_ZONES); } catch { return false; }
  }
  canvas.addEventListener('pointerdown', (e) => {
    if (!e.isPrimary || e.button === 2 || overUi(e.target)) return;
    try { canvas.setPointerCapture(e.pointerId); } catch { /* ignore */ }
    boostInteraction('canvas-drag', 1200);
    orbit.rotating = true;
    state.pressed = { x: e.clientX, y: e.clientY, t: now(), lastX: e.clientX, lastY: e.clientY, lastT: now(), dragged: false };
    drag.vx = drag.vy = 0;
  }, { signal });
  canvas.addEventListener('pointermove', (e) => {
    state.pointer.x = e.clientX / Math.max(1, win.innerWidth) * 2 - 1;
    state.pointer.y = -(e.clientY / Math.max(1, win.innerHeight)) * 2 + 1;
    if (freeCam.active) {
      const mx = e.movementX ?? 0, my = e.movementY ?? 0;
      freeCameraLook(freeCam, mx, my);
      saveFreeCamSoon();
      return;
    }
    const p = state.pressed;
    if (orbit.rotating && p) {
      boostInteraction('canvas-drag', 900);
      orbit.centreLocked = false;
      orbit.recentering = false;
      const t = now();
      dragMove(drag, e.clientX - p.lastX, e.clientY - p.lastY, (t - p.lastT) / 1000);
      p.lastX = e.clientX; p.lastY = e.clientY; p.lastT = t;
      if (Math.hypot(e.clientX - p.x, e.clientY - p.y) > 6) p.dragged = true;
      return;
    }
    state.pointer.ndcX = state.pointer.x;
    state.pointer.ndcY = state.pointer.y;
    state.pointer.overUi = overUi(e.target);
    state.pointer.pickOn = !state.pointer.overUi;
  }, { signal });
  const endDrag = () => { orbit.rotating = false; };
  canvas.addEventListener('pointerup', endDrag, { signal });
  canvas.addEventListener('pointercancel', endDrag, { signal });
  canvas.addEventListener('pointerleave', () => { if (!orbit.rotating) state.pointer.pickOn = false; }, { signal });
  canvas.addEventListener('wheel', (e) => {
    if (overUi(e.target)) return;
    e.preventDefault();
    boostInteraction('canvas-wheel', 900);
    if (!freeCam.active && wheelHooks.some((h) => h(e))) return;
    if (freeCam.active) {
      freeCam.fov = clamp(freeCam.fov + 0.018 * e.deltaY, 26, 72);
      saveFreeCamSoon();
      return;
    }
    orbit.user.radius = wheelRadius(orbit.user.radius, e.deltaY);
    orbit.centreLocked = false;
    orbit.recentering = false;
  }, { signal, passive: false });
  canvas.addEventListener('dblclick', (e) => {
    if (overUi(e.target)) return;
    if (freeCam.locked && !freeCam.active) { resetFreeCamera(); return; }
    for (const h of dblclickHooks) if (h(e)) return;
    recenterCamera();
  }, { signal });
  const dblclickHooks = [];
  const wheelHooks = [];

  const FREE_KEYS = { w: 'w', a: 'a', s: 's', d: 'd', q: 'q', e: 'e', ' ': ' ', shift: 'shift', control: 'control' };
  function typing(target) {
    const el = target;
    return !!el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName || ''));
  }
  win.addEventListener('keydown', (e) => {
    if (typing(e.target)) return;
    const key = (e.key || '').toLowerCase();
    if (key === 'r' && !e.repeat && !e.ctrlKey && !e.metaKey && !e.altKey) { toggleFreeCamera(); return; }
    if (key === 'k' && freeCam.active) { resetFreeCamera(); return; }
    if (freeCam.active && FREE_KEYS[key]) {
      freeCam.keys.add(FREE_KEYS[key]);
      boostInteraction('free-camera-key', 900);
      e.preventDefault();
    }
  }, { signal });
  win.addEventListener('keyup', (e) => {
    const key = (e.key || '').toLowerCase();
    if (FREE_KEYS[key]) freeCam.keys.delete(FREE_KEYS[key]);
  }, { signal });
  doc.addEventListener('visibilitychange', onVisibility, { signal });
  win.addEventListener('focus', onVisibility, { signal });
  win.addEventListener('resize', resizeBurst, { signal });
  const persist = () => { save(); saveFreeCamera(storage, freeCam); };
  win.addEventListener('pagehide', persist, { signal });
  win.addEventListener('beforeunload', persist, { signal });

  // ---- the frame
  // Where the ray through (x, y) in device coordinates meets the field's plane, in the field's own
  // coordinates (the pointer and the tracked hand both push there); false when it misses.
  function rayHit(x, y, out) {
    ndc.set(x, y);
    raycaster.setFromCamera(ndc, camera);
    inv.copy(field.points.matrixWorld).invert();
    tmpO.copy(raycaster.ray.origin).applyMatrix4(inv);
    tmpV.copy(raycaster.ray.origin).add(raycaster.ray.direction).applyMatrix4(inv);
    tmpD.subVectors(tmpV, tmpO);
    return pickCoverPlane(tmpO, tmpD, out);
  }

  function pickPointer() {
    if (!state.pointer.pickOn || state.preset !== 0) {
      u.uMouseActive.value = 0;
      u.uMouseXY.value.set(-999, -999);
      return;
    }
    if (rayHit(state.pointer.ndcX, state.pointer.ndcY, pickOut)) {
      u.uMouseXY.value.set(pickOut.x, pickOut.y);
      u.uMouseActive.value = 1;
    } else {
      u.uMouseXY.value.set(-999, -999);
      u.uMouseActive.value = 0;
    }
  }

  // One live-detector step over the side analyser; a hit goes to the camera when no usable map is in use.
  function liveStep(t, dt, record) {
    if (!audio.readSideFrequency || audio.readSideFrequency(sideFreq) === false) return;
    audio.readSideTime?.(sideTime);
    liveInput.sampleRate = audio.sampleRate?.() || 44100;
    liveInput.currentTime = t;
    liveInput.dt = dt;
    liveInput.dj = !!record;
    liveInput.djRecord = record;
    const out = liveBeatStep(live, liveInput);
    if (!out.hit) return;
    state.liveHits += 1;
    scheduleLiveHit(out, { waitingForMap: !state.beatMap });
  }

  function audioStep(dt) {
    const playing = !!audio && audio.isPlaying?.();
    const t = playing ? audio.currentTime() : 0;
    // DJ mode follows the beats area's record; a switch starts the camera and the detector over.
    const record = (playing && audio.djRecord?.()) || null;
    if (playing && !!record !== beatCam.dj) {
      beatCam.dj = !!record;
      resetCamera();
    }
    beatCam.section = record || noSection;
    if (playing) {
      audio.resume?.();
      const okF = audio.readFrequency(freqBins);
      const okT = audio.readTime(timeBins);
      if (okF !== false && okT !== false) {
        readBands(features, freqBins, timeBins);
        normaliseBands(features);
        onsetBeat(features);
      }
      liveStep(t, dt, record);
      const pc = frameCtx.plan;
      pc.tempoGap = live.tempoGap;
      pc.now = t;
      pc.cinema = settings.cinema !== false;
      planMapBeats(beatCam, state.beatMap, pc);
      settleFeatures(features, dt);
      if (record) updateDjSection(djSection, state.beatMap, t, dt, record);
      feedTrackIntensity(beatCam, features.energy, features.low, features.vocal, features.melody, features.lowOnset, features.energyOnset);
      feedPulseScale(beatCam, features.energy, features.low, record ? record.sectionChange : 0);
    } else {
      decayFeatures(features);
    }
    state.playing = playing;
    state.audioTime = t;
    mapAudioUniforms(features, state.preset, settings.intensity, record, audioOut);
    u.uEnergy.value = audioOut.energy;
    u.uBass.value = audioOut.bass;
    u.uMid.value = audioOut.mid;
    u.uTreble.value = audioOut.treble;
    u.uBeat.value = audioOut.beat;
  }

  // The projection is rebuilt only when the field of view or the aspect moved (most frames neither does).
  const projected = { fov: NaN, aspect: NaN };
  function syncProjection() {
    if (camera.fov === projected.fov && camera.aspect === projected.aspect) return;
    projected.fov = camera.fov;
    projected.aspect = camera.aspect;
    camera.updateProjectionMatrix();
  }

  function applyFreeCamera(k, shake) {
    euler.set(freeCam.pitch + 0.45 * beatCam.phiKick * shake, freeCam.yaw + 0.45 * beatCam.thetaKick * shake,
      freeCam.roll + beatCam.rollKick * shake, 'YXZ');
    camera.quaternion.setFromEuler(euler);
    camera.position.set(freeCam.position.x, freeCam.position.y, freeCam.position.z);
    if (shake > 0 && Math.abs(beatCam.radiusKick) > 0.0001) {
      camera.getWorldDirection(tmpV);
      camera.position.addScaledVector(tmpV, 0.52 * beatCam.radiusKick * shake);
    }
    const target = clamp(freeCam.fov, 26, 72) - 1.75 * k;
    camera.fov += (target - camera.fov) * (target < camera.fov ? 0.24 : 0.12);
    syncProjection();
  }

  // `stamp`: the animation-frame time when the browser gives one.
  function stageFrame(stamp) {
    state.loopHandle = 0;
    if (state.disposed) return;
    scheduleNext();
    frameAt(state.loopKind === 'raf' && typeof stamp === 'number' ? stamp : now());
  }

  // One frame at `t0` (ms): the loop's work without its scheduling (benchmarks step it directly).
  function frameAt(t0) {
    if (!limiter.tick(t0, state.deepSleep ? 1 : MAX_FPS)) return;
    const dt = limiter.state.dt;
    try {
      const a = state.trimArgs;
      a.now = t0; a.startedAt = state.startedAt; a.lastTrimAt = state.lastTrimAt; a.deepSleep = state.deepSleep;
      a.policy = settings.performanceBackground;
      const due = cacheTrimDue(a);
      if (due) { state.lastTrimAt = t0; trimCaches(due, state.deepSleep); }
    } catch { /* statistics never break the frame */ }
    u.uTime.value += dt;
    if (deps.isSplashActive?.()) {
      if (t0 - state.lastSplashDraw >= 520) { state.lastSplashDraw = t0; renderer.render(scene, camera); }
      return;
    }
    state.pointer.sx += (state.pointer.x - state.pointer.sx) * 0.04;
    state.pointer.sy += (state.pointer.y - state.pointer.sy) * 0.04;
    audioStep(dt);
    const playing = state.playing, t = state.audioTime;
    u.uVinylSpin.value = (u.uVinylSpin.value + dt * (0.4 + 0.09 * features.bassSmooth) * Math.max(0.05, settings.speed)) % (Math.PI * 2);
    pickPointer();
    const dimTarget = state.preset === 6 ? 0.58 : 1;
    state.dim += (dimTarget - state.dim) * Math.min(1, (dimTarget < state.dim ? 0.18 : 0.1) * dt * 60);
    u.uParticleDim.value = state.dim;
    u.uBurstAmt.value *= 0.9;

    // Eased values.
    if (state.fade) {
      const f = state.fade;
      const p = (t0 - f.start) / f.ms;
      u.uAlpha.value = f.from + (f.to - f.from) * smooth(p);
      if (p >= 1) state.fade = null;
    }
    if (state.mist.ms > 0) {
      const m = state.mist;
      const p = (t0 - m.start) / m.ms;
      u.uLoading.value = m.from + (m.to - m.from) * smooth(p);
      if (p >= 1) m.ms = 0;
    }
    field.setVariant(state.preset, u.uLoading.value > 0.001);

    // Updates in their fixed order.
    if (state.transition) {
      transUniforms.scatter = u.uScatter.value;
      transUniforms.burst = u.uBurstAmt.value;
      transUniforms.pointScale = u.uPointScale.value;
      if (stepTransition(state.transition, u.uTime.value, settings, transUniforms)) {
        state.transition = null;
        syncFieldUniforms();
      } else {
        u.uScatter.value = transUniforms.scatter;
        u.uBurstAmt.value = transUniforms.burst;
        u.uPointScale.value = transUniforms.pointScale;
      }
    }
    rippleTrigger(ripples, u.uBass.value, u.uTime.value, random);
    const rippleCount = ageRipples(ripples, dt);
    // The table changes only while ripples live (and once more when the last one ends).
    if (rippleCount > 0 || u.uRippleCount.value > 0) {
      packRipples(ripples, u.uRipples.value);
      u.uRippleTex.value.needsUpdate = true;
    }
    u.uRippleCount.value = rippleCount;
    for (let i = 0; i < frameHooks.length; i += 1) frameHooks[i](dt, t0);

    updateBeatEnvelope(beatCam, dt, t, playing);
    const shake = clamp(Number(settings.cinemaShake) || 0, 0, 1.8);
    const dc = frameCtx.drift;
    dc.cinema = settings.cinema !== false;
    dc.shake = shake;
    dc.dragging = orbit.rotating;
    dc.focus = orbit.focus.active;
    updateCinematicDrift(orbit, beatCam, dt, dc);
    if (freeCam.tween) {
      if (stepFreeCameraReset(freeCam, t0)) {
        saveFreeCamera(storage, freeCam);
        doc.getElementById('free-camera-hint')?.classList.remove('show');
        recenterCamera(true);
        toast('自由镜头已回正');
      }
    } else if (freeCam.active && freeCameraMove(freeCam, dt)) {
      saveFreeCamSoon();
    }
    if (freeCam.active || freeCam.locked || freeCam.tween) {
      const k = Math.max(0.55 * beatCam.cameraPunch, 0.54 * beatCam.punch + 0.16 * beatCam.radiusKick) * shake;
      applyFreeCamera(k, shake);
      beatCam.cameraPunch *= 0.86;
    } else {
      frameCtx.orbit.shake = shake;
      updateOrbit(orbit, beatCam, frameCtx.orbit, orbitOut);
      camera.position.set(orbitOut.x, orbitOut.y, orbitOut.z);
      camera.up.set(0, 1, 0);
      camera.lookAt(orbit.lookAt.x, orbit.lookAt.y, orbit.lookAt.z);
      if (orbitOut.roll) camera.rotateZ(orbitOut.roll);
      camera.fov = orbitOut.fov;
      syncProjection();
    }

    const freeCamera = freeCam.active || freeCam.locked || !!freeCam.tween;
    for (let i = 0; i < cameraHooks.length; i += 1) cameraHooks[i](dt, freeCamera);
    const wrap = inertiaStep(drag, dt);
    if (wrap) { field.points.rotation.x -= wrap.x; field.points.rotation.y -= wrap.y; }
    field.applyVisibility(state.preset, settings);
    const rx = orbit.recentering ? 0 : drag.x, ry = orbit.recentering ? 0 : drag.y;
    field.points.rotation.x += (rx - field.points.rotation.x) * 0.055;
    field.points.rotation.y += (ry - field.points.rotation.y) * 0.055;
    field.bloom.rotation.copy(field.points.rotation);
    backCover.follow(field.points.rotation, field.points.visible && field.backCoverVisible);
    renderer.render(scene, camera);
  }

  function scheduleNext() {
    if (state.loopHandle || state.disposed || !state.running) return;
    if (state.deepSleep) {
      state.loopKind = 'timer';
      state.loopHandle = win.setTimeout(stageFrame, 1000);
    } else if (win.requestAnimationFrame) {
      state.loopKind = 'raf';
      state.loopHandle = win.requestAnimationFrame(stageFrame);
    } else {
      state.loopKind = 'timer';
      state.loopHandle = win.setTimeout(stageFrame, 16);
    }
  }

  function restartLoop() {
    if (!state.running) return;
    if (state.loopHandle) {
      if (state.loopKind === 'raf') win.cancelAnimationFrame(state.loopHandle); else win.clearTimeout(state.loopHandle);
      state.loopHandle = 0;
    }
    scheduleNext();
  }

  function start() {
    if (state.running) return;
    state.running = true;
    state.deepSleep = computeDeepSleep();
    setBodyClasses();
    applyRenderSize();
    scheduleNext();
  }

  function dispose() {
    state.disposed = true;
    ac.abort();
    if (state.loopKind === 'raf') win.cancelAnimationFrame(state.loopHandle); else win.clearTimeout(state.loopHandle);
    field.dispose();
    backCover.dispose();
    renderer.dispose();
    canvas.remove();
  }

  function renderInfo() {
    const info = renderer.info;
    return { geometries: info.memory.geometries, textures: info.memory.textures, calls: info.render.calls,
      triangles: info.render.triangles, points: info.render.points };
  }

  function perfSnapshot() {
    const t = now();
    const size = state.renderSize || applyRenderSize();
    const mem = win.performance?.memory;
    if (mem && t - state.runtime.heapSampleAt >= 12000) {
      state.runtime.heapSampleAt = t;
      state.runtime.heapMB = Math.round(mem.usedJSHeapSize / 1048576 * 10) / 10;
    }
    for (const h of countHooks) h(state.runtime.cacheCounts);
    return {
      render: { mode: limiter.stats.mode, fps: limiter.stats.fps, skipped: limiter.stats.skipped, longFrames: limiter.stats.longFrames },
      runtime: { ...state.runtime, cacheCounts: { ...state.runtime.cacheCounts } },
      renderer: renderInfo(),
      viewport: { width: win.innerWidth, height: win.innerHeight, devicePixelRatio: win.devicePixelRatio || 1,
        renderPixelRatio: Math.round(size.ratio * 1000) / 1000, canvasWidth: canvas.width, canvasHeight: canvas.height,
        renderPixels: canvas.width * canvas.height, targetFps: state.deepSleep ? 1 : MAX_FPS,
        interactionBoost: boost.isInteracting(t), interactionReason: boost.reason },
      deepSleep: state.deepSleep,
    };
  }
  const countHooks = [];

  function snapshot() {
    return {
      available: true,
      preset: state.preset,
      points: field.size * field.size,
      gridSize: field.size,
      fieldVisible: field.points.visible,
      backCover: backCover.snapshot(),
      bloomVisible: field.bloom.visible,
      camera: { x: camera.position.x, y: camera.position.y, z: camera.position.z, fov: camera.fov,
        radius: orbit.current.radius, azimuth: orbit.current.azimuth, elevation: orbit.current.elevation,
        lookAt: { ...orbit.lookAt }, focus: orbit.focus.active ? orbit.focus.type : '' },
      freeCamera: { active: freeCam.active, locked: freeCam.locked, tween: !!freeCam.tween },
      beat: { punch: beatCam.punch, radiusKick: beatCam.radiusKick, events: beatCam.events.length, counters: { ...beatCam.counters },
        liveHits: state.liveHits, dj: beatCam.dj,
        uBeat: u.uBeat.value },
      uniforms: { uBass: u.uBass.value, uMid: u.uMid.value, uTreble: u.uTreble.value, uEnergy: u.uEnergy.value,
        uAlpha: u.uAlpha.value, uLoading: u.uLoading.value, uHasCover: u.uHasCover.value, uHasDepth: u.uHasDepth.value,
        uAiBoost: u.uAiBoost.value, uTintStrength: u.uTintStrength.value, uBurstAmt: u.uBurstAmt.value,
        uRippleCount: u.uRippleCount.value, uPixel: u.uPixel.value },
      perf: perfSnapshot(),
    };
  }

  if (deps.installGlobals !== false) {
    win.__quillbeatPerf = limiter.stats;
    win.__quillbeatPerfSnapshot = perfSnapshot;
  }

  setOrbitPose(orbit, presetCameraPose(state.preset));
  Object.assign(orbit.current, orbit.user);
  syncFieldUniforms();
  field.setVariant(state.preset, false);
  if (settings.backCover) setBackCover(true);
  try { field.warm(renderer, scene, camera); } catch { /* compiled on first use instead */ }
  setBeatMap(null);
  if (freeCam.locked) applyFreeCamera(0, 0);

  return {
    available: true,
    THREE, scene, camera, renderer, uniforms, field, features, beatCam, orbit, freeCam, settings,
    drag, // the field's drag rotation, shared by the mouse and hand gestures
    setPreset, syncFieldUniforms, setCoverResolution, setBackCover, setFloatLayer,
    recolorBackCover: backCover.recolor,
    spawnRipple: (x, y, s) => writeRipple(ripples, x, y, s),
    fadeField, revealField, showLoadingMist, hideLoadingMist, settleLoadingMist,
    applyRenderSize, resizeBurst, boostInteraction,
    isInteracting: () => boost.isInteracting(now()),
    isDeepSleep: () => state.deepSleep,
    isHiddenNoKeep: () => isHiddenNoKeep({ policy: policy(), hidden: hidden() }),
    renderLoadClass: () => {
      const s = state.renderSize || applyRenderSize();
      return renderLoadClass(win.innerWidth * win.innerHeight, s.width * s.height * s.ratio * s.ratio);
    },
    setBackgroundPolicy, start, dispose, recenterCamera, requestCameraFocus, toggleFreeCamera, resetFreeCamera,
    setBeatMap,
    resetBeatCamera: resetCamera,
    setTrackCameraProfile: (track) => setTrackCameraProfile(beatCam, track),
    scheduleLiveHit, snapshot, perfSnapshot, perfStats: limiter.stats,
    pickPlane: (x, y) => { const out = { x: 0, y: 0 }; return rayHit(x, y, out) ? out : null; },
    renderOnce: () => renderer.render(scene, camera),
    stepFrame: frameAt,
    get preset() { return state.preset; },
    get mapPulses() { return mapPulses; },
    onFrame: (fn) => frameHooks.push(fn),
    onPreset: (fn) => presetHooks.push(fn),
    onResolution: (fn) => resolutionHooks.push(fn),
    onTrim: (fn) => trimHooks.push(fn),
    registerCache,
    onCacheCounts: (fn) => countHooks.push(fn),
    onDoubleClick: (fn) => dblclickHooks.push(fn),
    // Runs after the cameras are placed (dt, freeCameraInCharge): preset objects that steer the camera.
    onAfterCamera: (fn) => cameraHooks.push(fn),
    // A wheel handler returning true takes the wheel from the orbit camera.
    onWheel: (fn) => wheelHooks.push(fn),
    audioBins: freqBins,
    saveSettings: save,
    audio,
    drag,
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

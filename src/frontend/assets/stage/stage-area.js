// The stage area of the page. The stage (three.js and the stage's modules) is built on first
// use: when the user enters past the splash, which covers it until then, or at start-up when no
// splash covers the page. Other areas reach it through `stageSystem()` (null before it is
// built) and set up their stage parts in `whenStage(fn)`.
import { registerActions } from '../core/actions.js';
import { afterBootAreas } from '../core/after-boot.js';
import { onBootPhase } from '../core/boot-phases.js';
import { quillbeatLifecycleSignal } from '../core/lifecycle.js';
import { perfCounters, registerPerfSource } from '../core/perf.js';
import { songMetaKey } from '../core/song-meta.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { showToast } from '../core/toast.js';
import { onSplashReveal } from '../ui/splash.js';
import { player, stagePlayerDeps } from '../player/index.js';

const THREE_SCRIPT = new URL('../../vendor/three.r128.min.js', import.meta.url).href;

let system = null;
let bootContext = null;
let building = null;
const readyHooks = [];
// The field's reveal: 700 ms, or the splash's reveal once the user entered.
let revealMs = 700;

export function stageSystem() { return system; }

/**
 * Runs `fn(system)` once the stage system is built (at once when it is), after the stage's own
 * set-up; a stage without WebGL counts as built (`system.stage.available` is false).
 */
export function whenStage(fn) {
  if (system) runReadyHook(fn);
  else readyHooks.push(fn);
}

function runReadyHook(fn) {
  try {
    fn(system);
  } catch (error) {
    console.warn('[Stage] set-up step failed', error);
  }
}

function splashCovers() {
  const cls = document.body.classList;
  return cls.contains('splash-active') && !cls.contains('splash-revealing');
}

// three.js is a classic script (it defines window.THREE); it is added on first use.
function loadThree() {
  if (window.THREE) return Promise.resolve(window.THREE);
  return new Promise((resolve) => {
    const script = document.createElement('script');
    script.src = THREE_SCRIPT;
    script.onload = () => resolve(window.THREE || null);
    script.onerror = () => {
      console.warn('[Stage] three.js failed to load');
      resolve(null);
    };
    document.head.append(script);
  });
}

// One step per task, so that the build never holds the page for long.
const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

function build(THREE, { createStageSystem }, { createVisualSettings }, { createAiDepthLoader }, media) {
  const { loadBackgroundVideo, storeBackgroundVideo } = media;
  const settings = createVisualSettings(localStorage, { mobileRuntime: !!bootContext?.runtime?.mobile });
  system = createStageSystem({
    THREE, window, document, settings, storage: localStorage, toast: showToast,
    signal: quillbeatLifecycleSignal(), installGlobals: false, registerTestSnapshot,
    songKey: songMetaKey, storeBackgroundVideo, loadBackgroundVideo, isSplashActive: splashCovers,
    // The transformers library is imported only when AI depth is first used.
    loadAiPipeline: createAiDepthLoader({ importModule: (address) => import(address), storage: localStorage }),
    ...stagePlayerDeps,
  });
  player.hook('stageBuilt', system);
  const { stage } = system;
  if (!stage.available) return;
  registerPerfSource(() => stage.perfSnapshot());
  stage.on('frame', () => {
    const s = stage.perfStats;
    perfCounters.mode = s.mode;
    perfCounters.fps = s.fps;
    perfCounters.frames = s.frames;
    perfCounters.skipped = s.skipped;
    perfCounters.longFrames = s.longFrames;
    perfCounters.lastRenderAt = s.lastRenderAt;
    perfCounters.lastSampleAt = s.lastSampleAt;
    perfCounters.drawCalls = stage.renderer.info.render.calls;
    perfCounters.renderPixelRatio = stage.uniforms.uPixel.value;
    perfCounters.deepSleep = stage.isDeepSleep();
    perfCounters.targetFps = perfCounters.deepSleep ? 1 : 60;
  });
}

// What happened before the stage existed: the current track's cover and beat map.
function catchUp() {
  const { stage } = system;
  if (!stage.available) return;
  if (stagePlayerDeps.currentTrack()) system.refreshTrackCover('stage-ready');
  const map = player.hook('activeBeatMap');
  if (map) stage.setBeatMap(map);
}

// The build waits for the boot's stage phase (the page lifecycle has begun by then), however
// early the user entered.
let reachStagePhase;
const stagePhaseReached = new Promise((resolve) => { reachStagePhase = resolve; });

/** Builds the stage once; answers the system (also when WebGL is unavailable). */
export function ensureStage() {
  building ||= (async () => {
    // The stage's own modules (its settings and the preset registry among them) load with it,
    // not with the first screen.
    const loading = Promise.all([loadThree(), import('./stage-system.mjs'), import('./visual-settings.mjs'),
      import('./ai-depth.mjs'), import('../core/media-store.js')]);
    await stagePhaseReached;
    // The areas' stage parts (effects panel, shelf, lyric lines) join the build.
    await afterBootAreas();
    const [THREE, ...modules] = await loading;
    await nextTask();
    performance.mark('quillbeat:stage-build-start');
    build(THREE, ...modules);
    performance.mark('quillbeat:stage-built');
    for (const fn of readyHooks.splice(0)) {
      await nextTask();
      runReadyHook(fn);
    }
    if (system.stage.available) {
      await nextTask();
      catchUp();
      system.stage.start();
      if (!splashCovers()) system.stage.revealField(0, revealMs);
    }
    return system;
  })().catch((error) => {
    console.warn('[Stage] set-up failed:', error?.message || error);
    return system;
  });
  return building;
}

onBootPhase('stage', (context) => {
  bootContext = context;
  reachStagePhase();
});

registerActions('none', {
  closeCoverCropModal: () => system?.cover?.cropCancel(),
  commitCoverCrop: () => system?.cover?.cropApply(),
  clearCustomCoverForCurrent: () => system?.cover?.clearCustomCover(),
  resetCustomBackgroundColor: () => system?.background.resetCustomBackgroundColor(),
  clearCustomBackgroundImage: () => system?.background.clearCustomBackgroundImage(),
  clearGlobalBackgroundMedia: () => system?.background.clearGlobalBackgroundMedia(),
  resetVisualTintColor: () => system?.cover?.resetVisualTint(),
  closeCoverColorPicker: () => system?.picker?.close(),
  // The cover colour pop is this page's colour lab.
  closeColorLab: () => {
    system?.picker?.close();
    document.body.classList.remove('mobile-color-lab-open');
  },
});

registerActions('event', {
  pickCoverColorFromArt: (event) => {
    if (Number.isFinite(event?.clientX)) system?.picker?.pickAt(event.clientX, event.clientY);
  },
});

registerActions('value', {
  openCoverColorPicker: () => system?.picker?.open(),
  applyCoverPickerColor: (color) => {
    system?.picker?.applyColor(color);
    system?.picker?.close();
  },
});

registerActions('index', {
  setPreset: (index) => system?.stage.setPreset(index),
});

onBootPhase('startup', () => {
  if (!splashCovers()) ensureStage();
});

onSplashReveal((ms) => {
  revealMs = ms || 700;
  if (system?.stage.available) system.stage.revealField(0, revealMs);
  else ensureStage();
});

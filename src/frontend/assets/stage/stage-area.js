// The stage area of the page: builds the stage system in the "stage" boot phase and starts its loop at
// start-up. Other areas reach it through `stageSystem()`.
import { registerActions } from '../core/actions.js';
import { onBootPhase } from '../core/boot-phases.js';
import { quillbeatLifecycleSignal } from '../core/lifecycle.js';
import { loadBackgroundVideo, storeBackgroundVideo } from '../core/media-store.js';
import { perfCounters, registerPerfSource } from '../core/perf.js';
import { songMetaKey } from '../core/song-meta.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { showToast } from '../ui/toast.js';
import { onSplashReveal } from '../ui/splash.js';
import { createAiDepthLoader } from './ai-depth.mjs';
import { createStageSystem } from './stage-system.mjs';
import { createVisualSettings } from './visual-settings.mjs';
import { stageBridge, stagePlayerDeps } from '../player/stage-bridge.js';

let system = null;

export function stageSystem() { return system; }

function splashCovers() {
  const cls = document.body.classList;
  return cls.contains('splash-active') && !cls.contains('splash-revealing');
}

onBootPhase('stage', (context) => {
  const settings = createVisualSettings(localStorage, { mobileRuntime: !!context?.runtime?.mobile });
  system = createStageSystem({
    THREE: window.THREE, window, document, settings, storage: localStorage, toast: showToast,
    signal: quillbeatLifecycleSignal(), installGlobals: false, registerTestSnapshot,
    songKey: songMetaKey, storeBackgroundVideo, loadBackgroundVideo, isSplashActive: splashCovers,
    // The transformers library is imported only when AI depth is first used.
    loadAiPipeline: createAiDepthLoader({ importModule: (address) => import(address), storage: localStorage }),
    ...stagePlayerDeps,
  });
  stageBridge.system = system;
  const { stage } = system;
  if (!stage.available) return;
  registerPerfSource(() => stage.perfSnapshot());
  stage.onFrame(() => {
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
  if (!system?.stage.available) return;
  system.stage.start();
  if (!splashCovers()) system.stage.revealField(0, 700);
});

onSplashReveal((ms) => system?.stage.revealField(0, ms || 700));

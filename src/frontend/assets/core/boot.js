// The boot: runtime decision, page API, settings restore, then the bootstrap phases, the iOS
// integration, the settings mirror and the optional domains, in that order (the restore
// overlaps the splash phase).
//
// The work is spread over short tasks so that the splash paints at once and takes a key
// between any two steps: the splash phase runs first (beside the settings restore) and the
// browser paints it; the page's areas are evaluated only then (after the restore, so their
// stored settings are current), and the phases' hooks run a slice at a time. "quillbeat:boot-complete" marks the end.

import { BOOT_PHASES, runBootPhase } from './boot-phases.js';
import { createBootTimeline } from './boot-timeline.js';
import { beginQuillbeatLifecycle, disposeQuillbeatLifecycle } from './lifecycle.js';
import { bindDataActions } from './action-binding.js';
import { afterBootAreas, afterBootSettled } from './after-boot.js';
import { loadOptionalDomains } from './load-optional-domains.js';
import { installQuillbeatCompatibility } from './page-api.js';
import { installPerfGlobals } from './perf.js';
import { decideRuntime, runtimeClasses } from './runtime.js';
import { restorePersistedUserSettings, startUserSettingsPersistence } from './settings-mirror.js';
import { installTestView, registerTestSnapshot } from './test-view.js';

const LONG_TASK_WINDOW_MS = 15000;
const LONG_TASK_OBSERVE_MS = 16000;
// How long one task of the boot may run before it gives input and paints their turn.
const BOOT_SLICE_MS = 12;

export const bootTimeline = createBootTimeline({
  now: () => performance.now(),
  mark: (name) => performance.mark(name),
  log: (...args) => console.debug(...args),
});

const bootState = { runtime: null, bootstrapped: false, steps: [], complete: false };

function step(name) {
  bootState.steps.push(name);
}

export function currentRuntime() {
  return bootState.runtime;
}

function applyRuntimeDecision() {
  const params = new URLSearchParams(location.search);
  const decision = decideRuntime({
    userAgent: navigator.userAgent,
    platform: navigator.platform,
    maxTouchPoints: navigator.maxTouchPoints,
    coarsePointer: window.matchMedia?.('(pointer: coarse)').matches ?? false,
    screenWidth: screen.width,
    screenHeight: screen.height,
    innerHeight: window.innerHeight,
    mobilePreview: params.get('mobile-preview'),
    developmentBuild: false,
  });
  const root = document.documentElement;
  for (const [name, on] of Object.entries(runtimeClasses(decision))) root.classList.toggle(name, on);
  if (decision.mobile) {
    // No home-screen work may run in the first frame on the mobile runtime.
    document.body.classList.add('mobile-library-home', 'home-disabled');
    document.getElementById('empty-home')?.setAttribute('aria-hidden', 'true');
  }
  bootState.runtime = decision;
  return decision;
}

function observeLongTasks() {
  if (typeof PerformanceObserver !== 'function') return;
  try {
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        if (entry.startTime <= LONG_TASK_WINDOW_MS) {
          console.debug('[QuillbeatPerf]', 'long task', Math.round(entry.startTime), Math.round(entry.duration));
        }
      }
    });
    observer.observe({ type: 'longtask', buffered: true });
    setTimeout(() => observer.disconnect(), LONG_TASK_OBSERVE_MS);
  } catch {
    // long-task entries are not supported everywhere
  }
}

// Ends the current task: the next step runs after pending input and rendering. A message
// beats setTimeout, which is clamped to 4 ms once nested.
const channel = typeof MessageChannel === 'function' ? new MessageChannel() : null;
const waiting = [];
if (channel) {
  channel.port1.onmessage = () => waiting.shift()?.();
}
export function nextTask() {
  if (globalThis.scheduler?.yield) return globalThis.scheduler.yield();
  return new Promise((resolve) => {
    if (!channel) {
      setTimeout(resolve, 0);
      return;
    }
    waiting.push(resolve);
    channel.port2.postMessage(0);
  });
}

// Lets the browser paint (the splash's first frame) before the heavier phases run. A hidden
// page gets no animation frames, so a timer bounds the wait.
function yieldForPaint() {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 100);
    requestAnimationFrame(() => setTimeout(() => {
      clearTimeout(timer);
      resolve();
    }, 0));
  });
}

// The page's areas register their actions, hooks and snapshots when evaluated. They are
// fetched with the document (module preloads) and evaluated here, after the restore, a slice
// of areas per task. The entry module hands over how to load them (and the update checker), so the boot
// never imports the areas that stand on it.
const entry = { areas: () => Promise.resolve({ loadFirstScreenAreas: async () => {} }), update: null };
let areasLoaded = null;
function loadAreas() {
  areasLoaded ||= entry.areas()
    .then(({ loadFirstScreenAreas }) => loadFirstScreenAreas(nextTask, BOOT_SLICE_MS))
    .catch((error) => {
      console.error('[Boot] page areas failed to load', error);
    });
  return areasLoaded;
}

const measureHook = (phase, index, started) => {
  const ended = performance.now();
  if (ended - started >= 4) performance.measure(`quillbeat:hook:${phase}:${index}`, { start: started, end: ended });
};

let bootstrapping = null;
// The settings restore (one GET) runs while the splash starts and paints; the areas wait for it.
let restoring = Promise.resolve();

/** Runs the phases once, in order; a second call answers the first run's promise. */
export function bootstrapQuillbeat() {
  if (bootstrapping) return bootstrapping;
  bootState.bootstrapped = true;
  step('bootstrap');
  // The timeline opens with the bootstrap, so its records keep their order although the
  // splash binds (and marks "dom-content-loaded") while the later phases wait for a paint.
  bootTimeline.mark('script-start');
  const context = { timeline: bootTimeline, runtime: bootState.runtime };
  const slice = { pause: nextTask, sliceMs: BOOT_SLICE_MS, onHook: measureHook };
  bootstrapping = (async () => {
    for (const phase of BOOT_PHASES) {
      if (phase === 'ios-integration') break;
      if (phase === 'lifecycle') {
        await yieldForPaint();
        await restoring;
        await loadAreas();
        await nextTask();
        performance.mark('quillbeat:bootstrap-start');
        beginQuillbeatLifecycle();
      }
      if (phase === 'state') {
        // Desktop-channel counters; they stay idle where no desktop bridge exists (iOS).
        window.__quillbeatDesktopIpc ||= { sent: 0, received: 0, failed: 0 };
        observeLongTasks();
      }
      if (phase === 'stage') installPerfGlobals(window);
      const started = performance.now();
      if (phase === 'binding') bindDataActions(document);
      await runBootPhase(phase, context, slice);
      performance.measure(`quillbeat:phase:${phase}`, { start: started, end: performance.now() });
    }
    performance.measure('quillbeat:bootstrap', 'quillbeat:bootstrap-start');
  })();
  return bootstrapping;
}

export function disposeQuillbeat() {
  disposeQuillbeatLifecycle();
}

/**
 * Runs the whole boot once; the entry module calls it with the loaders of the area list
 * (`areas`: () => import of areas.js) and of the update checker (`update`).
 */
export async function bootQuillbeat(loaders = {}) {
  Object.assign(entry, loaders);
  installTestView(window);
  registerTestSnapshot('boot', () => ({
    steps: bootState.steps,
    runtime: bootState.runtime,
    timeline: bootTimeline.records,
    complete: bootState.complete,
    afterBoot: afterBootSettled(),
  }));
  const runtime = applyRuntimeDecision();
  installQuillbeatCompatibility(window, { bootstrap: bootstrapQuillbeat, dispose: disposeQuillbeat });
  step('restore');
  restoring = restorePersistedUserSettings().catch((error) => {
    console.warn('[SettingsPersistenceRestore]', error);
  });
  await bootstrapQuillbeat();
  step('ios-integration');
  await runBootPhase('ios-integration', { timeline: bootTimeline, runtime }, { pause: nextTask, sliceMs: BOOT_SLICE_MS });
  step('persistence');
  startUserSettingsPersistence();
  loadOptionalDomains(window, entry.update);
  if (!runtime.mobile) window.addEventListener('pagehide', disposeQuillbeat, { once: true });
  bootState.complete = true;
  performance.mark('quillbeat:boot-complete');
  // The areas the first screen does not show come in while the page is idle.
  if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(() => afterBootAreas(), { timeout: 300 });
  else setTimeout(() => afterBootAreas(), 0);
}

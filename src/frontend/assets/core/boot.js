// The boot: runtime decision, page API, settings restore, then the bootstrap phases, the iOS
// integration, the settings mirror and the optional domains, in that order.

import { BOOT_PHASES, runBootPhase } from './boot-phases.js';
import { createBootTimeline } from './boot-timeline.js';
import { beginQuillbeatLifecycle, disposeQuillbeatLifecycle } from './lifecycle.js';
import { bindDataActions } from './action-binding.js';
import { loadOptionalDomains } from './load-optional-domains.js';
import { installQuillbeatCompatibility } from './page-api.js';
import { installPerfGlobals } from './perf.js';
import { decideRuntime, runtimeClasses } from './runtime.js';
import { restorePersistedUserSettings, startUserSettingsPersistence } from './settings-mirror.js';
import { installTestView, registerTestSnapshot } from './test-view.js';

const LONG_TASK_WINDOW_MS = 15000;
const LONG_TASK_OBSERVE_MS = 16000;

export const bootTimeline = createBootTimeline({
  now: () => performance.now(),
  mark: (name) => performance.mark(name),
  log: (...args) => console.debug(...args),
});

const bootState = { runtime: null, bootstrapped: false, steps: [] };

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

export function bootstrapQuillbeat() {
  if (bootState.bootstrapped) return;
  bootState.bootstrapped = true;
  step('bootstrap');
  const context = { timeline: bootTimeline, runtime: bootState.runtime };
  for (const phase of BOOT_PHASES) {
    if (phase === 'ios-integration') break;
    if (phase === 'lifecycle') beginQuillbeatLifecycle();
    if (phase === 'state') {
      bootTimeline.mark('script-start');
      observeLongTasks();
    }
    if (phase === 'stage') installPerfGlobals(window);
    if (phase === 'binding') bindDataActions(document);
    runBootPhase(phase, context);
  }
}

export function disposeQuillbeat() {
  disposeQuillbeatLifecycle();
}

/** Runs the whole boot once; the entry module calls it. */
export async function bootQuillbeat() {
  installTestView(window);
  registerTestSnapshot('boot', () => ({
    steps: bootState.steps,
    runtime: bootState.runtime,
    timeline: bootTimeline.records,
  }));
  const runtime = applyRuntimeDecision();
  installQuillbeatCompatibility(window, { bootstrap: bootstrapQuillbeat, dispose: disposeQuillbeat });
  step('restore');
  try {
    await restorePersistedUserSettings();
  } catch (error) {
    console.warn('[SettingsPersistenceRestore]', error);
  }
  bootstrapQuillbeat();
  step('ios-integration');
  runBootPhase('ios-integration', { timeline: bootTimeline, runtime });
  step('persistence');
  startUserSettingsPersistence();
  loadOptionalDomains(window);
  if (!runtime.mobile) window.addEventListener('pagehide', disposeQuillbeat, { once: true });
}

// Boot phases of `bootstrapQuillbeat`, in order. Feature modules hook in at import time:
//   onBootPhase('interface', () => initSearch());
// Hooks of one phase run in registration order; a failing hook is logged and the boot goes on.
//   splash          splash start (body splash-active, canvas, entry binding)
//   lifecycle       the page lifecycle begins
//   state           module state of the player, accounts, keys, timeline "script-start"
//   stage           stage and analysis set-up (renderer, visual settings, perf record)
//   interface       panels, search, library, guides, gestures, resize and keys
//   binding         action dispatch over the document, then list handlers
//   startup         the start-up application (player mode, last playback, logins, render loop)
//   ios-integration after the bootstrap, only meaningful on the mobile runtime
//
// An area loaded on demand after the boot registers its hooks the same way: hooks of phases
// that already ran are run for it at once (after its module has finished evaluating), in
// phase order, with the boot's context.

export const BOOT_PHASES = ['splash', 'lifecycle', 'state', 'stage', 'interface', 'binding', 'startup', 'ios-integration'];

const hooks = new Map(BOOT_PHASES.map((phase) => [phase, []]));
const ran = new Map();
let late = [];

function runHook(phase, fn, context) {
  try {
    fn(context);
  } catch (error) {
    console.warn(`[Boot] ${phase} step failed`, error);
  }
}

function runLateHooks() {
  const due = late.sort((a, b) => BOOT_PHASES.indexOf(a.phase) - BOOT_PHASES.indexOf(b.phase));
  late = [];
  for (const { phase, fn } of due) runHook(phase, fn, ran.get(phase));
}

export function onBootPhase(phase, fn) {
  const list = hooks.get(phase);
  if (!list) throw new Error(`unknown boot phase: ${phase}`);
  list.push(fn);
  if (!ran.has(phase)) return;
  if (!late.length) queueMicrotask(runLateHooks);
  late.push({ phase, fn });
}

/** Whether the phase has run (hooks registered now run at once). */
export function bootPhaseRan(phase) {
  return ran.has(phase);
}

/**
 * Runs the hooks of one phase. With `pause`, the hooks are spread over several tasks: after a
 * hook, once the current task has run for `sliceMs`, it awaits `pause()` so input and paints
 * get their turn between hooks. Answers a promise only when given `pause`; `onHook(phase,
 * index, startedAt)` follows each hook (the boot measures them).
 */
export function runBootPhase(phase, context, {
  pause = null, sliceMs = 12, now = () => performance.now(), onHook = null,
} = {}) {
  ran.set(phase, context);
  const list = [...(hooks.get(phase) || [])];
  if (!pause) {
    for (const fn of list) runHook(phase, fn, context);
    return undefined;
  }
  return (async () => {
    let sliceStart = now();
    for (const [index, fn] of list.entries()) {
      if (now() - sliceStart >= sliceMs) {
        await pause();
        sliceStart = now();
      }
      const started = now();
      runHook(phase, fn, context);
      onHook?.(phase, index, started);
    }
  })();
}

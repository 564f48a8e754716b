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

export const BOOT_PHASES = ['splash', 'lifecycle', 'state', 'stage', 'interface', 'binding', 'startup', 'ios-integration'];

const hooks = new Map(BOOT_PHASES.map((phase) => [phase, []]));

export function onBootPhase(phase, fn) {
  const list = hooks.get(phase);
  if (!list) throw new Error(`unknown boot phase: ${phase}`);
  list.push(fn);
}

export function runBootPhase(phase, context) {
  for (const fn of hooks.get(phase) || []) {
    try {
      fn(context);
    } catch (error) {
      console.warn(`[Boot] ${phase} step failed`, error);
    }
  }
}

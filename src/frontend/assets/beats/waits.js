// Cooperative waits: long page computations (beat analysis, DJ scan, prefetch) yield to
// rendering through these, and shorten them to plain timers while the page is hidden (no
// frames come then, and idle periods come late). The browser bits come in as `env`:
// { hidden(), setTimeout, requestIdle?(fn, {timeout}), requestFrame?(fn) }.

export function createWaits(env) {
  const timer = (ms) => new Promise((resolve) => env.setTimeout(resolve, ms));
  const idle = (ms) => new Promise((resolve) => env.requestIdle(() => resolve(), { timeout: ms }));
  const frame = () => new Promise((resolve) => env.requestFrame(() => resolve()));

  async function idleWait(ms = 1200) {
    if (env.hidden()) return timer(ms ? Math.min(ms, 80) : 80);
    if (env.requestIdle) return idle(ms);
    return timer(ms ? Math.min(ms, 600) : 160);
  }

  async function frameYield() {
    if (env.hidden() || !env.requestFrame) return timer(0);
    await frame();
    return timer(0);
  }

  function idleRun(task, ms = 900) {
    if (env.hidden()) return env.setTimeout(task, 0);
    if (env.requestIdle) return env.requestIdle(() => task(), { timeout: ms });
    return env.setTimeout(task, Math.min(ms, 420));
  }

  function idleFrameRun(task, delay = 0, ms = 360) {
    env.setTimeout(() => {
      if (env.hidden() || !env.requestFrame || !env.requestIdle) {
        if (env.hidden() || !env.requestFrame) { task(); return; }
        env.requestFrame(() => task());
        return;
      }
      env.requestIdle(() => env.requestFrame(() => task()), { timeout: ms });
    }, delay);
  }

  return { idleWait, frameYield, idleRun, idleFrameRun, timer };
}

/** The wait an analysis step takes: prefetch jobs wait longest, foreground jobs at most 160 ms. */
export function analysisPause(options, normal, prefetch) {
  if (options?.prefetch) return prefetch;
  if (options?.background) return normal;
  return Math.min(normal, 160);
}

/**
 * A yield that only yields once `budgetMs` of work has run since the last one: long loops call
 * it at fine checkpoints, and it costs a frame only when the work would otherwise hold the
 * thread for longer than the budget (a yield per checkpoint waits for a frame each time, which
 * on a busy stage multiplies the analysis time).
 */
export function budgetedYield(frameYield, now, budgetMs = 12) {
  let since = now();
  return async () => {
    if (now() - since < budgetMs) return;
    await frameYield();
    since = now();
  };
}

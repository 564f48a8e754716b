// The field's fades and the loading mist, eased on the frame clock (a hidden page jumps to the end).
import { clamp } from './colors.mjs';

function smooth(t) { const x = clamp(t, 0, 1); return x * x * (3 - 2 * x); }

/**
 * deps: {window, uniforms, now(), hidden() (the page is hidden)}
 */
export function createFieldEases(deps) {
  const { window: win, uniforms: u, now, hidden } = deps;
  const state = {
    fade: null,
    mist: { from: 0, to: 0, start: 0, ms: 0, lastShow: -Infinity, hideTimer: 0 },
  };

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

  // The frame's step at `t0` (ms).
  function step(t0) {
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
  }

  return { fadeField, revealField, showLoadingMist, hideLoadingMist, settleLoadingMist, step };
}

// The player mode on the body: DIY (search tabs, uploads, visual console, quality and volume
// controls) or simple. On the mobile runtime it is always DIY and never written back. On the
// desktop the switch is the top-left "DIY" button and the D key.

import { onBootPhase } from '../core/boot-phases.js';
import { quillbeatEventOptions } from '../core/lifecycle.js';
import { DIY_MODE_KEY } from '../core/preload-mode.js';
import { showToast } from '../core/toast.js';

// Pop-overs only DIY mode offers; they close when it ends.
const DIY_POPOVERS = ['quality-control', 'volume-control'];

const modeListeners = new Set();
let mobileRuntime = false;

/** Pop-overs that only DIY mode shows close when it ends (quality, volume, …). */
export function onPlayerModeChange(fn) {
  modeListeners.add(fn);
  return () => modeListeners.delete(fn);
}

export function isDiyMode() {
  return document.body.classList.contains('diy-mode');
}

/** The user's switch: applies, remembers (never on the mobile runtime) and says so. */
export function setPlayerMode(diy) {
  const on = mobileRuntime || Boolean(diy);
  if (on === isDiyMode()) return;
  applyPlayerMode({ diy: on, mobile: mobileRuntime });
  if (!mobileRuntime) {
    try {
      localStorage.setItem(DIY_MODE_KEY, on ? '1' : '0');
    } catch {
      // the mode still applies for this visit
    }
  }
  showToast(on ? 'DIY 玩家模式已开启' : '已切回简约模式');
  if (!on) for (const id of DIY_POPOVERS) document.getElementById(id)?.classList.remove('open');
  for (const fn of modeListeners) fn(on);
}

export function togglePlayerMode() {
  setPlayerMode(!isDiyMode());
}

function renderModeButton(on) {
  const button = document.getElementById('player-mode-btn');
  if (!button) return;
  button.classList.toggle('on', on);
  button.setAttribute('aria-pressed', on ? 'true' : 'false');
  button.title = on ? 'DIY 玩家模式已开启 · 点击切回简约模式 (D)' : '简约模式 · 点击开启 DIY 玩家模式 (D)';
}

export function applyPlayerMode({ diy, mobile }) {
  const on = mobile || diy;
  document.body.classList.toggle('diy-mode', on);
  document.body.classList.toggle('simple-mode', !on);
  const root = document.documentElement;
  root.classList.toggle('diy-mode-preload', on);
  root.classList.toggle('simple-mode-preload', !on);
  renderModeButton(on);
}

onBootPhase('startup', ({ runtime }) => {
  let diy = false;
  try {
    diy = localStorage.getItem(DIY_MODE_KEY) === '1';
  } catch {
    diy = false;
  }
  mobileRuntime = Boolean(runtime?.mobile);
  applyPlayerMode({ diy, mobile: mobileRuntime });
  document.getElementById('player-mode-btn')?.addEventListener('click', togglePlayerMode, quillbeatEventOptions());
});

// The player mode on the body: DIY (search tabs, uploads, visual console) or simple. On the
// mobile runtime it is always DIY and never written back.

import { onBootPhase } from '../core/boot-phases.js';
import { DIY_MODE_KEY } from '../core/preload-mode.js';
import { showToast } from './toast.js';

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
  for (const fn of modeListeners) fn(on);
}

export function applyPlayerMode({ diy, mobile }) {
  const on = mobile || diy;
  document.body.classList.toggle('diy-mode', on);
  document.body.classList.toggle('simple-mode', !on);
  const root = document.documentElement;
  root.classList.toggle('diy-mode-preload', on);
  root.classList.toggle('simple-mode-preload', !on);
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
});

// The player mode on the body: DIY (search tabs, uploads, visual console) or simple. On the
// mobile runtime it is always DIY and never written back.

import { onBootPhase } from '../core/boot-phases.js';
import { DIY_MODE_KEY } from '../core/preload-mode.js';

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
  applyPlayerMode({ diy, mobile: Boolean(runtime?.mobile) });
});

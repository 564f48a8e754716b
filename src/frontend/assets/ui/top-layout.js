// The desktop top bar: the search field sits between the top-left buttons (settings, player
// mode) and the account capsule, whose width follows the signed-in name. Their measured widths
// go into CSS variables so the field never slides under either group (styles/main.css).
import { onBootPhase } from '../core/boot-phases.js';
import { quillbeatEventOptions } from '../core/lifecycle.js';

const $ = (id) => document.getElementById(id);

function measure() {
  const root = document.documentElement;
  if (root.classList.contains('mobile-runtime')) return;
  const left = $('fullscreen-diy-zone')?.getBoundingClientRect();
  const right = $('top-right')?.getBoundingClientRect();
  if (left && left.width > 0) root.style.setProperty('--top-left-reserve', `${Math.ceil(left.right)}px`);
  if (right && right.width > 0) root.style.setProperty('--top-right-reserve', `${Math.ceil(window.innerWidth - right.left)}px`);
}

// The observer's first answer comes with the next frame's layout: measuring here would force
// a layout of the whole page in the middle of the boot.
onBootPhase('interface', () => {
  window.addEventListener('resize', measure, quillbeatEventOptions({ passive: true }));
  if (typeof ResizeObserver !== 'function') {
    measure();
    return;
  }
  const observer = new ResizeObserver(measure);
  for (const id of ['fullscreen-diy-zone', 'top-right']) if ($(id)) observer.observe($(id));
});

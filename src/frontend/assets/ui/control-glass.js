// Liquid-glass controls: where the browser accepts an SVG backdrop filter, the player bar and
// the search glass use a displacement filter whose map follows the bar's size and radius.

import { quillbeatEventOptions } from '../core/lifecycle.js';

const MIN_WIDTH = 240;
const MIN_HEIGHT = 48;
const MIN_RADIUS = 12;

export function supportsGlassFilter(userAgent, supports) {
  const safari = /safari/i.test(userAgent) && !/chrome|chromium|crios/i.test(userAgent);
  const firefox = /firefox|fxios/i.test(userAgent);
  if (safari || firefox) return false;
  return Boolean(supports('backdrop-filter', 'url(#quillbeat-control-glass-filter)'));
}

/** The displacement map as an SVG data address: red/green ramps that bend at the rounded edge. */
export function displacementMap(width, height, radius) {
  const w = Math.max(MIN_WIDTH, Math.round(width));
  const h = Math.max(MIN_HEIGHT, Math.round(height));
  const r = Math.max(MIN_RADIUS, Math.round(radius));
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}">`
    + '<defs><linearGradient id="x"><stop offset="0" stop-color="#000"/><stop offset="1" stop-color="#f00"/></linearGradient>'
    + '<linearGradient id="y" x2="0" y2="1"><stop offset="0" stop-color="#000"/><stop offset="1" stop-color="#0f0"/></linearGradient></defs>'
    + `<rect width="${w}" height="${h}" fill="url(#x)"/>`
    + `<rect width="${w}" height="${h}" fill="url(#y)" style="mix-blend-mode:screen"/>`
    + `<rect x="${r / 2}" y="${r / 2}" width="${w - r}" height="${h - r}" rx="${r}" fill="#808000" style="filter:blur(${r / 3}px)"/>`
    + '</svg>';
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

export function initControlGlass() {
  const supports = (prop, value) => globalThis.CSS?.supports?.(prop, value) ?? false;
  if (!supportsGlassFilter(navigator.userAgent, supports)) return;
  document.documentElement.classList.add('control-glass-svg-ok');
  const bar = document.getElementById('controls');
  const map = document.getElementById('control-glass-map');
  if (!bar || !map || typeof ResizeObserver !== 'function') return;
  let last = '';
  const update = () => {
    const rect = bar.getBoundingClientRect();
    const radius = parseFloat(getComputedStyle(bar).borderTopLeftRadius) || MIN_RADIUS;
    const key = `${Math.round(rect.width)}x${Math.round(rect.height)}r${Math.round(radius)}`;
    if (key === last) return;
    last = key;
    map.setAttribute('href', displacementMap(rect.width, rect.height, radius));
  };
  const observer = new ResizeObserver(update);
  observer.observe(bar);
  window.addEventListener('resize', update, quillbeatEventOptions({ passive: true }));
}

// Row building shared by the library, account, detail and timer areas: every outside text goes in as
// textContent or a plain attribute value, never as markup.
import { coverAddress } from '../player/track.js';
import { safeImageAddress } from '../player/safe-address.js';

export function h(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'text') node.textContent = String(value);
    else if (key === 'class') node.className = value;
    else if (key === 'dataset') for (const [k, v] of Object.entries(value)) node.dataset[k] = String(v);
    else if (key === 'disabled') node.disabled = !!value;
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of [].concat(children)) {
    if (child === null || child === undefined || child === false) continue;
    node.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return node;
}

export function fill(el, children) {
  if (!el) return;
  el.replaceChildren(...[].concat(children).filter(Boolean));
}

export const byId = (id) => document.getElementById(id);

// A cover thumbnail, or a dark square placeholder of `placeholder` px.
// A cover that fails to load gives way to the placeholder instead of a broken-image icon.
export function coverThumb(record, size, placeholder, className = 'row-cover') {
  const square = () => h('span', { class: `${className} cover-placeholder`, style: `width:${placeholder}px;height:${placeholder}px` });
  const src = coverAddress(record, size);
  if (!src) return square();
  const img = h('img', { class: className, src, alt: '', loading: 'lazy', decoding: 'async' });
  img.addEventListener('error', () => img.replaceWith(square()), { once: true });
  return img;
}

export function imageOrPlaceholder(address, className, placeholderText = '') {
  const src = safeImageAddress(address);
  if (src) return h('img', { class: className, src, alt: '' });
  return h('span', { class: `${className} cover-placeholder`, text: placeholderText });
}

export function emptyLine(text, className = 'list-empty') {
  return h('div', { class: className, text });
}

export function skeletonRows(n = 3) {
  return Array.from({ length: n }, () => h('div', { class: 'skeleton-row' }));
}

// Rows fade in with a stagger; at most `max` rows animate.
export function staggerIn(rows, { delay = 0.012, duration = 0.18, max = 18 } = {}) {
  const gsap = globalThis.gsap;
  const list = [...rows].slice(0, max);
  if (!gsap || !list.length) return;
  gsap.fromTo(list, { opacity: 0, y: 6 }, { opacity: 1, y: 0, duration, stagger: delay, ease: 'power2.out', clearProps: 'opacity,transform' });
}

// The cover colour picker (`cover-color-pop`): pick the visual tint from any pixel of the current
// cover, or from a few suggested colours; a loupe follows the pointer over the cover. Also the
// `visual-tint-picker` colour input's events (input applies silently, change toasts).
import { normalizeHexColor, isHexColor, rgbToHex } from './colors.mjs';
import { cssUrl } from './background-media.mjs';

export const LOUPE_SIZE = 96;
const LOUPE_OFFSET = 18;
const HINT = '点击专辑封面任意位置取色，或使用下方推荐色。';

// Up to 5 distinct colours, in order: palette primary, secondary, highlight, the visual tint, the UI
// accent, the home accent (only hex colours count).
export function pickerSwatches({ palette, tint, uiAccent, homeAccent }) {
  const out = [];
  for (const c of [palette?.primary, palette?.secondary, palette?.highlight, tint, uiAccent, homeAccent]) {
    if (!isHexColor(c)) continue;
    const hex = normalizeHexColor(c);
    if (!out.includes(hex)) out.push(hex);
    if (out.length === 5) break;
  }
  return out;
}

// The loupe's top-left corner: 18 px right of and below the pointer, kept inside the window.
export function loupePlacement(x, y, size, width, height) {
  return {
    left: Math.max(0, Math.min(x + LOUPE_OFFSET, width - size)),
    top: Math.max(0, Math.min(y + LOUPE_OFFSET, height - size)),
  };
}

// The cover pixel under a point of the art element (its rectangle shows the whole cover).
export function artPixel(px, py, rect, width, height) {
  const fx = (px - rect.left) / Math.max(1, rect.width);
  const fy = (py - rect.top) / Math.max(1, rect.height);
  return {
    x: Math.min(width - 1, Math.max(0, Math.floor(fx * width))),
    y: Math.min(height - 1, Math.max(0, Math.floor(fy * height))),
    fx: Math.min(1, Math.max(0, fx)),
    fy: Math.min(1, Math.max(0, fy)),
  };
}

/**
 * deps: {window, document, settings, toast, cover (the cover imaging: coverCanvas, setVisualTint,
 *        setVisualTintAuto, syncTint, palette), signal?}
 */
export function createCoverColorPicker(deps) {
  const { window: win, document: doc, settings, cover } = deps;
  const toast = deps.toast || (() => {});
  let pop = null;
  let image = '';

  function el(tag, id, className) {
    const e = doc.createElement(tag);
    if (id) e.id = id;
    if (className) e.className = className;
    return e;
  }

  function ensurePop() {
    pop = doc.getElementById('cover-color-pop');
    if (pop) return pop;
    pop = el('div', 'cover-color-pop', 'cover-color-pop');
    pop.setAttribute('role', 'dialog');
    pop.setAttribute('aria-label', '封面取色');
    const art = el('div', 'cover-color-art', 'cover-color-art');
    const row = el('div', '', 'cover-color-row');
    row.append(el('span', 'cover-color-preview', 'cover-color-preview'), el('p', 'cover-color-hint', 'cover-color-hint'));
    pop.append(art, row, el('div', 'cover-color-swatches', 'cover-color-swatches'));
    doc.body.append(pop, el('div', 'cover-color-loupe', 'cover-color-loupe'));
    art.addEventListener('click', (e) => pickAt(e.clientX, e.clientY), { signal: deps.signal });
    art.addEventListener('pointermove', (e) => moveLoupe(e.clientX, e.clientY), { signal: deps.signal });
    art.addEventListener('pointerleave', () => doc.getElementById('cover-color-loupe')?.classList.remove('show'), { signal: deps.signal });
    return pop;
  }

  function isOpen() { return !!pop && pop.classList.contains('show'); }

  function close() {
    pop?.classList.remove('show');
    doc.getElementById('cover-color-loupe')?.classList.remove('show');
  }

  function toAuto(text) {
    settings.visualTintMode = 'auto';
    cover.syncTint();
    deps.save?.();
    toast(text);
  }

  // Toggle (action `openCoverColorPicker`).
  function open() {
    if (isOpen()) { close(); return false; }
    const canvas = cover.coverCanvas;
    if (!canvas) { toAuto('暂无封面，已切换为自动封面取色'); return false; }
    try { image = canvas.toDataURL('image/jpeg', 0.84); } catch { image = cover.sourceAddress?.() || ''; }
    const css = image ? cssUrl(image) : '';
    ensurePop();
    const art = doc.getElementById('cover-color-art');
    art.style.backgroundImage = css || 'none';
    doc.getElementById('cover-color-loupe').style.backgroundImage = css || 'none';
    const tint = normalizeHexColor(settings.visualTintColor, '#9db8cf');
    doc.getElementById('cover-color-preview').style.background = tint;
    doc.getElementById('cover-color-hint').textContent = HINT;
    const swatches = doc.getElementById('cover-color-swatches');
    swatches.replaceChildren();
    for (const color of pickerSwatches({ palette: cover.palette, tint, uiAccent: settings.uiAccentColor, homeAccent: settings.homeAccentColor })) {
      const b = el('button', '', 'cover-color-swatch');
      b.type = 'button';
      b.dataset.action = 'applyCoverPickerColor';
      b.dataset.value = color;
      b.title = color.toUpperCase();
      b.setAttribute('aria-label', `视觉主色 ${color.toUpperCase()}`);
      b.style.background = color;
      swatches.append(b);
    }
    pop.classList.add('show');
    return true;
  }

  function applyColor(color, { silent = false } = {}) {
    if (!isHexColor(color)) return false;
    cover.setVisualTint(color);
    const hex = normalizeHexColor(color);
    if (pop) doc.getElementById('cover-color-preview').style.background = hex;
    if (!silent) toast(`视觉主色: ${hex.toUpperCase()}`);
    return true;
  }

  function pickAt(x, y) {
    const canvas = cover.coverCanvas;
    const art = doc.getElementById('cover-color-art');
    if (!canvas || !art) return false;
    const p = artPixel(x, y, art.getBoundingClientRect(), canvas.width, canvas.height);
    let color;
    try {
      const d = canvas.getContext('2d').getImageData(p.x, p.y, 1, 1).data;
      color = rgbToHex(d[0], d[1], d[2]);
    } catch {
      close();
      toAuto('封面取色不可用，已保留自动取色');
      return false;
    }
    applyColor(color);
    close();
    return true;
  }

  function moveLoupe(x, y) {
    const loupe = doc.getElementById('cover-color-loupe');
    const art = doc.getElementById('cover-color-art');
    if (!loupe || !art || !image) return;
    const p = artPixel(x, y, art.getBoundingClientRect(), 1, 1);
    const at = loupePlacement(x, y, LOUPE_SIZE, win.innerWidth, win.innerHeight);
    loupe.style.left = `${at.left}px`;
    loupe.style.top = `${at.top}px`;
    loupe.style.backgroundSize = '680%';
    loupe.style.backgroundPosition = `${(p.fx * 100).toFixed(2)}% ${(p.fy * 100).toFixed(2)}%`;
    loupe.classList.add('show');
  }

  // A press outside the pop (and outside the auto button) closes it.
  doc.addEventListener('mousedown', (e) => {
    if (!isOpen()) return;
    const t = e.target;
    if (pop.contains(t) || t?.closest?.('#visual-tint-auto-btn, [data-action="openCoverColorPicker"]')) return;
    close();
  }, { signal: deps.signal, capture: true });

  // The panel's colour input: input applies silently, change toasts.
  doc.addEventListener('input', (e) => {
    if (e.target?.id === 'visual-tint-picker') applyColor(e.target.value, { silent: true });
  }, { signal: deps.signal });
  doc.addEventListener('change', (e) => {
    if (e.target?.id === 'visual-tint-picker') applyColor(e.target.value);
  }, { signal: deps.signal });

  return { open, close, isOpen, applyColor, pickAt, moveLoupe };
}

// The effects panel's row builders: sections, sliders, switch grids, segmented controls, colour and
// media rows. Texts reach the DOM as text.
import { SLIDERS, SWITCHES, SEGMENTS } from './panel-model.mjs';

export function el(doc, tag, attrs = {}, children = []) {
  const node = doc.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'text') node.textContent = String(v);
    else if (k === 'dataset') Object.assign(node.dataset, v);
    else node.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of children) if (c) node.appendChild(c);
  return node;
}

/** The row builders over one document; `desktop()`: the desktop-lyrics rows exist (the window's shell). */
export function createRows(doc, { desktop = () => false } = {}) {
  const make = (tag, attrs, children) => el(doc, tag, attrs, children);

  function section(id, tab, label) {
    const s = make('section', { class: 'fx-section', id, dataset: { tab } });
    if (label) s.appendChild(make('div', { class: 'fx-section-label', text: label }));
    return s;
  }

  function sliderRow(slider) {
    const input = make('input', { type: 'range', id: slider.id, min: slider.min, max: slider.max, step: slider.step,
      dataset: { field: slider.field } });
    const disabled = slider.field === 'wallpaperOpacity';
    if (disabled) input.disabled = true;
    return make('label', { class: `fx-slider${disabled ? ' disabled' : ''}`, id: slider.rowId || null }, [
      make('span', { class: 'fx-slider-label', text: disabled ? `${slider.label} (开发中，暂不可用)` : slider.label }),
      input,
      make('output', { id: `${slider.id}-value`, for: slider.id }),
      make('button', { type: 'button', class: 'fx-reset-one', title: '恢复当前滑条默认值', 'aria-label': '恢复默认',
        dataset: { slider: slider.id }, text: '↺' }),
    ]);
  }

  const slidersOf = (group) => SLIDERS.filter((s) => s.group === group).map(sliderRow);

  function switchGrid(group) {
    const list = SWITCHES.filter((s) => s.group === group);
    if (group === 'desktop' && !desktop()) return null;
    return make('div', { class: 'fx-toggle-grid' }, list.map((sw) =>
      make('button', { type: 'button', class: 'fx-toggle', id: sw.id, role: 'switch', title: sw.title || null,
        dataset: { action: 'toggleFx', value: sw.field } }, [
        make('span', { text: sw.label }), make('i', { class: 'fx-toggle-knob', 'aria-hidden': 'true' }),
      ])));
  }

  function segmentControl(id) {
    const seg = SEGMENTS.find((s) => s.id === id);
    return make('div', { class: 'fx-seg', id, role: 'radiogroup', dataset: { field: seg.field } },
      seg.options.map(([label, value]) => make('button', { type: 'button', role: 'radio', dataset: { value: String(value) }, text: label })));
  }

  // `valueId`: the value label's id where another area keeps it current (the visual tint, the
  // background colour); `extra`: a button after the input.
  function colorRow(id, label, field, reset, { valueId = `${id}-value`, extra = null } = {}) {
    return make('div', { class: 'fx-color-row', dataset: { field } }, [
      make('span', { class: 'fx-color-label', text: label }),
      make('input', { type: 'color', id, dataset: { field } }),
      make('span', { class: 'fx-color-value', id: valueId }),
      extra,
      reset ? make('button', { type: 'button', class: 'fx-color-reset', dataset: { action: reset }, text: '重置' }) : null,
    ]);
  }

  // A background medium: its status (kept by the background layers), "选择" opens its file
  // input, "清除" removes it.
  function mediaRow(label, valueId, inputId, clearAction) {
    return make('div', { class: 'fx-color-row fx-media-row' }, [
      make('div', { class: 'fx-media-label' }, [
        make('span', { class: 'fx-color-label', text: label }),
        make('span', { class: 'fx-color-value', id: valueId, text: '未设置' }),
      ]),
      make('button', { type: 'button', class: 'fx-color-reset', dataset: { action: 'clickTarget', targetId: inputId }, text: '选择' }),
      make('button', { type: 'button', class: 'fx-color-reset', dataset: { action: clearAction }, text: '清除' }),
    ]);
  }

  const label = (text) => make('div', { class: 'fx-section-label', text });

  return { el: make, section, label, sliderRow, slidersOf, switchGrid, segmentControl, colorRow, mediaRow, desktop };
}

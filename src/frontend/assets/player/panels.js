// Markup the player fills in when the document leaves it empty: the quality options and
// the "声音" section of the settings sheet. Constant texts only.
import { QUALITIES } from './quality.js';

function el(doc, tag, props = {}, children = []) {
  const node = doc.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'text') node.textContent = value;
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else node.setAttribute(key, value);
  }
  node.append(...children);
  return node;
}

export function ensureQualityOptions(doc) {
  const control = doc.getElementById('quality-control');
  if (!control || control.querySelector('.quality-option')) return;
  const panel = el(doc, 'div', { class: 'quality-panel', role: 'menu' });
  for (const q of QUALITIES) {
    const data = { action: 'setPlaybackQuality', value: q.name, quality: q.name };
    if (q.name === 'jymaster') data.svip = '1';
    panel.appendChild(el(doc, 'button', { type: 'button', class: 'quality-option', role: 'menuitem', dataset: data }, [
      el(doc, 'span', { class: 'quality-option-name', text: q.option[0] }),
      el(doc, 'span', { class: 'quality-option-note', text: q.option[1] }),
    ]));
  }
  control.appendChild(panel);
}

export function ensureSoundSection(doc) {
  if (doc.getElementById('audio-eq-bands')) return;
  // Inside the sheet's scrolling part, under its last tab, so it scrolls with the rest.
  const host = doc.getElementById('fx-panel-scroll') || doc.getElementById('fx-panel');
  if (!host) return;
  const section = el(doc, 'section', {
    class: 'fx-section audio-section', 'data-audio-section': '', 'data-tab': 'advanced', id: 'audio-settings',
  }, [
    el(doc, 'div', { class: 'fx-sub audio-title', text: '声音' }),
    el(doc, 'label', { class: 'audio-eq-toggle' }, [
      el(doc, 'input', { id: 'audio-eq-enabled', type: 'checkbox' }), el(doc, 'span', { text: '启用均衡器' }),
    ]),
    el(doc, 'label', { class: 'audio-row' }, [
      el(doc, 'span', { text: '预设' }), el(doc, 'select', { id: 'audio-eq-preset', 'aria-label': '均衡器预设' }),
    ]),
    el(doc, 'label', { class: 'audio-preamp audio-row' }, [
      el(doc, 'span', { text: '前级增益' }),
      el(doc, 'input', { id: 'audio-preamp', type: 'range', min: '-12', max: '12', step: '0.5', value: '0' }),
      el(doc, 'output', { id: 'audio-preamp-value', text: '0 dB' }),
    ]),
    el(doc, 'div', { id: 'audio-eq-bands', class: 'audio-eq-bands' }),
    el(doc, 'button', { type: 'button', class: 'glass-btn audio-eq-reset', dataset: { action: 'resetAudioEffectSettings' }, text: '恢复默认' }),
    el(doc, 'label', { class: 'audio-output audio-row' }, [
      el(doc, 'span', { text: '输出设备' }), el(doc, 'select', { id: 'audio-output-device' }),
    ]),
    el(doc, 'div', { id: 'audio-output-status', class: 'audio-output-status' }),
  ]);
  host.appendChild(section);
}

// The player bar's pop-overs and the "声音" settings: volume, equaliser, output devices,
// quality panel, progress bar seeking and the player's keys. Every listener carries the
// page lifecycle's options (`listen`).
import {
  EQ_FREQUENCIES, EQ_PRESETS, CUSTOM_PRESET, bandLabel, signedDb, clampBandDb, volumeIcon,
} from './audio-settings.js';

const VOLUME_ICONS = {
  muted: 'M4 9v6h4l5 4V5L8 9H4zm12.5 1.1 1.4-1.4L20 10.8l2.1-2.1 1.4 1.4-2.1 2.1 2.1 2.1-1.4 1.4-2.1-2.1-2.1 2.1-1.4-1.4 2.1-2.1z',
  low: 'M4 9v6h4l5 4V5L8 9H4zm12 3a3.5 3.5 0 0 0-2-3.2v6.4a3.5 3.5 0 0 0 2-3.2z',
  high: 'M4 9v6h4l5 4V5L8 9H4zm12 3a3.5 3.5 0 0 0-2-3.2v6.4a3.5 3.5 0 0 0 2-3.2zm-2-8v2.1a6 6 0 0 1 0 11.8V20a8 8 0 0 0 0-16z',
};

// Hover pop-over: opens on pointer entry, closes `delay` ms after exit unless the
// pointer came back, closes on a click outside.
// One pop-over of the bar at a time: opening one closes the other at once, not after its
// hover delay (on a narrow window they would overlap meanwhile).
const BAR_POPOVERS = ['quality-control', 'volume-control'];
function closeOtherPopovers(root) {
  for (const id of BAR_POPOVERS) {
    const other = root.ownerDocument?.getElementById(id);
    if (other && other !== root) {
      delete other.dataset.hoverOpened;
      other.classList.remove('open');
    }
  }
}

function bindHoverPanel(root, delay, listen, doc, extraOpen = []) {
  if (!root || root.dataset.panelBound) return;
  root.dataset.panelBound = 'true';
  let timer = 0;
  const open = () => { clearTimeout(timer); closeOtherPopovers(root); root.classList.add('open'); };
  const shut = () => { delete root.dataset.hoverOpened; root.classList.remove('open'); };
  const close = () => { clearTimeout(timer); timer = setTimeout(shut, delay); };
  // The click that follows a hover-opening keeps the pop-over open (togglePanel reads the mark).
  root.addEventListener('pointerenter', () => {
    if (!root.classList.contains('open')) root.dataset.hoverOpened = '1';
    open();
  }, listen());
  root.addEventListener('pointerleave', close, listen());
  for (const [el, openEvent, closeEvent] of extraOpen) {
    el?.addEventListener(openEvent, open, listen());
    el?.addEventListener(closeEvent, close, listen());
  }
  doc.addEventListener('click', (event) => {
    if (!root.contains(event.target)) shut();
  }, listen());
}

export function togglePanel(root, event) {
  event?.stopPropagation?.();
  if (!root) return;
  if (root.dataset.hoverOpened) {
    delete root.dataset.hoverOpened;
    closeOtherPopovers(root);
    root.classList.add('open');
    return;
  }
  if (!root.classList.contains('open')) closeOtherPopovers(root);
  root.classList.toggle('open');
}

export function renderVolume(player) {
  const $ = (id) => player.$(id);
  const volume = player.audio.volume;
  const percent = Math.round(volume * 100);
  const slider = $('volume-slider');
  if (slider && player.env.document.activeElement !== slider) slider.value = String(volume);
  const value = $('volume-value');
  if (value) value.textContent = `${percent}%`;
  $('volume-control')?.classList.toggle('muted', volume <= 0.01);
  const icon = $('volume-icon');
  if (icon) {
    const kind = volumeIcon(volume);
    icon.dataset.level = kind;
    const path = icon.querySelector?.('path');
    if (path) path.setAttribute('d', VOLUME_ICONS[kind]);
    else icon.textContent = { muted: '🔇', low: '🔉', high: '🔊' }[kind];
  }
}

export function setVolume(player, value, silent) {
  const volume = player.audio.setVolume(value);
  renderVolume(player);
  if (!silent) player.toast(`音量 ${Math.round(volume * 100)}%`);
}

export function adjustVolume(player, step) {
  if (!step) return;
  setVolume(player, Math.min(1, Math.max(0, player.audio.volume + step)), false);
}

export function toggleMute(player) {
  player.audio.toggleMute();
  renderVolume(player);
}

export function renderEqualizer(player) {
  const $ = (id) => player.$(id);
  const s = player.audio.settings;
  const enabled = $('audio-eq-enabled');
  if (enabled) enabled.checked = s.enabled;
  const preset = $('audio-eq-preset');
  if (preset) preset.value = s.preset;
  const preamp = $('audio-preamp');
  if (preamp) preamp.value = String(s.preamp);
  const preampValue = $('audio-preamp-value');
  if (preampValue) preampValue.textContent = `${signedDb(s.preamp)} dB`;
  const bands = $('audio-eq-bands');
  if (!bands) return;
  for (const input of bands.querySelectorAll('input[data-audio-eq-band]')) {
    const i = Number(input.dataset.audioEqBand);
    input.value = String(s.bands[i]);
    const out = input.parentElement?.querySelector('output');
    if (out) out.textContent = signedDb(s.bands[i]);
  }
}

function buildBands(doc, container) {
  if (container.children.length) return;
  EQ_FREQUENCIES.forEach((frequency, i) => {
    const label = doc.createElement('label');
    label.className = 'audio-eq-band';
    const text = doc.createElement('span');
    text.textContent = bandLabel(frequency);
    const input = doc.createElement('input');
    input.type = 'range';
    input.min = '-12';
    input.max = '12';
    input.step = '0.5';
    input.dataset.audioEqBand = String(i);
    input.setAttribute('aria-label', `${frequency} Hz`);
    const output = doc.createElement('output');
    label.append(text, input, output);
    container.appendChild(label);
  });
}

function fillPresetList(doc, select) {
  if (!select || select.options.length) return;
  for (const name of [...Object.keys(EQ_PRESETS), CUSTOM_PRESET]) {
    const option = doc.createElement('option');
    option.value = name;
    option.textContent = name;
    select.appendChild(option);
  }
}

export async function refreshOutputDevices(player) {
  const select = player.$('audio-output-device');
  const status = player.$('audio-output-status');
  const doc = player.env.document;
  const media = player.env.window.navigator?.mediaDevices;
  const context = player.audio.chain?.context;
  const canSelect = (context ? typeof context.setSinkId === 'function'
    : typeof player.env.window.AudioContext?.prototype?.setSinkId === 'function')
    && typeof media?.enumerateDevices === 'function';
  const say = (text, disabled) => {
    if (status) status.textContent = text;
    if (select) select.disabled = disabled;
  };
  if (!canSelect) {
    say('当前设备跟随系统默认输出', true);
    return;
  }
  try {
    const outputs = (await media.enumerateDevices()).filter((d) => d.kind === 'audiooutput');
    if (select) {
      select.replaceChildren();
      const first = doc.createElement('option');
      first.value = '';
      first.textContent = '跟随系统默认';
      select.appendChild(first);
      outputs.forEach((device, i) => {
        const option = doc.createElement('option');
        option.value = device.deviceId;
        option.textContent = device.label || `音频输出 ${i + 1}`;
        select.appendChild(option);
      });
      select.value = player.audio.settings.outputDeviceId;
    }
    say(outputs.length ? '可独立选择输出设备' : '未发现可选择的输出设备', false);
  } catch {
    say('无法读取输出设备，跟随系统默认', true);
  }
}

export function bindEqualizerControls(player, listen) {
  const $ = (id) => player.$(id);
  const doc = player.env.document;
  const bands = $('audio-eq-bands');
  const root = bands?.closest('[data-audio-section]') || bands?.parentElement || $('audio-eq-enabled')?.parentElement;
  if (!root || root.dataset.audioBound) return;
  root.dataset.audioBound = 'true';
  if (bands) buildBands(doc, bands);
  fillPresetList(doc, $('audio-eq-preset'));
  const audio = player.audio;
  $('audio-eq-enabled')?.addEventListener('change', (e) => audio.updateSettings({ enabled: !!e.target.checked }), listen());
  $('audio-eq-preset')?.addEventListener('change', (e) => {
    const name = e.target.value;
    const gains = EQ_PRESETS[name];
    audio.updateSettings(gains ? { preset: name, bands: [...gains] } : { preset: name });
  }, listen());
  $('audio-preamp')?.addEventListener('input', (e) => audio.updateSettings({ preamp: clampBandDb(Number(e.target.value)) }), listen());
  bands?.addEventListener('input', (e) => {
    const i = Number(e.target?.dataset?.audioEqBand);
    if (!Number.isInteger(i)) return;
    const next = [...audio.settings.bands];
    next[i] = clampBandDb(Number(e.target.value));
    audio.updateSettings({ preset: CUSTOM_PRESET, bands: next });
  }, listen());
  $('audio-output-device')?.addEventListener('change', (e) => {
    // Shown and stored only; the system output stays in charge of routing.
    audio.updateSettings({ outputDeviceId: String(e.target.value || '') });
  }, listen());
  audio.onChange((what) => {
    if (what === 'equalizer') renderEqualizer(player);
    if (what === 'built') refreshOutputDevices(player);
  });
  renderEqualizer(player);
  refreshOutputDevices(player);
}

export function resetAudioEffectSettings(player) {
  player.audio.updateSettings({ preset: '原声', preamp: 0, bands: EQ_FREQUENCIES.map(() => 0) });
  player.toast('均衡器已恢复默认');
}

export function bindVolumeControl(player, listen) {
  const $ = (id) => player.$(id);
  const doc = player.env.document;
  const slider = $('volume-slider');
  bindHoverPanel($('volume-control'), 520, listen, doc, [[slider, 'focus', 'blur']]);
  slider?.addEventListener('input', () => setVolume(player, Number(slider.value), true), listen());
  slider?.addEventListener('change', () => player.toast(`音量 ${Math.round(player.audio.volume * 100)}%`), listen());
  $('volume-btn')?.addEventListener('dblclick', () => toggleMute(player), listen());
  renderVolume(player);
}

export function bindQualityControl(player, listen) {
  bindHoverPanel(player.$('quality-control'), 260, listen, player.env.document);
  player.refreshQualityControl();
}

export function bindProgressBar(player, listen) {
  const bar = player.$('progress-bar');
  if (!bar) return;
  const fraction = (event) => {
    const rect = bar.getBoundingClientRect();
    return rect.width > 0 ? (event.clientX - rect.left) / rect.width : 0;
  };
  const end = () => {
    player.dragging = false;
    bar.classList.remove('is-dragging');
  };
  bar.addEventListener('pointerdown', (event) => {
    const el = player.element;
    if (!el || !(el.duration > 0)) return;
    bar.setPointerCapture?.(event.pointerId);
    player.dragging = true;
    bar.classList.add('is-dragging');
    player.seekToFraction(fraction(event));
  }, listen());
  bar.addEventListener('pointermove', (event) => { if (player.dragging) player.seekToFraction(fraction(event)); }, listen());
  for (const name of ['pointerup', 'pointercancel', 'lostpointercapture']) bar.addEventListener(name, end, listen());
  bar.addEventListener('keydown', (event) => {
    const step = { ArrowLeft: -5, ArrowDown: -5, ArrowRight: 5, ArrowUp: 5 }[event.key];
    if (!step) return;
    event.preventDefault();
    event.stopPropagation();
    player.seekBy(step);
  }, listen());
}

// The progress bar's particle burst at a seek: a few dots fly out from the new position and
// fade. Dragging seeks on every move, so bursts are spaced and only a few live at once.
const BURST_DOTS = 7;
const BURST_GAP_MS = 90;
const BURST_LIFE_MS = 640;
const BURSTS_ALIVE = 3;
let lastBurstAt = -Infinity;

export function progressBurst(player, fraction) {
  const bar = player.$('progress-bar');
  const doc = player.env.document;
  if (!bar || !Number.isFinite(fraction)) return false;
  if (player.env.window?.matchMedia?.('(prefers-reduced-motion: reduce)').matches) return false;
  const now = player.env.now();
  if (now - lastBurstAt < BURST_GAP_MS) return false;
  lastBurstAt = now;
  const alive = bar.querySelectorAll('.progress-burst');
  for (let i = 0; i <= alive.length - BURSTS_ALIVE; i += 1) alive[i].remove();
  const burst = doc.createElement('span');
  burst.className = 'progress-burst';
  burst.setAttribute('aria-hidden', 'true');
  burst.style.left = `${(Math.min(1, Math.max(0, fraction)) * 100).toFixed(2)}%`;
  for (let i = 0; i < BURST_DOTS; i += 1) {
    // An upward fan, a little uneven so two bursts never look alike.
    const angle = -Math.PI * (0.08 + (0.84 * i) / (BURST_DOTS - 1));
    const reach = 9 + 13 * player.env.random();
    const dot = doc.createElement('i');
    dot.style.setProperty('--dx', `${(Math.cos(angle) * reach).toFixed(1)}px`);
    dot.style.setProperty('--dy', `${(Math.sin(angle) * reach).toFixed(1)}px`);
    burst.appendChild(dot);
  }
  bar.appendChild(burst);
  player.env.setTimeout(() => burst.remove(), BURST_LIFE_MS);
  return true;
}

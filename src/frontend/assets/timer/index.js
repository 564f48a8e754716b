// The sleep timer in the settings sheet and the listening history fed by the player's hooks.
import { onBootPhase } from '../core/boot-phases.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { showToast } from '../core/toast.js';
import { openGsapModal, closeGsapModal } from '../ui/modal.js';
import { player } from '../player/index.js';
import { addPlayerHook } from '../player/hooks.js';
import { queueKey } from '../player/track.js';
import { h, fill, byId } from '../ui/rows.js';
import {
  SLEEP_PRESETS, SLEEP_MODES, readSleepState, writeSleepState, startSleep, stopSleep, checkSleep, customMinutes,
} from './sleep-timer.js';
import { readStats, writeStats, beginSession, tickSession, finishSession } from './listen-history.js';

const storage = () => { try { return window.localStorage; } catch { return { getItem: () => null, setItem() {} }; } };

let sleep = readSleepState(storage());
let lastView = { settings: '未开启', home: '定时关闭未开启', badge: '' };

function save() {
  writeSleepState(storage(), sleep);
}

function trackInfo() {
  const el = player.element;
  return { current: !!player.currentTrack(), duration: Number(el?.duration) || 0, position: Number(el?.currentTime) || 0 };
}

function fire(text) {
  sleep = stopSleep(sleep);
  save();
  showToast(text);
  try { player.element?.pause(); } catch { /* ignored */ }
  player.setPlaying?.(false);
  try {
    if (typeof window.quillbeatDesktop?.closeWindow === 'function') window.quillbeatDesktop.closeWindow();
    else window.close();
  } catch { /* ignored */ }
  draw();
}

function check() {
  const result = checkSleep(sleep, Date.now(), trackInfo());
  if (result.action === 'pend') {
    sleep = result.state;
    save();
    showToast('倒计时结束，本首歌播完后关闭');
  } else if (result.action === 'fire') {
    fire('定时关闭时间到');
    return;
  }
  lastView = result.view;
  draw();
}

function draw() {
  const view = checkSleep({ ...sleep, endsAt: sleep.active ? sleep.endsAt : 0 }, Date.now(), {}).view;
  const shown = sleep.active || sleep.pendingAfterSong ? lastView : view;
  const status = byId('settings-sleep-status');
  if (status) status.textContent = shown.settings;
  const toggle = byId('settings-sleep-enabled');
  if (toggle) toggle.checked = sleep.active || sleep.pendingAfterSong;
  const mode = byId('settings-sleep-mode-button');
  if (mode) fill(mode, [SLEEP_MODES[sleep.waitCurrent ? 1 : 0].label, h('b', { text: ' ›' })]);
  document.querySelectorAll('#settings-sleep-presets [data-sleep-minutes]').forEach((btn) => {
    btn.classList.toggle('active', (sleep.active || sleep.pendingAfterSong) && Number(btn.dataset.sleepMinutes) === sleep.minutes);
  });
}

export function startSleepTimer(minutes) {
  sleep = startSleep(sleep, minutes, Date.now());
  save();
  showToast(`已开启定时关闭: ${sleep.minutes} 分钟`);
  check();
}

export function stopSleepTimer() {
  sleep = stopSleep(sleep);
  save();
  showToast('已取消定时关闭');
  check();
}

function buildControls() {
  const host = byId('settings-sleep-presets');
  if (!host || byId('settings-sleep-enabled')) return;
  const toggle = h('input', { id: 'settings-sleep-enabled', type: 'checkbox', 'aria-label': '定时关闭' });
  toggle.addEventListener('change', () => (toggle.checked ? startSleepTimer(sleep.minutes) : stopSleepTimer()));
  const presets = SLEEP_PRESETS.map((m) => {
    const btn = h('button', { type: 'button', class: 'glass-btn sleep-preset', dataset: { sleepMinutes: m }, text: `${m} 分钟` });
    btn.addEventListener('click', () => startSleepTimer(m));
    return btn;
  });
  const custom = h('button', { type: 'button', class: 'glass-btn sleep-preset', text: '自定义' });
  custom.addEventListener('click', openCustom);
  const mode = h('button', { id: 'settings-sleep-mode-button', type: 'button', class: 'glass-btn' });
  mode.addEventListener('click', () => {
    sleep = { ...sleep, waitCurrent: !sleep.waitCurrent };
    save();
    draw();
  });
  fill(host, [
    h('label', { class: 'sleep-switch' }, [toggle, h('span', { text: '定时关闭' })]),
    h('span', { id: 'settings-sleep-status', class: 'sleep-status' }),
    h('div', { class: 'sleep-presets' }, [...presets, custom]), mode,
  ]);
}

function openCustom() {
  let mask = byId('settings-sleep-custom');
  if (!mask) {
    const hours = h('input', { id: 'settings-sleep-hours', type: 'number', min: '0', max: '12', 'aria-label': '小时' });
    const minutes = h('input', { id: 'settings-sleep-minutes', type: 'number', min: '0', max: '59', 'aria-label': '分钟' });
    const ok = h('button', { type: 'button', class: 'glass-btn primary', text: '确认' });
    const cancel = h('button', { type: 'button', class: 'glass-btn', text: '取消' });
    mask = h('div', { id: 'settings-sleep-custom', class: 'modal-mask' }, [h('div', { class: 'modal glass-panel' }, [
      h('div', { class: 'modal-title', text: '自定义时间' }), h('div', { class: 'sleep-custom-fields' }, [hours, '时', minutes, '分']),
      h('div', { class: 'modal-tools' }, [cancel, ok]),
    ])]);
    ok.addEventListener('click', () => {
      startSleepTimer(customMinutes(hours.value, minutes.value));
      closeGsapModal(mask);
    });
    cancel.addEventListener('click', () => closeGsapModal(mask));
    document.body.append(mask);
  }
  byId('settings-sleep-hours').value = String(Math.floor(sleep.minutes / 60));
  byId('settings-sleep-minutes').value = String(sleep.minutes % 60);
  openGsapModal(mask);
}

// ---- listening history ----
let listening = null;
const audioState = () => ({
  position: Number(player.element?.currentTime) || 0,
  duration: Number(player.element?.duration) || 0,
  playing: !!player.element && !player.element.paused,
});

function finish(completed) {
  if (!listening) return;
  listening = tickSession(listening, Date.now(), audioState(), true);
  const stats = finishSession(readStats(storage()), listening, completed, Date.now());
  if (stats.updatedAt) writeStats(storage(), stats);
  listening = null;
}

addPlayerHook(player, 'sessionBegin', (start) => {
  const track = start?.track || player.currentTrack();
  if (!track) return;
  if (listening) finish(false);
  listening = beginSession(track, start?.context || '', Date.now(), audioState().position);
});
addPlayerHook(player, 'listeningTick', () => {
  if (!listening) return;
  const current = player.currentTrack();
  if (current && queueKey(current) !== listening.key) {
    finish(false);
    listening = beginSession(current, '', Date.now(), audioState().position);
    return;
  }
  listening = tickSession(listening, Date.now(), audioState(), !player.playing);
});
addPlayerHook(player, 'listeningFinalize', (completed) => finish(!!completed));
// The engine reads this hook's answer, so it is set, not chained.
player.hooks.sleepTimerAtEnd = () => {
  if (!sleep.pendingAfterSong) return false;
  finish(true);
  fire('本首歌已播完，正在关闭');
  return true;
};

onBootPhase('interface', () => {
  buildControls();
  check();
  setInterval(check, 1000);
});

registerTestSnapshot('timer', () => ({ sleep: { ...sleep }, view: lastView, listening: listening ? listening.key : '' }));

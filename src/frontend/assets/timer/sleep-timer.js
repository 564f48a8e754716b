// Sleep timer rules: the stored state, starting and stopping, and what one check decides.
export const SLEEP_TIMER_KEY = 'quillbeat-home-sleep-timer-v1';
export const SLEEP_PRESETS = [15, 30, 60, 90];
export const SLEEP_MODES = [
  { waitCurrent: false, label: '计时结束立即关闭' },
  { waitCurrent: true, label: '完整播放本首歌后关闭' },
];

const DEFAULT_STATE = Object.freeze({ active: false, endsAt: 0, waitCurrent: false, pendingAfterSong: false, minutes: 30 });

// 0, blank or not a number means "not given" (30); anything else is whole minutes in 1..720.
export function clampSleepMinutes(value) {
  const n = Math.round(Number(value));
  if (!Number.isFinite(n) || n === 0 || value === '' || value === null || value === undefined) return 30;
  return Math.min(720, Math.max(1, n));
}

export function readSleepState(storage) {
  try {
    const raw = JSON.parse(storage.getItem(SLEEP_TIMER_KEY) || 'null');
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return { ...DEFAULT_STATE };
    return {
      active: raw.active === true,
      endsAt: Number.isFinite(Number(raw.endsAt)) ? Number(raw.endsAt) : 0,
      waitCurrent: raw.waitCurrent === true,
      pendingAfterSong: raw.pendingAfterSong === true,
      minutes: clampSleepMinutes(raw.minutes),
    };
  } catch {
    return { ...DEFAULT_STATE };
  }
}

export function writeSleepState(storage, state) {
  try { storage.setItem(SLEEP_TIMER_KEY, JSON.stringify(state)); } catch { /* session only */ }
}

export function startSleep(state, minutes, now) {
  const m = clampSleepMinutes(minutes);
  return { ...state, active: true, minutes: m, endsAt: now + m * 60000, pendingAfterSong: false };
}

export function stopSleep(state) {
  return { ...state, active: false, pendingAfterSong: false, endsAt: 0 };
}

export function customMinutes(hours, minutes) {
  const h = Math.min(12, Math.max(0, Math.floor(Number(hours) || 0)));
  const m = Math.min(59, Math.max(0, Math.floor(Number(minutes) || 0)));
  return Math.min(720, Math.max(1, h * 60 + m));
}

export function formatRemaining(ms) {
  const total = Math.max(0, Math.ceil(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

// One check. track: { current, duration, position } in seconds.
// → { action: 'none' | 'pend' | 'fire', state, view: { settings, home, badge } }
export function checkSleep(state, now, track = {}) {
  if (state.pendingAfterSong) {
    return { action: 'none', state, view: { settings: '等待本首歌播完', home: '等待本首歌播完后关闭', badge: '播完后关闭' } };
  }
  if (!state.active) return { action: 'none', state, view: { settings: '未开启', home: '定时关闭未开启', badge: '' } };
  const left = state.endsAt - now;
  if (left > 0) {
    const time = formatRemaining(left);
    return { action: 'none', state, view: { settings: time, home: `将在 ${time} 后关闭`, badge: `剩余 ${time}` } };
  }
  const remaining = Number(track.duration) - Number(track.position);
  if (state.waitCurrent && track.current && Number(track.duration) > 0 && remaining > 1.2) {
    const next = { ...state, pendingAfterSong: true };
    return { action: 'pend', state: next, view: { settings: '等待本首歌播完', home: '等待本首歌播完后关闭', badge: '播完后关闭' } };
  }
  return { action: 'fire', state: stopSleep(state), view: { settings: '未开启', home: '定时关闭未开启', badge: '' } };
}

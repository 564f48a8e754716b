// Equaliser settings and volume as stored, and the gain rules of the fades.

export const EQ_STORAGE_KEY = 'quillbeat.audio-effects.v1';
export const VOLUME_STORAGE_KEY = 'vorn-player-volume';
export const EQ_FREQUENCIES = [60, 120, 250, 500, 1000, 2000, 4000, 8000];
export const EQ_PRESETS = {
  原声: [0, 0, 0, 0, 0, 0, 0, 0],
  低音: [6, 5, 3, 1, 0, -1, -1, 0],
  人声: [-2, -1, 0, 2, 4, 4, 2, 0],
  明亮: [-1, -1, 0, 1, 2, 4, 5, 5],
  夜间: [2, 2, 1, 0, -1, -1, 0, 1],
  电影: [5, 3, 0, -1, 1, 3, 4, 3],
  Chill: [3, 2, 0, -1, 0, 2, 3, 2],
  Live: [2, 1, -1, 0, 3, 4, 3, 2],
};
export const CUSTOM_PRESET = '自定义';

const clampDb = (value) => {
  const n = typeof value === 'number' && Number.isFinite(value) ? value : 0;
  return Math.min(12, Math.max(-12, n));
};

export function defaultEqualizer() {
  return { enabled: false, preset: '原声', preamp: 0, bands: EQ_FREQUENCIES.map(() => 0), outputDeviceId: '' };
}

export function readEqualizer(text) {
  const settings = defaultEqualizer();
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return settings;
  }
  if (!value || typeof value !== 'object') return settings;
  settings.enabled = !!value.enabled;
  if (typeof value.preset === 'string') settings.preset = value.preset;
  settings.preamp = clampDb(value.preamp);
  if (Array.isArray(value.bands)) settings.bands = settings.bands.map((_, i) => clampDb(value.bands[i]));
  if (typeof value.outputDeviceId === 'string') settings.outputDeviceId = value.outputDeviceId;
  return settings;
}

export const clampBandDb = clampDb;

// Target gains the nodes approach: the preamp as a linear factor, the bands in dB.
export function equalizerTargets(settings) {
  return {
    preamp: settings.enabled ? 10 ** (settings.preamp / 20) : 1,
    bands: settings.bands.map((db) => (settings.enabled ? db : 0)),
  };
}

export function bandLabel(frequency) {
  return frequency >= 1000 ? `${frequency / 1000}k` : String(frequency);
}

export function signedDb(value) {
  return value > 0 ? `+${value}` : String(value);
}

export function readVolume(text) {
  if (text === null || text === undefined || String(text).trim() === '') return 1;
  const n = Number(text);
  return Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 1;
}

export const clampVolume = (v) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);
export const fadeFloor = (volume) => (volume > 0.001 ? 0.0001 : 0);
// A target at or below 0.001 becomes the floor (a ramp cannot reach exact silence).
export const gainTarget = (target, volume) => (target <= 0.001 ? fadeFloor(volume) : target);
export const isAudible = (volume) => volume > 0.01;

export function volumeIcon(volume) {
  if (volume <= 0.01) return 'muted';
  return volume < 0.45 ? 'low' : 'high';
}

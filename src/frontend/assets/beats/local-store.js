// Beat maps of dropped local files, kept on the device in browser storage (newest 12 files,
// fewer when storage is full) and the per-file preference between the QV and DJ analyses.

import { toCompactBeatMap, fromCompactBeatMap } from './beat-map.js';

export const LOCAL_STORE_KEY = 'quillbeat-local-beatmaps-v1';
export const LOCAL_PREFS_KEY = 'quillbeat-local-beatmap-prefs-v1';
const SAVE_SIZES = [12, 8, 5, 3];
const MODES = ['qv', 'dj'];

const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

/** storage: a Storage-like object (getItem/setItem may throw); now(): ms clock. */
export function createLocalBeatStore({ storage, now = Date.now, warn = () => {} }) {
  const entries = new Map();
  const prefs = new Map();

  try {
    const parsed = JSON.parse(storage.getItem(LOCAL_STORE_KEY) || 'null');
    if (isObject(parsed)) {
      for (const [key, value] of Object.entries(parsed)) {
        if (!isObject(value)) continue;
        const entry = { updatedAt: Number.isFinite(value.updatedAt) ? value.updatedAt : 0 };
        for (const mode of MODES) {
          const map = value[mode] ? fromCompactBeatMap(value[mode], now()) : undefined;
          if (map) entry[mode] = map;
        }
        entries.set(key, entry);
      }
    }
  } catch { entries.clear(); }
  try {
    const parsed = JSON.parse(storage.getItem(LOCAL_PREFS_KEY) || 'null');
    if (isObject(parsed)) for (const [key, value] of Object.entries(parsed)) prefs.set(key, value === 'dj' ? 'dj' : 'qv');
  } catch { prefs.clear(); }

  function save() {
    const sorted = [...entries.entries()].sort((a, b) => (b[1].updatedAt || 0) - (a[1].updatedAt || 0));
    for (const size of SAVE_SIZES) {
      const out = {};
      for (const [key, entry] of sorted.slice(0, size)) {
        const row = { updatedAt: entry.updatedAt || now() };
        for (const mode of MODES) if (entry[mode]) row[mode] = toCompactBeatMap(entry[mode], now());
        out[key] = row;
      }
      try {
        storage.setItem(LOCAL_STORE_KEY, JSON.stringify(out));
        return size;
      } catch { /* full: try fewer files */ }
    }
    warn('[LocalBeatStore] browser storage full; local beat maps kept in memory only');
    return 0;
  }

  function savePrefs() {
    try { storage.setItem(LOCAL_PREFS_KEY, JSON.stringify(Object.fromEntries(prefs))); } catch { /* ignored */ }
  }

  return {
    mapFor: (key, mode) => entries.get(key)?.[mode] || null,
    modesFor: (key) => MODES.filter((m) => entries.get(key)?.[m]),
    preference: (key) => prefs.get(key) || 'qv',
    setPreference(key, mode) {
      prefs.set(key, mode === 'dj' ? 'dj' : 'qv');
      savePrefs();
    },
    /** Keep a map; the number of files written to storage (0: memory only). */
    put(key, mode, map) {
      if (!key || !map) return 0;
      const entry = entries.get(key) || {};
      entry[mode === 'dj' ? 'dj' : 'qv'] = map;
      entry.updatedAt = now();
      entries.set(key, entry);
      prefs.set(key, mode === 'dj' ? 'dj' : 'qv');
      savePrefs();
      return save();
    },
    keys: () => [...entries.keys()],
  };
}

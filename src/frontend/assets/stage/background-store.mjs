// The background media in force: the per-track map and the global medium, kept in storage,
// plus the one medium an older version kept in the settings (it goes to the first track shown).
import { normalizeBackgroundMedia, effectiveBackgroundMedia } from './background-media.mjs';

export const TRACK_BACKGROUNDS_KEY = 'quillbeat-custom-background-media-v1';
export const GLOBAL_BACKGROUND_KEY = 'quillbeat-global-background-media-v1';

function readTrackMap(storage) {
  const map = {};
  try {
    const raw = JSON.parse(storage.getItem(TRACK_BACKGROUNDS_KEY) || '{}');
    if (raw && typeof raw === 'object' && !Array.isArray(raw)) {
      for (const [k, v] of Object.entries(raw)) {
        const m = normalizeBackgroundMedia(v);
        if (m) map[k] = m;
      }
    }
  } catch { /* unreadable: no per-track media */ }
  return map;
}

function readGlobal(storage) {
  try { return normalizeBackgroundMedia(JSON.parse(storage.getItem(GLOBAL_BACKGROUND_KEY) || 'null')); } catch { return null; }
}

function write(storage, key, value, what) {
  try { storage.setItem(key, value); } catch (err) {
    console.warn(`${what} save failed:`, err?.message || err);
  }
}

/** deps: {settings, storage, songKey(track), currentTrack?()} */
export function createBackgroundStore({ settings, storage, songKey, currentTrack }) {
  const store = {
    trackMap: readTrackMap(storage),
    global: readGlobal(storage),
    legacy: normalizeBackgroundMedia(settings.backgroundMedia) || normalizeBackgroundMedia(settings.backgroundImage),
  };
  const current = () => currentTrack?.();
  const saveTrackMap = () => write(storage, TRACK_BACKGROUNDS_KEY, JSON.stringify(store.trackMap), 'custom background media');

  function trackMedia(track = current()) {
    const key = track ? songKey(track) : '';
    return key ? store.trackMap[key] || null : null;
  }

  const effective = (track = current()) => effectiveBackgroundMedia(store.global, trackMedia(track));

  // The playing track's own medium, mirrored into the settings (the legacy one lands here first).
  function resolveTrackMedia() {
    const track = current();
    if (track && !trackMedia(track) && store.legacy) {
      const key = songKey(track);
      if (key) { store.trackMap[key] = store.legacy; saveTrackMap(); }
      store.legacy = null;
    }
    const own = trackMedia(track);
    settings.backgroundMedia = own;
    settings.backgroundImage = own?.type === 'image' ? own.src : '';
    return own;
  }

  /** Sets (or with null clears) the current track's medium; answers false without a track. */
  function setTrack(media) {
    const track = current();
    const key = track ? songKey(track) : '';
    if (!key) return false;
    if (media) store.trackMap[key] = media; else delete store.trackMap[key];
    store.legacy = null;
    saveTrackMap();
    return true;
  }

  function setGlobal(media) {
    store.global = media;
    write(storage, GLOBAL_BACKGROUND_KEY, media ? JSON.stringify(media) : 'null', 'global background media');
  }

  return { store, trackMedia, effective, resolveTrackMedia, setTrack, setGlobal };
}

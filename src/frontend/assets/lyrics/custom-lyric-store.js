// The user's own lyrics and their per-song source choice, in browser storage. Readers
// tolerate anything stored; writers report failure instead of throwing.

export const CUSTOM_LYRICS_KEY = 'quillbeat-custom-lyrics-v1';
export const CUSTOM_LYRIC_PREFS_KEY = 'quillbeat-custom-lyric-prefs-v1';

function readObject(storage, key) {
  try {
    const value = JSON.parse(storage.getItem(key) ?? '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

/** song key → { text, updatedAt }; a plain string reads as text saved at 0, other shapes drop. */
export function readCustomLyrics(storage) {
  const out = {};
  for (const [key, value] of Object.entries(readObject(storage, CUSTOM_LYRICS_KEY))) {
    if (typeof value === 'string') out[key] = { text: value, updatedAt: 0 };
    else if (value && typeof value === 'object' && typeof value.text === 'string') {
      out[key] = { text: value.text, updatedAt: Number.isFinite(value.updatedAt) ? value.updatedAt : 0 };
    }
  }
  return out;
}

/** song key → "custom" | "original". */
export function readCustomLyricPrefs(storage) {
  const out = {};
  for (const [key, value] of Object.entries(readObject(storage, CUSTOM_LYRIC_PREFS_KEY))) {
    if (value === 'custom' || value === 'original') out[key] = value;
  }
  return out;
}

/** Writes both documents; false when storage refused (e.g. quota), leaving the old texts in place. */
export function writeCustomLyricState(storage, lyrics, prefs) {
  const lyricsText = JSON.stringify(lyrics);
  const prefsText = JSON.stringify(prefs);
  let previousLyrics = null;
  try {
    previousLyrics = storage.getItem(CUSTOM_LYRICS_KEY);
    storage.setItem(CUSTOM_LYRICS_KEY, lyricsText);
    storage.setItem(CUSTOM_LYRIC_PREFS_KEY, prefsText);
    return true;
  } catch {
    // Keep the two documents in step: a preference must never point at text that was not kept.
    try {
      if (previousLyrics === null) storage.removeItem(CUSTOM_LYRICS_KEY);
      else storage.setItem(CUSTOM_LYRICS_KEY, previousLyrics);
    } catch { /* the old value is still there when the first write failed */ }
    return false;
  }
}

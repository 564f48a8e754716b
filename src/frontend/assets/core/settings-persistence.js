// The storage mirror: the page's settings in local storage are copied to the server's
// settings document after every change and when the page is hidden, and keys the web view
// lost are filled back from it at launch. DOM-free: storage, fetch, timers and the beacon come
// in as parameters (bound to the browser's in core/settings-mirror-browser.js).
//
// Two rules keep the server copy safe:
// - Saves are serialised: one POST in flight at most; a change during a flight marks the mirror
//   dirty and the newest capture goes out when the flight ends, so a slow earlier save can never
//   land after a later one.
// - Nothing is saved before a restore has succeeded: an emptied web view whose first GET failed
//   would otherwise overwrite the user's server copy with defaults. The GET is retried until it
//   succeeds; only then do saves start.

export const SETTINGS_ENDPOINT = '/api/user-settings';
export const SAVE_DELAY_MS = 180;
export const ITEM_LIMIT = 16 * 1024 * 1024;
export const TOTAL_LIMIT = 48 * 1024 * 1024;
export const KEEPALIVE_LIMIT = 60 * 1024;
export const EXCLUDED_KEYS = new Set();
export const PRIORITY_KEYS = [
  'quillbeat-lyric-layout-v1',
  'quillbeat-last-playback-v1',
  'quillbeat-global-background-media-v1',
  'quillbeat-background-media-v1',
  'vorn-player-volume',
];
// Waits between restore attempts after a failed one; the last one repeats.
export const RESTORE_RETRY_MS = [1000, 2000, 4000, 8000, 15000, 30000];

const SAVE_TAG = '[SettingsPersistenceSave]';
const RESTORE_TAG = '[SettingsPersistenceRestore]';

function isMirroredKey(key) {
  return (key.startsWith('quillbeat-') || key === 'vorn-player-volume') && !EXCLUDED_KEYS.has(key);
}

/** Whether a key (and, when given, its value) is mirrored to the server. */
export function shouldPersistSetting(key, value) {
  if (typeof key !== 'string' || !isMirroredKey(key)) return false;
  if (value === undefined) return true;
  return typeof value === 'string' && value.length <= ITEM_LIMIT;
}

/** Whether removing this key changes what the mirror sends. */
export function isMirroredRemoval(key) {
  return typeof key === 'string' && (key.startsWith('quillbeat-') || key === 'vorn-player-volume');
}

/** Every mirrored entry of the storage: priority keys first, then by localeCompare, within the total. */
export function capturePersistedSettings(storage) {
  const keys = [];
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i);
    if (key) keys.push(key);
  }
  const rank = (key) => {
    const i = PRIORITY_KEYS.indexOf(key);
    return i < 0 ? PRIORITY_KEYS.length : i;
  };
  keys.sort((a, b) => rank(a) - rank(b) || (rank(a) === PRIORITY_KEYS.length ? a.localeCompare(b) : 0));

  const out = {};
  let total = 0;
  for (const key of keys) {
    const value = storage.getItem(key);
    if (value === null || value === undefined || !shouldPersistSetting(key, value)) continue;
    const cost = key.length + value.length;
    if (total + cost > TOTAL_LIMIT) continue;
    out[key] = value;
    total += cost;
  }
  return out;
}

/**
 * One GET of the server copy; fills keys that local storage lacks and never replaces one.
 * Answers true when the server answered a readable copy (possibly empty).
 */
export async function restorePersistedSettings({ fetch, storage, warn = console.warn }) {
  try {
    const response = await fetch(SETTINGS_ENDPOINT, { cache: 'no-store' });
    if (!response.ok) {
      warn(RESTORE_TAG, `settings restore refused (${response.status})`);
      return false;
    }
    const body = await response.json();
    const settings = body && typeof body.settings === 'object' && !Array.isArray(body.settings) ? body.settings : {};
    for (const [key, value] of Object.entries(settings || {})) {
      if (typeof value !== 'string' || !shouldPersistSetting(key, value)) continue;
      try {
        if (storage.getItem(key) === null) storage.setItem(key, value);
      } catch (error) {
        warn(RESTORE_TAG, `could not restore ${key}`, error);
      }
    }
    return true;
  } catch (error) {
    warn(RESTORE_TAG, 'settings restore failed', error);
    return false;
  }
}

/**
 * The saving side. `start(restored)` begins it once; until a restore has succeeded it retries
 * the GET (with `restore`) and sends nothing.
 */
export function createSettingsMirror(env) {
  const {
    storage, fetch, setTimeout: setTimer, clearTimeout: clearTimer, sendBeacon = null,
    makeBlob = (text) => text, warn = console.warn, restore = () => restorePersistedSettings({ fetch, storage, warn }),
  } = env;

  let started = false;
  let restored = false;
  let timer = null;
  let retryTimer = null;
  let retryCount = 0;
  let inFlight = false;
  let dirty = false;
  let retrying = false;
  let sent = 0;

  const body = () => JSON.stringify({ settings: capturePersistedSettings(storage) });

  function scheduleRestoreRetry() {
    if (restored || retryTimer !== null || retrying) return;
    const delay = RESTORE_RETRY_MS[Math.min(retryCount, RESTORE_RETRY_MS.length - 1)];
    retryCount += 1;
    retryTimer = setTimer(async () => {
      retryTimer = null;
      retrying = true;
      const ok = await restore();
      retrying = false;
      if (ok) {
        restored = true;
        schedule();
      } else {
        scheduleRestoreRetry();
      }
    }, delay);
  }

  function schedule() {
    if (!started) return;
    if (!restored) {
      scheduleRestoreRetry();
      return;
    }
    if (timer !== null) clearTimer(timer);
    timer = setTimer(flush, SAVE_DELAY_MS);
  }

  async function flush() {
    if (timer !== null) clearTimer(timer);
    timer = null;
    if (!restored) return;
    if (inFlight) {
      dirty = true;
      return;
    }
    inFlight = true;
    dirty = false;
    sent += 1;
    try {
      const response = await fetch(SETTINGS_ENDPOINT, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: body(),
      });
      let reply = null;
      try {
        reply = await response.json();
      } catch {
        reply = null;
      }
      if (!response.ok || (reply && (reply.ok === false || reply.error))) {
        warn(SAVE_TAG, `settings save refused (${response.status}${reply?.error ? ` ${reply.error}` : ''})`);
      }
    } catch (error) {
      warn(SAVE_TAG, 'settings save failed', error);
    } finally {
      inFlight = false;
    }
    if (dirty) await flush();
  }

  function flushOnExit() {
    if (timer !== null) clearTimer(timer);
    timer = null;
    if (!started || !restored) return;
    const text = body();
    // A save still in flight may land after this one: send the newest state again once it ends.
    if (inFlight) dirty = true;
    sent += 1;
    let queued = false;
    try {
      queued = Boolean(sendBeacon && sendBeacon(SETTINGS_ENDPOINT, makeBlob(text)));
    } catch {
      queued = false;
    }
    if (queued) return;
    fetch(SETTINGS_ENDPOINT, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: text,
      keepalive: text.length < KEEPALIVE_LIMIT,
    }).catch((error) => warn(SAVE_TAG, 'settings save on exit failed', error));
  }

  return {
    start({ restored: wasRestored }) {
      if (started) return false;
      started = true;
      restored = Boolean(wasRestored);
      schedule();
      return true;
    },
    schedule,
    flush,
    flushOnExit,
    get state() {
      return { started, restored, inFlight, dirty, pending: timer !== null, retrying: retryTimer !== null, sent };
    },
  };
}

/**
 * Wraps the storage prototype so that changes to the target storage (local storage, not
 * session storage) call `onChange` after the original call succeeded; rewriting a key with
 * the value it holds is no change.
 */
export function installStorageHooks(proto, isTarget, onChange) {
  const original = { setItem: proto.setItem, removeItem: proto.removeItem, clear: proto.clear };
  proto.setItem = function setItem(key, value) {
    const watched = isTarget(this) && shouldPersistSetting(String(key), String(value));
    // Writing the value a key already holds changes nothing the server needs to hear about.
    const same = watched && this.getItem(String(key)) === String(value);
    original.setItem.call(this, key, value);
    if (watched && !same) onChange();
  };
  proto.removeItem = function removeItem(key) {
    original.removeItem.call(this, key);
    if (isTarget(this) && isMirroredRemoval(String(key))) onChange();
  };
  proto.clear = function clear() {
    original.clear.call(this);
    if (isTarget(this)) onChange();
  };
  return () => Object.assign(proto, original);
}

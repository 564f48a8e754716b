// The storage mirror bound to the browser: local storage, fetch, timers and the beacon.

import {
  createSettingsMirror, installStorageHooks, restorePersistedSettings,
} from './settings-persistence.js';

const FLUSH_EVENT = 'quillbeat:settings-flush';

let mirror = null;
let bootRestored = false;

function localStore() {
  try {
    return globalThis.localStorage || null;
  } catch {
    return null;
  }
}

function getMirror() {
  if (!mirror) {
    mirror = createSettingsMirror({
      storage: localStore(),
      fetch: (...args) => globalThis.fetch(...args),
      setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
      clearTimeout: (id) => globalThis.clearTimeout(id),
      sendBeacon: typeof navigator.sendBeacon === 'function' ? (url, data) => navigator.sendBeacon(url, data) : null,
      makeBlob: (text) => new Blob([text], { type: 'application/json' }),
    });
  }
  return mirror;
}

/** The boot's one GET of the server copy; never rejects. */
export async function restorePersistedUserSettings() {
  const storage = localStore();
  if (!storage) return false;
  bootRestored = await restorePersistedSettings({ fetch: (...args) => globalThis.fetch(...args), storage });
  return bootRestored;
}

export function startUserSettingsPersistence() {
  const storage = localStore();
  if (!storage) return;
  const m = getMirror();
  if (!m.start({ restored: bootRestored })) return;
  installStorageHooks(Object.getPrototypeOf(storage), (target) => target === storage, () => m.schedule());
  window.addEventListener('pagehide', () => m.flushOnExit(), { once: true });
  window.addEventListener(FLUSH_EVENT, () => m.flushOnExit());
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') m.flushOnExit();
  });
}

export function schedulePersistedSettingsSave() {
  mirror?.schedule();
}

export function flushPersistedSettings() {
  return mirror?.flush();
}

export function sendPersistedSettingsOnExit() {
  mirror?.flushOnExit();
}

export function settingsMirrorState() {
  return mirror ? mirror.state : { started: false };
}

/** For code that changed something the user may close the app after. */
export function requestSettingsFlush() {
  window.dispatchEvent(new Event(FLUSH_EVENT));
}

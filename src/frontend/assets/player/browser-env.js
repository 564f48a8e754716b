// The browser's side of the player's environment: real clock, timers, storage and fetch.
import { Player } from './engine.js';

export function browserPlayerEnv(win, { fetchJson, toast } = {}) {
  let storage = null;
  try {
    storage = win.localStorage;
  } catch {
    storage = null;
  }
  return {
    document: win.document,
    window: win,
    storage: storage || { getItem: () => null, setItem: () => {}, removeItem: () => {} },
    fetchJson: fetchJson || (async (address) => (await win.fetch(address)).json()),
    toast: toast || (() => {}),
    now: () => Date.now(),
    setTimeout: (fn, ms) => win.setTimeout(fn, ms),
    clearTimeout: (id) => win.clearTimeout(id),
    requestFrame: (fn) => win.requestAnimationFrame(fn),
    cancelFrame: (id) => win.cancelAnimationFrame(id),
    random: () => Math.random(),
    AudioContextClass: win.AudioContext || win.webkitAudioContext,
    userActivation: () => !!win.navigator.userActivation?.isActive,
    warn: (...args) => win.console.warn(...args),
  };
}

export function createBrowserPlayer(win, options) {
  return new Player(browserPlayerEnv(win, options));
}

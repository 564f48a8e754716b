// What other areas read of the 3D shelf each frame (lyric layout, chrome, guide). The shelf
// controller is the only writer; readers never hold the object across frames.
const state = {
  mode: 'side', // "off" | "side" | "stage"
  pinned: false, // side panel pinned open
  contentOpen: false, // a playlist's detail list is showing
};
const listeners = new Set();

export function shelfState() {
  return state;
}

/** Merges `patch` into the state; listeners hear only real changes. */
export function setShelfState(patch) {
  let changed = false;
  for (const [key, value] of Object.entries(patch)) {
    if (key in state && state[key] !== value) {
      state[key] = value;
      changed = true;
    }
  }
  if (changed) for (const fn of listeners) fn(state);
}

export function onShelfStateChange(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

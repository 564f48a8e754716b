// An area that loads on first use. Its actions are registered at once as stubs; the first one
// that runs loads the module, whose own registrations replace the stubs (its boot hooks run
// then, see boot-phases.js), and runs the real handler with the same arguments. Test
// snapshots of the area answer null until it is loaded.
//
//   lazyArea('detail', () => import('./detail/index.js'), {
//     value: ['openTrackDetailModal'], none: ['closeTrackDetailModal'],
//   });
//
// Only actions whose handler may run a moment later belong here: not the event table (its
// handlers must stop the click while it propagates) nor the keydown table.

import { registerActions, runAction } from './actions.js';

const KINDS = ['none', 'value', 'index', 'own'];
const areas = new Map();

/** Declares a lazy area; answers its loader (a promise of the module, loaded once). */
export function lazyArea(name, load, actions = {}) {
  const area = { name, load, actions, loading: null, loaded: false };
  areas.set(name, area);
  const ensure = () => {
    area.loading ||= Promise.resolve().then(load).then((module) => {
      area.loaded = true;
      return module;
    }, (error) => {
      area.loading = null;
      console.warn(`[Areas] ${name} failed to load`, error);
      throw error;
    });
    return area.loading;
  };
  area.ensure = ensure;
  for (const [kind, names] of Object.entries(actions)) {
    if (!KINDS.includes(kind)) throw new Error(`lazy area ${name}: ${kind} actions cannot wait for a load`);
    const stubs = {};
    for (const action of names) {
      stubs[action] = (...args) => {
        // Still the stub once the module is in: the module does not handle this name.
        if (area.loaded) {
          console.warn(`[Areas] ${name} does not handle "${action}"`);
          return undefined;
        }
        return ensure().then(() => {
          runAction(action, ...args);
        });
      };
    }
    registerActions(kind, stubs);
  }
  return ensure;
}

/** The declared lazy areas: name → {actions, loaded}. */
export function lazyAreas() {
  return new Map([...areas].map(([name, a]) => [name, { actions: a.actions, loaded: a.loaded, ensure: a.ensure }]));
}

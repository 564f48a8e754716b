// The action dispatcher: an element names its action in `data-action` and one dispatcher
// runs it through five tables (no argument, value, index, event, own attributes) and the
// element actions.
//
// Registration API (feature modules call it at import time; the dispatcher is never edited):
//   registerActions('none',    { togglePlay: () => … })
//   registerActions('value',   { setSearchMode: (value) => … })          // data-value or ""
//   registerActions('index',   { playSearchResult: (index) => … })       // data-index, 0 when absent
//   registerActions('event',   { toggleQualityPanel: (event) => … })     // the click event
//   registerActions('own',     { playQueueAt: (index, { manual }) => … }) // arguments read by action-names.js
//   registerActions('keydown', { handleUserFxArchiveRenameKey: (event, el) => … })
// A name that is listed but has no handler yet runs a no-op that logs once. A later
// registration of the same name replaces the earlier one.
// `onAction(listener)` sees every dispatched name first (haptics on iOS).

import {
  ELEMENT_ACTIONS, EVENT_ACTIONS, INDEX_ACTIONS, KEYDOWN_ACTIONS, NO_ARGUMENT_ACTIONS, OWN_ATTRIBUTE_ACTIONS,
  VALUE_ACTIONS, readIndex,
} from './action-names.js';

const KINDS = ['none', 'value', 'index', 'event', 'own', 'keydown'];

const tables = Object.fromEntries(KINDS.map((kind) => [kind, new Map()]));
const observers = new Set();
const loggedMissing = new Set();

function placeholder(kind, name) {
  const run = () => {
    if (loggedMissing.has(name)) return;
    loggedMissing.add(name);
    console.info(`[Actions] "${name}" has no handler yet`);
  };
  run.placeholder = true;
  return run;
}

function seed(kind, names) {
  for (const name of names) tables[kind].set(name, placeholder(kind, name));
}
seed('none', NO_ARGUMENT_ACTIONS);
seed('value', VALUE_ACTIONS);
seed('index', INDEX_ACTIONS);
seed('event', EVENT_ACTIONS);
seed('own', Object.keys(OWN_ATTRIBUTE_ACTIONS));
seed('keydown', KEYDOWN_ACTIONS);

export function registerActions(kind, handlers) {
  const table = tables[kind];
  if (!table) throw new Error(`unknown action kind: ${kind}`);
  for (const [name, fn] of Object.entries(handlers)) {
    if (typeof fn !== 'function') throw new Error(`action ${name} needs a function`);
    if (ELEMENT_ACTIONS.includes(name)) throw new Error(`${name} is built in`);
    table.set(name, fn);
  }
}

/** Whether a real handler (not the placeholder) is registered. */
export function hasActionHandler(name) {
  return KINDS.some((kind) => {
    const fn = tables[kind].get(name);
    return fn && !fn.placeholder;
  });
}

export function onAction(listener) {
  observers.add(listener);
  return () => observers.delete(listener);
}

function elementAction(name, event, el) {
  const doc = el.ownerDocument;
  const target = () => doc?.getElementById(el.getAttribute('data-target-id') || '');
  const className = el.getAttribute('data-class-name') || '';
  switch (name) {
    case 'clickTarget':
      target()?.click();
      return;
    case 'removeClass':
      if (className) target()?.classList.remove(className);
      return;
    case 'toggleClass':
      if (className) target()?.classList.toggle(className);
      return;
    case 'stopPropagation':
      event?.stopPropagation?.();
      return;
    default:
  }
}

/** Runs the action of a clicked element; answers whether a table knew its name. */
export function dispatchDataAction(event, el) {
  const name = el.getAttribute('data-action') || '';
  if (!name) return false;
  if (el.getAttribute('data-stop-propagation') === 'true') event?.stopPropagation?.();
  for (const listener of observers) {
    try {
      listener(name, el);
    } catch (error) {
      console.warn('[Actions] observer failed', error);
    }
  }
  if (tables.none.has(name)) return run(name, () => tables.none.get(name)());
  if (tables.value.has(name)) return run(name, () => tables.value.get(name)(el.getAttribute('data-value') || ''));
  if (tables.index.has(name)) return run(name, () => tables.index.get(name)(readIndex(el)));
  if (tables.event.has(name)) return run(name, () => tables.event.get(name)(event));
  if (tables.own.has(name)) {
    const read = OWN_ATTRIBUTE_ACTIONS[name] || (() => [el]);
    return run(name, () => tables.own.get(name)(...read(el)));
  }
  if (ELEMENT_ACTIONS.includes(name)) return run(name, () => elementAction(name, event, el));
  return false;
}

/** Runs a table action by name from code (a backdrop close, a key). */
export function runAction(name, ...args) {
  for (const kind of ['none', 'value', 'index', 'event', 'own']) {
    const fn = tables[kind].get(name);
    if (fn) return run(name, () => fn(...args));
  }
  return false;
}

export function dispatchKeydownAction(event, el) {
  const name = el.getAttribute('data-keydown-action') || '';
  const fn = tables.keydown.get(name);
  if (!fn) return false;
  return run(name, () => fn(event, el));
}

// A handler's failure is reported, never thrown into the click: the page stays usable.
function run(name, call) {
  try {
    const result = call();
    if (result && typeof result.then === 'function') {
      result.catch((error) => console.warn(`[Actions] ${name} failed`, error));
    }
  } catch (error) {
    console.warn(`[Actions] ${name} failed`, error);
  }
  return true;
}

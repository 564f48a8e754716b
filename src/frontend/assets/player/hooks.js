// Several page areas may want the same player moment (a track's session begins, the queue
// changed…). The engine calls one function per hook name; this chains another one after it.
// Names are declared in core/signals.js.
import { declaredHook } from '../core/signals.js';

export function addPlayerHook(player, name, fn) {
  declaredHook(name);
  const previous = player.hooks[name];
  player.hooks[name] = typeof previous === 'function'
    ? (...args) => {
      const result = previous(...args);
      fn(...args);
      return result;
    }
    : fn;
}

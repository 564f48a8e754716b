// Several page areas may want the same player moment (a track's session begins, the queue
// changed…). The engine calls one function per hook name; this chains another one after it.
export function addPlayerHook(player, name, fn) {
  const previous = player.hooks[name];
  player.hooks[name] = typeof previous === 'function'
    ? (...args) => {
      const result = previous(...args);
      fn(...args);
      return result;
    }
    : fn;
}

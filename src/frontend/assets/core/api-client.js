// `apiJson`: the page's JSON request function for the local server's routes. A route's failure
// object resolves like a success (callers test its members); a network failure, an abort or a
// body that is not JSON rejects.

export function createApiJson(env = {}) {
  const fetchFn = env.fetch || ((...args) => globalThis.fetch(...args));
  const setTimer = env.setTimeout || ((fn, ms) => globalThis.setTimeout(fn, ms));
  const clearTimer = env.clearTimeout || ((id) => globalThis.clearTimeout(id));
  const Controller = 'AbortController' in env ? env.AbortController : globalThis.AbortController;

  return async function apiJson(url, options = {}) {
    const { timeoutMs, ...init } = options || {};
    let timer = null;
    if (typeof timeoutMs === 'number' && timeoutMs > 0 && Controller && !init.signal) {
      const controller = new Controller();
      init.signal = controller.signal;
      timer = setTimer(() => controller.abort(), timeoutMs);
    }
    try {
      const response = await fetchFn(url, init);
      const text = await response.text();
      return JSON.parse(text);
    } finally {
      if (timer !== null) clearTimer(timer);
    }
  };
}

export const apiJson = createApiJson();

/** Adds the cache-buster `t` (ms) that state-bearing GET requests carry. */
export function withCacheBuster(url, now = Date.now()) {
  const separator = url.includes('?') ? '&' : '?';
  return `${url}${separator}t=${now}`;
}

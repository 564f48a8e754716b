// A read-only view for browser tests, present only under WebDriver automation: plain-data
// snapshots of what is otherwise visible only in WebGL pixels. Areas add their own:
//   registerTestSnapshot('lyrics', () => ({ lines: … }));

const providers = new Map();

export function registerTestSnapshot(name, fn) {
  providers.set(name, fn);
}

export function installTestView(win = window) {
  if (!win.navigator?.webdriver) return;
  const view = {
    names: () => [...providers.keys()],
    snapshot(name) {
      const fn = providers.get(name);
      return fn ? JSON.parse(JSON.stringify(fn() ?? null)) : null;
    },
  };
  Object.defineProperty(win, '__quillbeatTest', { value: Object.freeze(view), configurable: false });
}

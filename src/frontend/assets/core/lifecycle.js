// The page lifecycle: one AbortController whose signal rides on every long-lived listener, so
// that disposing the page removes them all at once.

let controller = null;

export function beginQuillbeatLifecycle() {
  controller?.abort();
  controller = new AbortController();
  return controller.signal;
}

export function quillbeatEventOptions(options) {
  if (typeof options === 'boolean') return options;
  if (!controller) beginQuillbeatLifecycle();
  return { ...(options || {}), signal: controller.signal };
}

export function quillbeatLifecycleSignal() {
  if (!controller) beginQuillbeatLifecycle();
  return controller.signal;
}

export function disposeQuillbeatLifecycle() {
  controller?.abort();
  controller = null;
}

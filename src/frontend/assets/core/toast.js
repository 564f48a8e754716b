// The toast: one line at the top centre, shown for 2,600 ms after the last call.

export const TOAST_MS = 2600;

let hideTimer = null;

export function showToast(message) {
  const el = document.getElementById('toast');
  if (!el) return;
  el.textContent = message === undefined || message === null ? '' : String(message);
  el.classList.add('show');
  clearTimeout(hideTimer);
  hideTimer = setTimeout(() => {
    hideTimer = null;
    el.classList.remove('show');
  }, TOAST_MS);
}

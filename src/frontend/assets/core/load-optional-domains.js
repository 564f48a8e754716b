// Loads the update checker once the page is idle; the rest of the page never waits for it.

let loaded = false;

async function loadUpdateDomain() {
  if (loaded) return;
  loaded = true;
  try {
    const mod = await import('../update/update-checker.js');
    mod.bindUpdateEvents?.();
  } catch (error) {
    console.warn('[Update] update checker unavailable', error);
  }
}

export function loadOptionalDomains(win = window) {
  if (typeof win.requestIdleCallback === 'function') {
    win.requestIdleCallback(() => loadUpdateDomain(), { timeout: 2000 });
  } else {
    win.setTimeout(() => loadUpdateDomain(), 1000);
  }
}

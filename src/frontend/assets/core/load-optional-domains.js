// What the page loads besides its boot: the update checker once the page is idle, and what only
// the page behind the splash needs once the user enters (the Chinese font slices beyond the
// splash's own, the animation library). The rest of the page never waits for either.

// Relative to the document, like the document's own links.
export const ENTERING_STYLES = ['vendor/fonts/fonts-cjk.css'];
export const ENTERING_SCRIPTS = ['vendor/gsap.min.js'];

let loaded = false;
let entered = false;

async function loadUpdateDomain(load) {
  if (loaded || !load) return;
  loaded = true;
  try {
    const mod = await load();
    mod.bindUpdateEvents?.();
  } catch (error) {
    console.warn('[Update] update checker unavailable', error);
  }
}

/** Adds the stylesheets and scripts of the entered page, once. */
export function loadEnteringResources(doc = document) {
  if (entered) return;
  entered = true;
  for (const href of ENTERING_STYLES) {
    const link = doc.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    doc.head.append(link);
  }
  for (const src of ENTERING_SCRIPTS) {
    const script = doc.createElement('script');
    script.src = src;
    script.async = true;
    script.onerror = () => console.warn('[Boot] optional script unavailable', src);
    doc.head.append(script);
  }
}

/** `loadUpdate`: () => import of the update checker (the entry module's). */
export function loadOptionalDomains(win = window, loadUpdate = null) {
  // Without a splash over it the page is entered already.
  if (!win.document.body.classList.contains('splash-active')) loadEnteringResources(win.document);
  if (typeof win.requestIdleCallback === 'function') {
    win.requestIdleCallback(() => loadUpdateDomain(loadUpdate), { timeout: 2000 });
  } else {
    win.setTimeout(() => loadUpdateDomain(loadUpdate), 1000);
  }
}

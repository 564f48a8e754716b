// The areas that the page evaluates right after its boot (areas.js: AFTER_BOOT_AREAS). Code that
// must not run before they are in (the stage's build, a playback start) awaits
// `afterBootAreas()`, which loads them at once when the boot has not yet; it never rejects.

let loader = null;

/** areas.js hands over the areas' loader once the first screen's areas are in. */
export function setAfterBootLoader(load) {
  loader = load;
}

let settled = false;

export function afterBootAreas() {
  if (!loader) return Promise.resolve();
  return loader().catch(() => undefined).then(() => {
    settled = true;
  });
}

/** Whether the after-boot areas are in (or failed to load). */
export const afterBootSettled = () => settled;

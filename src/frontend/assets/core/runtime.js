// The runtime decision: mobile runtime (iPhone/iPad layout) or desktop layout. DOM-free; the
// entry module passes what the browser reports.

const MOBILE_AGENT = /android|iphone|ipad|ipod/i;
const COMPACT_HEIGHT = 620;
const PAD_MIN_SHORT_SIDE = 600;

/**
 * @param {object} env
 * @param {string} env.userAgent
 * @param {string} env.platform
 * @param {number} env.maxTouchPoints
 * @param {boolean} env.coarsePointer   whether "(pointer: coarse)" matches
 * @param {number} env.screenWidth
 * @param {number} env.screenHeight
 * @param {number} env.innerHeight
 * @param {string|null} [env.mobilePreview] the "mobile-preview" query value, null when absent
 * @param {boolean} [env.developmentBuild] whether "mobile-preview" may force the mobile runtime
 * @returns {{mobile: boolean, pad: boolean, phone: boolean, compactHeight: boolean}}
 */
export function decideRuntime(env) {
  const agent = String(env.userAgent || '');
  const touchPoints = Number(env.maxTouchPoints) || 0;
  const touchMac = env.platform === 'MacIntel' && touchPoints > 1;
  const preview = env.mobilePreview ?? null;
  const forced = Boolean(env.developmentBuild) && preview !== null;

  const mobile = forced || (touchPoints > 0 && (MOBILE_AGENT.test(agent) || touchMac || Boolean(env.coarsePointer)));
  const shortSide = Math.min(Number(env.screenWidth) || 0, Number(env.screenHeight) || 0);
  const pad = mobile && (preview === 'ipad' || /ipad/i.test(agent) || (touchMac && shortSide >= PAD_MIN_SHORT_SIDE));
  return {
    mobile,
    pad,
    phone: mobile && !pad,
    compactHeight: mobile && Number(env.innerHeight) < COMPACT_HEIGHT,
  };
}

/** Root classes of a decision; toggled, so a reload with other values clears stale ones. */
export function runtimeClasses(decision) {
  return {
    'mobile-runtime': decision.mobile,
    'ios-pad': decision.pad,
    'ios-phone': decision.phone,
    'ios-compact-height': decision.compactHeight,
  };
}

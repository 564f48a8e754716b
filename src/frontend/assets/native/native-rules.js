// The page's side of the plug-in bridge, DOM-free: command invocation, `window.quillbeatMobile`,
// the page token and chrome snapshot, the native search layout, the viewport values, the
// haptic kind of a tapped element, lock-screen transport, and the foreground hand-back.

export const COMMAND_PREFIX = 'plugin:quillbeat-mobile|';
export const BRIDGE_UNAVAILABLE = 'iOS native bridge is unavailable';
export const HANDBACK_COOLDOWN_MS = 700;
export const PLAYBACK_SNAPSHOT_MS = 900;
export const CHROME_SNAPSHOT_MS = 250;
export const COMPACT_HEIGHT = 620;

/**
 * @param {() => Function|undefined} getInvoke  the shell's invoke function, looked up per call
 * @param {(...args) => void} warn
 */
export function createMobileInvoker(getInvoke, warn = () => {}) {
  function invokeMobileResult(command, args) {
    const invoke = getInvoke();
    if (typeof invoke !== 'function') return Promise.reject(new Error(BRIDGE_UNAVAILABLE));
    try {
      return Promise.resolve(args === undefined ? invoke(COMMAND_PREFIX + command) : invoke(COMMAND_PREFIX + command, args));
    } catch (error) {
      return Promise.reject(error);
    }
  }
  function invokeMobile(command, args) {
    if (typeof getInvoke() !== 'function') return;
    invokeMobileResult(command, args).catch((error) => warn('[iOS native]', command, error));
  }
  return { invokeMobile, invokeMobileResult };
}

/** The members of `window.quillbeatMobile`; each answers the command's promise. */
export function createQuillbeatMobile(invokeMobileResult, origin) {
  const call = (command, payload) => (payload === undefined
    ? invokeMobileResult(command)
    : invokeMobileResult(command, { payload }));
  return {
    openQQMusicLogin: () => call('open_qq_login', { baseUrl: origin }),
    startNativeLoginMonitor: (request) => call('start_native_login_monitor', request),
    stopNativeLoginMonitor: () => call('stop_native_login_monitor'),
    getNativeLoginMonitorState: () => call('get_native_login_monitor_state'),
    reconcileNativeLoginMonitor: () => call('reconcile_native_login_monitor'),
    syncPlaybackSnapshot: (snapshot) => call('sync_playback_snapshot', { snapshot }),
    prepareBackgroundPlayback: () => call('prepare_background_playback'),
    resumeForegroundPlayback: () => call('resume_foreground_playback'),
    setNativeTransport: (command, position) => call('set_native_transport', { command, position }),
    syncNativeChrome: (snapshot) => call('sync_native_chrome', { snapshot }),
    pickLocalLibraryFiles: () => call('pick_local_library_files'),
    readLocalLibraryAudio: (url) => call('read_local_library_audio', { url }),
  };
}

export function makePageToken(now, random) {
  const fraction = random().toString(36);
  return `${now}-${fraction.slice(fraction.indexOf('.') + 1)}`;
}

export function chromeSnapshot(pageToken, query, bodyClasses) {
  const hidden = bodyClasses.contains('splash-active') || bodyClasses.contains('mobile-search-hidden');
  return { pageToken, searchQuery: typeof query === 'string' ? query : '', searchVisible: !hidden };
}

const px = (n) => `${n.toFixed(2)}px`;

/** The CSS variables of a "search.layout" command, or null when a value is not a finite number. */
export function searchLayoutValues(detail) {
  const { x, y, width, height } = detail || {};
  if (![x, y, width, height].every((v) => typeof v === 'number' && Number.isFinite(v))) return null;
  return {
    '--native-search-x': px(Math.max(0, x)),
    '--native-search-y': px(Math.max(0, y)),
    '--native-search-width': px(Math.max(1, width)),
    '--native-search-height': px(Math.max(1, height)),
  };
}

export function viewportValues({ visualWidth, visualHeight, innerWidth, innerHeight }) {
  const pick = (a, b) => Math.max(1, Number(a) || Number(b) || 0);
  const width = pick(visualWidth, innerWidth);
  const height = pick(visualHeight, innerHeight);
  return {
    vars: { '--ios-viewport-width': px(width), '--ios-viewport-height': px(height) },
    compactHeight: height < COMPACT_HEIGHT,
  };
}

function pressable(node) {
  if (!node || node.nodeType !== 1) return false;
  return String(node.tagName).toUpperCase() === 'BUTTON'
    || node.getAttribute?.('role') === 'button'
    || Boolean(node.hasAttribute?.('data-action'));
}

/** "medium", "light", or null (nothing pressable, or a disabled one) for a tap's target. */
export function hapticKind(target) {
  let node = target && target.nodeType === 1 ? target : target?.parentElement;
  while (node && !pressable(node)) node = node.parentElement;
  if (!node || node.hasAttribute?.('disabled')) return null;
  const action = node.getAttribute?.('data-action') || '';
  if (node.id === 'heart-btn' || node.classList?.contains('danger') || /delete/i.test(action)) return 'medium';
  return 'light';
}

/** What a lock-screen transport command does: a button and the wanted play state, or nothing. */
export function transportEffect(command) {
  switch (command) {
    case 'play': return { button: 'play-btn', playing: true };
    case 'pause': return { button: 'play-btn', playing: false };
    case 'next': return { button: 'next-btn' };
    case 'previous': return { button: 'prev-btn' };
    default: return null;
  }
}

export const LOGIN_EVENT_STATUSES = new Set(['scanned', 'suspended', 'reconciling', 'success', 'expired', 'error']);

/**
 * The hand-back after the native side lifted its media suspension. At most one at a time and
 * none within 700 ms of the last; "release" only once the page really took playback over.
 */
export function createHandBack({ mobile, page, now, warn = () => {} }) {
  let inFlight = false;
  let lastAt = 0;
  return {
    get inFlight() { return inFlight; },
    async restoreForegroundPlayback() {
      if (inFlight || (lastAt > 0 && now() - lastAt < HANDBACK_COOLDOWN_MS)) return false;
      inFlight = true;
      try {
        const state = await mobile().resumeForegroundPlayback();
        if (!state || state.active !== true) {
          await page().restoreMobilePlayback();
        } else if (await page().restoreMobilePlaybackFromNative(state) === true) {
          await mobile().setNativeTransport('release');
        }
      } catch (error) {
        warn('[iOS native] foreground handoff', error);
        try {
          await page().restoreMobilePlayback();
        } catch (inner) {
          warn('[iOS native] foreground handoff', inner);
        }
      } finally {
        lastAt = now();
        inFlight = false;
      }
      return true;
    },
  };
}

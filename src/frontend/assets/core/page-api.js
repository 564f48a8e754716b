// `window.Quillbeat`: the page API through which the iOS integration and the native side reach
// the page. The playback members work on the player through a bridge that the player registers
// (`registerPlaybackBridge`); before it exists they find no audio element and do nothing.
//
// Bridge members (all optional except `audio`):
//   audio() → the audio element or null      wantsPlaying() / setWantsPlaying(flag)
//   resumeContext() → promise                startSilently() → promise of boolean (no toast, no fade)
//   userVolume() → 0..1                      outputGain() → { gain: AudioParam } or null
//   contextTime() → seconds                  cancelFade()
//   showPosition(t)                          recordNativePause() / recordNativeResume()
//   nativeSource() → the address handed to the element
//   reconcileMobileQrLogin(state), restorePendingMobileQrLogin()  (the login dialog's)

export const SEEK_TOLERANCE_S = 0.22;
export const NATIVE_RAMP_MS = 120;

const noBridge = { audio: () => null };
let bridge = noBridge;
let loginBridge = {};

export function registerPlaybackBridge(value) {
  bridge = value || noBridge;
}

/** The QR-login half: {reconcileMobileQrLogin(state), restorePendingMobileQrLogin()}. */
export function registerLoginBridge(value) {
  loginBridge = value || {};
}

function callLogin(name, ...args) {
  const fn = loginBridge[name];
  return typeof fn === 'function' ? fn.apply(loginBridge, args) : call(name, ...args);
}

function call(name, ...args) {
  const fn = bridge[name];
  return typeof fn === 'function' ? fn.apply(bridge, args) : undefined;
}

const finite = (n, fallback) => (Number.isFinite(n) ? n : fallback);
const clamp01 = (n) => Math.min(1, Math.max(0, finite(Number(n), 1)));

function isElementPlaying(audio) {
  return Boolean(audio) && !audio.paused && !audio.ended;
}

export function createPageApi(env = {}) {
  const doc = env.document ?? globalThis.document;
  const now = env.now ?? (() => Date.now());
  const schedule = env.setTimeout ?? ((fn, ms) => globalThis.setTimeout(fn, ms));

  function prepareForMobileBackground() {
    const audio = call('audio');
    if (audio && (audio.currentSrc || audio.src) && isElementPlaying(audio)) call('setWantsPlaying', true);
  }

  async function restoreMobilePlayback() {
    const audio = call('audio');
    if (!call('wantsPlaying') || !audio || audio.ended) return false;
    try {
      await call('resumeContext');
    } catch {
      // a context that will not resume leaves the element to play on its own
    }
    if (audio.paused) {
      let started = false;
      try {
        started = (await call('startSilently')) !== false;
      } catch {
        started = false;
      }
      if (!started) return false;
    }
    return isElementPlaying(audio);
  }

  function textOf(id) {
    return (doc?.getElementById(id)?.textContent || '').trim();
  }

  function artworkAddress() {
    const el = doc?.getElementById('control-cover');
    const image = el?.style?.backgroundImage || '';
    const match = /url\(\s*(['"]?)(.*?)\1\s*\)/.exec(image);
    return match ? match[2] : '';
  }

  function getMobilePlaybackSnapshot() {
    const audio = call('audio');
    const source = audio ? audio.currentSrc || audio.src || '' : '';
    if (!audio || !source) return null;
    const wants = Boolean(call('wantsPlaying'));
    return {
      source,
      nativeSource: call('nativeSource') || source,
      title: textOf('control-title') || 'Quillbeat',
      artist: textOf('control-artist'),
      artwork: artworkAddress(),
      currentTime: finite(audio.currentTime, 0),
      duration: finite(audio.duration, 0),
      volume: clamp01(call('userVolume')),
      playbackRate: finite(audio.playbackRate, 1),
      isPlaying: (isElementPlaying(audio) || wants) && !audio.ended,
      updatedAt: now(),
    };
  }

  function rampElementVolume(audio, target) {
    const start = now();
    const from = finite(audio.volume, 0);
    const step = () => {
      const t = Math.min(1, (now() - start) / NATIVE_RAMP_MS);
      const eased = 1 - (1 - t) ** 3;
      audio.volume = from + (target - from) * eased;
      if (t < 1) schedule(step, 16);
    };
    step();
  }

  async function restoreMobilePlaybackFromNative(state) {
    const audio = call('audio');
    if (!state || state.active !== true || !audio || audio.ended) return false;

    const t = Math.max(0, finite(Number(state.currentTime), 0));
    if (t > 0 && Math.abs(finite(audio.currentTime, 0) - t) > SEEK_TOLERANCE_S) {
      audio.currentTime = t;
      call('showPosition', t);
    }

    if (state.isPlaying === false) {
      if (state.shouldPlay === false) {
        call('setWantsPlaying', false);
        if (!audio.paused) audio.pause();
        call('recordNativePause');
        return true;
      }
      if (call('wantsPlaying') || state.shouldPlay === true) {
        call('setWantsPlaying', true);
        return restoreMobilePlayback();
      }
      return false;
    }

    call('setWantsPlaying', true);
    try {
      await call('resumeContext');
    } catch {
      // see restoreMobilePlayback
    }
    call('cancelFade');
    const volume = clamp01(call('userVolume'));
    const gain = call('outputGain');
    if (gain) gain.gain.value = 0;
    if (audio.paused) {
      let started = false;
      try {
        started = (await call('startSilently')) !== false;
      } catch {
        started = false;
      }
      if (gain) gain.gain.value = volume;
      if (!started) return false;
    }
    if (gain) {
      const at = finite(Number(call('contextTime')), 0);
      gain.gain.cancelScheduledValues?.(at);
      gain.gain.setValueAtTime?.(gain.gain.value, at);
      gain.gain.linearRampToValueAtTime?.(volume, at + NATIVE_RAMP_MS / 1000);
    } else {
      rampElementVolume(audio, volume);
    }
    call('recordNativeResume');
    return true;
  }

  return {
    prepareForMobileBackground,
    restoreMobilePlayback,
    getMobilePlaybackSnapshot,
    restoreMobilePlaybackFromNative,
    reconcileMobileQrLogin: async (state) => callLogin('reconcileMobileQrLogin', state),
    restorePendingMobileQrLogin: async () => callLogin('restorePendingMobileQrLogin'),
  };
}

/** Creates `window.Quillbeat` when missing and gives it exactly the eight members, in order. */
export function installQuillbeatCompatibility(win, { bootstrap, dispose }, api = createPageApi()) {
  const target = win.Quillbeat && typeof win.Quillbeat === 'object' ? win.Quillbeat : {};
  win.Quillbeat = target;
  target.bootstrap = bootstrap;
  target.dispose = dispose;
  target.prepareForMobileBackground = api.prepareForMobileBackground;
  target.restoreMobilePlayback = api.restoreMobilePlayback;
  target.getMobilePlaybackSnapshot = api.getMobilePlaybackSnapshot;
  target.restoreMobilePlaybackFromNative = api.restoreMobilePlaybackFromNative;
  target.reconcileMobileQrLogin = api.reconcileMobileQrLogin;
  target.restorePendingMobileQrLogin = api.restorePendingMobileQrLogin;
  return target;
}

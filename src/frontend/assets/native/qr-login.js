// The page's half of the native QR-login monitor: the pending QR record that survives a
// relaunch, the hand-over of a shown QR key to the native poller (with page polling as the
// fallback), and what a monitor state does to the login dialog. DOM-free: the login dialog
// comes in as a port.
//
// Dialog port (all optional; the login dialog registers it):
//   startPolling()  stopPolling()        its own QR check every 2,000 ms (started once)
//   checkOnce()     isShown()            one QR check; whether the dialog is open
//   showStatus(text, failure)            the dialog's status line
//   completeLogin(provider)              refresh that account, make it active, close with its toast
//   openRestored({provider, key, image}) open the dialog on a restored key (image already checked)
//   refreshLoginStatus(provider) → Promise<boolean>   whether the account is now logged in
//   finishRestored(provider)             make it active, refresh, close the dialog

export const PENDING_QR_KEY = 'quillbeat-mobile-pending-qr-v1';
export const PENDING_QR_MAX_AGE_MS = 600000;

const PROVIDER_LABELS = { netease: '网易云音乐', qq: 'QQ 音乐', kugou: '酷狗音乐' };
const SUCCESS_TEXTS = {
  qq: 'QQ 音乐登录成功，正在同步歌单…',
  kugou: '酷狗音乐登录成功，正在同步歌单…',
  netease: '登录成功，正在同步账号资料…',
};

export const normalizeProvider = (p) => (p === 'qq' || p === 'kugou' ? p : 'netease');
export const restoredLoginToast = (provider) => `${PROVIDER_LABELS[normalizeProvider(provider)]}已恢复登录`;

/** A restored QR image may only be a data:image/ address or one of the page's own origin. */
export function safeQrImage(image, origin) {
  const text = typeof image === 'string' ? image.trim() : '';
  if (!text) return '';
  if (/^data:image\//i.test(text)) return text;
  try {
    const url = new URL(text, origin);
    return url.origin === origin && /^https?:$/.test(url.protocol) ? url.href : '';
  } catch {
    return '';
  }
}

/**
 * What a monitor state does, by status, as a plain outcome:
 *   {kind: 'success', provider, text}  {kind: 'fail', text}  {kind: 'status', text}
 *   {kind: 'check'}  {kind: 'none'}
 */
export function qrReconcileOutcome(state, { keyPending, nativeReconcile, dialogShown }) {
  const s = state && typeof state === 'object' ? state : {};
  if (!keyPending) return { kind: 'none' };
  switch (s.status) {
    case 'success':
      if (s.loggedIn !== true) return { kind: 'none' };
      return { kind: 'success', provider: normalizeProvider(s.provider), text: SUCCESS_TEXTS[normalizeProvider(s.provider)] };
    case 'expired': return { kind: 'fail', text: '二维码已过期，请刷新后重新扫码' };
    case 'error': return { kind: 'fail', text: (typeof s.message === 'string' && s.message) || '扫码确认失败，请刷新二维码重试' };
    case 'scanned': return { kind: 'status', text: '已扫码，请在手机确认…' };
    case 'suspended': return { kind: 'status', text: '扫码会话已保留，返回应用后将自动确认' };
    case 'reconciling': return { kind: 'status', text: '正在确认扫码结果…' };
    case 'waiting':
      if (s.message) return { kind: 'status', text: '暂时无法确认登录状态，返回应用后将继续重试' };
      break;
    default:
  }
  return !nativeReconcile && dialogShown ? { kind: 'check' } : { kind: 'none' };
}

export function readPendingQr(storage) {
  try {
    const value = JSON.parse(storage.getItem(PENDING_QR_KEY) || 'null');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

export function pendingQrUsable(record, now) {
  if (!record || !record.key || !record.provider) return false;
  const age = now - Number(record.createdAt);
  return Number.isFinite(age) && age >= 0 && age <= PENDING_QR_MAX_AGE_MS;
}

/**
 * @param {object} env
 * @param {() => object|undefined} env.mobile   `window.quillbeatMobile`
 * @param {Storage} env.storage
 * @param {() => number} env.now
 * @param {string} env.origin                   the page's origin (the local server)
 * @param {() => object} env.dialog             the login dialog's port (may be empty)
 * @param {(...args) => void} [env.warn]
 */
export function createQrLoginMonitor(env) {
  const warn = env.warn ?? (() => {});
  const port = (name, ...args) => {
    const fn = env.dialog()?.[name];
    return typeof fn === 'function' ? fn(...args) : undefined;
  };
  let pendingKey = '';

  function savePending(provider, key, image) {
    const old = readPendingQr(env.storage);
    const createdAt = old && old.key === key && old.provider === provider && Number.isFinite(Number(old.createdAt))
      ? Number(old.createdAt) : env.now();
    try {
      env.storage.setItem(PENDING_QR_KEY, JSON.stringify({ provider, key, image: image || '', createdAt }));
    } catch {
      // storage failures are ignored
    }
  }

  function removePending() {
    try {
      env.storage.removeItem(PENDING_QR_KEY);
    } catch {
      // storage failures are ignored
    }
  }

  async function watchQrLogin(provider, key, image) {
    port('stopPolling');
    if (!key) return;
    const name = normalizeProvider(provider);
    pendingKey = key;
    savePending(name, key, image);
    const mobile = env.mobile();
    if (typeof mobile?.startNativeLoginMonitor !== 'function') {
      port('startPolling');
      return;
    }
    try {
      const state = await mobile.startNativeLoginMonitor({ provider: name, key, baseUrl: env.origin });
      if (!state || state.active !== true || normalizeProvider(state.provider) !== name) {
        warn('[iOS native] login monitor rejected', state);
        port('startPolling');
      }
    } catch (error) {
      warn('[iOS native] login monitor start', error);
      port('startPolling');
    }
  }

  function stopQrLoginWatch({ native = true } = {}) {
    port('stopPolling');
    removePending();
    const mobile = env.mobile();
    if (native && typeof mobile?.stopNativeLoginMonitor === 'function') {
      Promise.resolve(mobile.stopNativeLoginMonitor())
        .catch((error) => warn('[iOS native] login monitor stop', error));
    }
  }

  function forgetKey() {
    pendingKey = '';
  }

  async function reconcileMobileQrLogin(state) {
    const outcome = qrReconcileOutcome(state, {
      keyPending: Boolean(pendingKey),
      nativeReconcile: typeof env.mobile()?.reconcileNativeLoginMonitor === 'function',
      dialogShown: Boolean(port('isShown')),
    });
    switch (outcome.kind) {
      case 'success':
        stopQrLoginWatch({ native: false });
        forgetKey();
        port('showStatus', outcome.text, false);
        await port('completeLogin', outcome.provider);
        break;
      case 'fail':
        stopQrLoginWatch({ native: false });
        forgetKey();
        port('showStatus', outcome.text, true);
        break;
      case 'status':
        port('showStatus', outcome.text, false);
        break;
      case 'check':
        await port('checkOnce');
        break;
      default:
    }
    return outcome;
  }

  async function restorePendingMobileQrLogin() {
    if (typeof env.mobile()?.startNativeLoginMonitor !== 'function') return false;
    const record = readPendingQr(env.storage);
    if (!record) return false;
    if (!pendingQrUsable(record, env.now())) {
      removePending();
      return false;
    }
    const provider = normalizeProvider(record.provider);
    try {
      pendingKey = String(record.key);
      port('openRestored', { provider, key: pendingKey, image: safeQrImage(record.image, env.origin) });
      port('showStatus', '正在恢复扫码登录状态…', false);
      if (await port('refreshLoginStatus', provider) === true) {
        removePending();
        forgetKey();
        await port('finishRestored', provider);
        return true;
      }
      await watchQrLogin(provider, pendingKey, record.image);
      return true;
    } catch (error) {
      warn('[iOS native] pending QR restore', error);
      removePending();
      return false;
    }
  }

  return {
    watchQrLogin,
    stopQrLoginWatch,
    reconcileMobileQrLogin,
    restorePendingMobileQrLogin,
    forgetKey,
    get pendingKey() { return pendingKey; },
  };
}

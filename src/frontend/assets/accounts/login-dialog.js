// The login dialog: service tabs, QR login with polling (or the native monitor on the phone),
// the QQ Music web login, cookie import for QQ Music and Kugou, and logout. Every status
// or error text from a service goes into the status line as text.
import { apiJson, withCacheBuster } from '../core/api-client.js';
import { showToast } from '../core/toast.js';
import { openGsapModal, closeGsapModal } from '../ui/modal.js';
import { safeImageAddress } from '../player/safe-address.js';
import { h, fill, byId } from '../ui/rows.js';
import { SERVICE_INFO, normalizeService, loginCardVipLabel, avatarAddress, generatedAvatar } from './account-state.js';
import { session, isLoggedIn, setStatus, refreshStatus, requestLogout, sessionChanged } from './session.js';
import { registerQrLoginDialog, qrLoginMonitor } from '../native/index.js';
import { qrCheckOutcome, qqSessionOutcome } from './login-rules.js';

export const LOGIN_GUIDE_KEY = 'quillbeat-login-guide-seen-v1';
export const POLL_MS = 2000;

const dialog = {
  service: 'netease', key: '', image: '', pollTimer: 0, webBusy: false, cookieBusy: false, cookieOpen: false,
  open: false, qrToken: 0,
};
export const loginDialogState = dialog;

const storage = () => { try { return window.localStorage; } catch { return null; } };
const label = (s) => SERVICE_INFO[s].label;

const mobile = () => window.quillbeatMobile;

function setStatusLine(text, kind = '') {
  const el = byId('qr-status');
  if (!el) return;
  el.textContent = text ? String(text) : '';
  el.className = `modal-status${kind ? ` ${kind}` : ''}`;
}

function qqWebLoginAvailable() {
  return typeof mobile()?.openQQMusicLogin === 'function' || typeof window.quillbeatDesktop?.openQQMusicLogin === 'function';
}

function clearPolling() {
  clearInterval(dialog.pollTimer);
  dialog.pollTimer = 0;
}

// Every stop of the watch also drops the pending record (and the native monitor).
export function stopPolling() {
  clearPolling();
  qrLoginMonitor.stopQrLoginWatch();
}

function showQrImage(src) {
  dialog.image = safeImageAddress(src);
  const box = byId('qr-box');
  if (!box) return;
  fill(box, dialog.image ? h('img', { class: 'qr-image', src: dialog.image, alt: '登录二维码' }) : []);
}

export function renderLoginDialog() {
  const s = dialog.service;
  const logged = isLoggedIn(s);
  const status = session.statuses[s];
  for (const name of ['netease', 'qq', 'kugou']) byId(`login-provider-${name}`)?.classList.toggle('active', name === s);
  const title = document.querySelector('#login-modal .modal-title');
  if (title) title.textContent = logged ? `${label(s)}已登录` : `扫码登录${label(s)}`;
  let desc = byId('login-desc');
  if (!desc) {
    desc = h('div', { id: 'login-desc', class: 'login-desc' });
    byId('login-account-card')?.before(desc);
  }
  const bold = (text) => h('b', { text });
  const webLogin = s === 'qq' && qqWebLoginAvailable();
  if (logged) fill(desc, ['当前已保存 ', bold(label(s)), ' 登录会话，可继续同步歌单和会员信息；需要换号时请先退出登录。']);
  else if (s === 'kugou') fill(desc, ['使用 ', bold('酷狗音乐 App'), ' 扫码登录，成功后会同步账号信息和酷狗歌单。']);
  else if (webLogin) fill(desc, ['打开 ', bold('QQ 音乐官方扫码窗口'), ' 登录，成功后会自动同步账号会话和歌单。']);
  else if (s === 'qq') fill(desc, ['使用 ', bold('QQ 音乐 App'), ' 扫码登录，成功后会自动同步账号会话和歌单。']);
  else fill(desc, ['使用 ', bold('网易云音乐 App'), ' 扫码，可同步歌单、红心与播客。']);

  const card = byId('login-account-card');
  if (card) {
    card.className = logged ? `show ${s}` : '';
    if (logged) {
      const vip = loginCardVipLabel(s, status);
      const avatar = h('img', { class: 'login-avatar', src: avatarAddress(s, status.avatar), alt: '' });
      avatar.addEventListener('error', () => { avatar.src = generatedAvatar(s); }, { once: true });
      fill(card, [avatar, h('div', { class: 'login-account-meta' }, [
        h('div', { class: 'login-account-name', text: status.nickname || label(s) }),
        h('div', { class: 'login-account-sub', text: `UID: ${status.userId || '-'}${vip ? ` · ${vip}` : ''}` }),
      ])]);
    } else fill(card, []);
  }
  const box = byId('qr-box');
  // A logged-in service shows its account card; a QR code left from before would invite a second scan.
  if (box) box.hidden = logged;
  box?.classList.toggle('web-login-preview', webLogin && !logged);
  box?.classList.toggle('qq-preview', webLogin && !logged);
  const webCard = byId('qq-web-login-card');
  if (webCard) {
    webCard.classList.toggle('show', webLogin && !logged);
    fill(webCard, webLogin && !logged ? [h('span', { class: 'qq-web-badge', text: 'QQ' }), h('button', {
      type: 'button', class: 'glass-btn', dataset: { action: 'openProviderWebLogin' }, disabled: dialog.webBusy,
      text: dialog.webBusy ? '等待扫码确认' : '打开官方扫码窗口',
    })] : []);
  }
  const statusEl = byId('qr-status');
  if (statusEl) statusEl.hidden = logged;
  const panel = byId('qq-cookie-panel');
  const cookieAllowed = (s === 'qq' || s === 'kugou') && !logged;
  if (panel) {
    panel.classList.toggle('show', cookieAllowed && dialog.cookieOpen);
    const input = byId('qq-cookie-input');
    input?.setAttribute('placeholder', s === 'kugou' ? 'KuGoo=...; kg_mid=...; userid=...; token=...' : 'uin=...; qqmusic_key=...; qm_keyst=...');
    let note = byId('cookie-note');
    if (!note) { note = h('div', { id: 'cookie-note', class: 'cookie-note' }); panel.append(note); }
    note.textContent = s === 'kugou'
      ? '在浏览器登录 www.kugou.com 后，从开发者工具复制 Cookie 粘贴到这里。'
      : '在浏览器登录 y.qq.com 后，从开发者工具复制 Cookie 粘贴到这里。';
  }
  const toggle = document.querySelector('#login-modal [data-action="toggleQQCookiePanel"]');
  if (toggle) {
    toggle.hidden = !cookieAllowed;
    toggle.textContent = dialog.cookieOpen ? '收起导入' : '手动导入';
  }
  const main = byId('refresh-qr-btn');
  if (main) {
    main.disabled = dialog.webBusy;
    if (logged) main.textContent = `退出${label(s)}`;
    else if (webLogin) main.textContent = dialog.webBusy ? '等待扫码…' : '扫码登录';
    else main.textContent = dialog.webBusy ? '等待登录…' : '刷新二维码';
  }
}

export function showLoginDialog(options = {}) {
  dialog.service = normalizeService(options.provider || dialog.service);
  dialog.open = true;
  openGsapModal(byId('login-modal'));
  renderLoginDialog();
  refreshQrLogin();
}

export function closeLoginDialog() {
  dialog.open = false;
  dialog.qrToken += 1;
  stopPolling();
  dialog.key = '';
  closeGsapModal(byId('login-modal'));
}

export function setLoginProvider(service) {
  dialog.service = normalizeService(service);
  dialog.cookieOpen = false;
  renderLoginDialog();
  if (dialog.open) refreshQrLogin();
}

function closeLater(toast) {
  setTimeout(() => {
    closeLoginDialog();
    if (toast) showToast(toast);
  }, 420);
}

export async function refreshQrLogin() {
  stopPolling();
  dialog.key = '';
  qrLoginMonitor.forgetKey();
  const token = ++dialog.qrToken;
  const s = dialog.service;
  const current = () => token === dialog.qrToken && dialog.open;
  if (s === 'qq' || s === 'kugou') {
    await refreshStatus[s]();
    if (!current()) return;
    renderLoginDialog();
    if (isLoggedIn(s)) return;
    if (s === 'qq' && qqWebLoginAvailable()) {
      showQrImage('');
      setStatusLine('点击二维码区域或下方按钮打开 QQ 音乐官方扫码窗口', 'preview');
      return;
    }
    setStatusLine(s === 'qq' ? '正在生成 QQ 音乐登录二维码...' : '正在生成酷狗登录二维码...', 'preview');
    const fallback = s === 'qq' ? 'QQ 二维码生成失败' : '酷狗二维码生成失败';
    try {
      const reply = await apiJson(withCacheBuster(`/api/${s}/login/qr/key`));
      if (!current()) return;
      if (!reply?.key || !reply?.img) throw new Error(reply?.message || reply?.error || fallback);
      dialog.key = String(reply.key);
      showQrImage(reply.img);
      setStatusLine(s === 'qq' ? '请使用 QQ 音乐 App 扫码登录' : '请使用酷狗音乐 App 扫码登录');
      watchQrLogin();
    } catch (error) {
      if (current()) setStatusLine(`${fallback}: ${error?.message || error}`, 'fail');
    }
    return;
  }
  setStatusLine('正在生成二维码…');
  try {
    await refreshStatus.netease();
    if (!current()) return;
    renderLoginDialog();
    if (isLoggedIn('netease')) return;
    const keyReply = await apiJson(withCacheBuster('/api/login/qr/key'));
    if (!keyReply?.key) throw new Error('获取 key 失败');
    const imgReply = await apiJson(withCacheBuster(`/api/login/qr/create?key=${encodeURIComponent(keyReply.key)}`));
    if (!current()) return;
    if (!imgReply?.img) throw new Error('生成二维码失败');
    dialog.key = String(keyReply.key);
    showQrImage(imgReply.img);
    setStatusLine('请使用网易云音乐 App 扫码');
    watchQrLogin();
  } catch (error) {
    if (current()) setStatusLine(`出错: ${error?.message || error}`, 'fail');
  }
}

function startPagePolling() {
  clearPolling();
  pollOnce();
  dialog.pollTimer = setInterval(pollOnce, POLL_MS);
}

export function watchQrLogin() {
  clearPolling();
  if (!dialog.key) return undefined;
  return qrLoginMonitor.watchQrLogin(dialog.service, dialog.key, dialog.image);
}

function afterLogin(service) {
  session.active = service;
  dialog.cookieOpen = false;
  sessionChanged('login', { service });
}

let polling = false;
async function pollOnce() {
  const key = dialog.key;
  const s = dialog.service;
  if (!key || polling) return;
  polling = true;
  try {
    const address = s === 'netease'
      ? `/api/login/qr/check?key=${encodeURIComponent(key)}`
      : withCacheBuster(`/api/${s}/login/qr/check?key=${encodeURIComponent(key)}`);
    let reply;
    try {
      reply = await apiJson(address);
    } catch (error) {
      if (s === 'qq') { setStatusLine(error?.message || 'QQ 登录失败', 'fail'); stopPolling(); dialog.key = ''; } else console.warn('QR check failed:', error?.message || error);
      return;
    }
    if (key !== dialog.key || s !== dialog.service) return;
    handleCheck(s, reply || {});
  } finally {
    polling = false;
  }
}

function handleCheck(s, reply) {
  const out = qrCheckOutcome(s, reply);
  if (!out) return;
  if (out.stop) {
    stopPolling();
    dialog.key = '';
  }
  if (out.login) {
    setStatus(s, out.login, { activate: true });
    afterLogin(s);
  }
  if (out.text) setStatusLine(out.text, out.kind);
  if (!out.login) return;
  if (s !== 'netease') {
    closeLater(out.toast);
    return;
  }
  setTimeout(async () => {
    const kept = session.statuses.netease;
    const fresh = await refreshStatus.netease();
    // A status read that comes back logged out (the profile still loading) keeps the marked state.
    if (!fresh.loggedIn) setStatus('netease', kept);
    closeLoginDialog();
    showToast(`欢迎 ${session.statuses.netease.nickname || '网易云用户'}`);
  }, out.settleMs);
}

// The native monitor's side of the dialog (the monitor itself lives with the native bridge).
function completeLogin(service) {
  const s = normalizeService(service);
  dialog.key = '';
  session.active = s;
  return refreshStatus[s]().then(() => {
    afterLogin(s);
    const toast = { qq: 'QQ 音乐已登录', kugou: '酷狗音乐已登录' }[s] || `欢迎 ${session.statuses.netease.nickname || '网易云用户'}`;
    closeLater(toast);
  });
}

registerQrLoginDialog({
  startPolling: startPagePolling,
  stopPolling: clearPolling,
  checkOnce: () => pollOnce(),
  isShown: () => dialog.open,
  showStatus: (text, failure) => setStatusLine(text, failure ? 'fail' : 'preview'),
  completeLogin,
  openRestored: ({ provider, key, image }) => {
    dialog.service = normalizeService(provider);
    dialog.key = String(key);
    dialog.open = true;
    openGsapModal(byId('login-modal'));
    renderLoginDialog();
    showQrImage(image);
  },
  refreshLoginStatus: async (provider) => (await refreshStatus[normalizeService(provider)]()).loggedIn === true,
  finishRestored: (provider) => {
    const s = normalizeService(provider);
    dialog.key = '';
    afterLogin(s);
    closeLoginDialog();
    showToast(`${label(s)}已恢复登录`);
  },
});

async function openerResult() {
  if (typeof mobile()?.openQQMusicLogin === 'function') return mobile().openQQMusicLogin();
  return window.quillbeatDesktop.openQQMusicLogin();
}

function qqSessionDone(reply, partial) {
  const out = qqSessionOutcome(reply, partial);
  setStatusLine(out.text, 'scan');
  return out.toastPrefix;
}

export async function startQqWebLogin() {
  if (dialog.webBusy) return;
  if (!qqWebLoginAvailable()) {
    dialog.cookieOpen = true;
    renderLoginDialog();
    setStatusLine('当前环境不支持自动网页登录，可先使用手动导入。', 'fail');
    return;
  }
  dialog.webBusy = true;
  renderLoginDialog();
  setStatusLine('已打开 QQ 音乐窗口，请扫码并确认登录…', 'preview');
  try {
    const result = await openerResult();
    if (!result?.ok || !result?.cookie) throw new Error(result?.message || result?.error || 'QQ 登录未完成');
    setStatusLine('正在同步 QQ 音乐会话…', 'preview');
    const reply = await postCookie('qq', result.cookie);
    if (!reply?.loggedIn) throw new Error(reply?.message || reply?.error || 'QQ 会话不可用');
    const status = setStatus('qq', reply, { activate: true });
    afterLogin('qq');
    const prefix = qqSessionDone(reply, !!result.partial);
    closeLater(prefix + (status.nickname || status.userId));
  } catch (error) {
    setStatusLine(error?.message || 'QQ 登录失败', 'fail');
  } finally {
    dialog.webBusy = false;
    renderLoginDialog();
  }
}

export function openProviderWebLogin() {
  if (dialog.service === 'qq') return startQqWebLogin();
  if (dialog.service === 'kugou') {
    dialog.cookieOpen = true;
    renderLoginDialog();
    setStatusLine('当前环境不支持自动网页登录，可先使用手动导入酷狗 cookie。', 'fail');
    return undefined;
  }
  setStatusLine('当前环境不支持官方网页登录，正在尝试旧二维码…', 'fail');
  return refreshQrLogin();
}

function postCookie(service, cookie) {
  return apiJson(`/api/${service}/login/cookie`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ cookie }),
  });
}

export async function submitCookieLogin() {
  const s = dialog.service === 'kugou' ? 'kugou' : 'qq';
  if (dialog.cookieBusy) return;
  const input = byId('qq-cookie-input');
  const text = String(input?.value || '').trim();
  const kg = s === 'kugou';
  if (!text) {
    setStatusLine(kg ? '先粘贴酷狗音乐 cookie' : '先粘贴 QQ 音乐 cookie', 'fail');
    return;
  }
  dialog.cookieBusy = true;
  const button = document.querySelector('#qq-cookie-panel [data-action="submitQQCookieLogin"]');
  button?.classList.add('busy');
  setStatusLine(kg ? '正在保存酷狗会话…' : '正在保存 QQ 会话…', 'preview');
  try {
    const reply = await postCookie(s, text);
    if (!reply?.loggedIn) throw new Error(reply?.message || reply?.error || (kg ? '酷狗会话不可用' : 'QQ 会话不可用'));
    const status = setStatus(s, reply, { activate: true });
    if (input) input.value = '';
    afterLogin(s);
    const name = status.nickname || status.userId;
    if (kg) {
      setStatusLine('酷狗音乐会话已保存', 'scan');
      closeLater(`酷狗音乐已同步: ${name}`);
    } else closeLater(qqSessionDone(reply, false) + name);
  } catch (error) {
    setStatusLine(error?.message || (kg ? '酷狗会话保存失败' : 'QQ 会话保存失败'), 'fail');
  } finally {
    dialog.cookieBusy = false;
    button?.classList.remove('busy');
  }
}

export function toggleCookiePanel() {
  dialog.cookieOpen = !dialog.cookieOpen;
  renderLoginDialog();
}

export async function logoutFromDialog() {
  const s = dialog.service;
  stopPolling();
  setStatusLine(`正在退出${label(s)}...`, 'preview');
  const statusEl = byId('qr-status');
  if (statusEl) statusEl.hidden = false;
  try {
    await requestLogout(s);
    setStatus(s, { loggedIn: false });
    session.showAll = false;
    sessionChanged('logout', { service: s, reason: 'login-modal-logout' });
    showToast(`已退出${label(s)}`);
    renderLoginDialog();
    refreshQrLogin();
  } catch (error) {
    setStatusLine(error?.message || '退出登录失败', 'fail');
  }
}

export function mainButton() {
  if (isLoggedIn(dialog.service)) return logoutFromDialog();
  if (dialog.service === 'qq' && qqWebLoginAvailable()) return startQqWebLogin();
  return refreshQrLogin();
}

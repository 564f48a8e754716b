// The account capsule (top right) and the account dialog.
import { showToast } from '../core/toast.js';
import { openGsapModal, closeGsapModal } from '../ui/modal.js';
import { h, fill, byId } from '../ui/rows.js';
import {
  SERVICES, SERVICE_INFO, capsuleVipTag, accountDialogLine, avatarAddress, generatedAvatar, dualViewStep,
  normalizeService, defaultStatus,
} from './account-state.js';
import { session, isLoggedIn, anyLoggedIn, activeAccountService, sessionChanged, setStatus, requestLogout } from './session.js';
import { showLoginDialog } from './login-dialog.js';

function avatarImg(service, avatar, className) {
  const img = h('img', { class: className, src: avatarAddress(service, avatar), alt: '' });
  img.addEventListener('error', () => { img.src = generatedAvatar(service); }, { once: true });
  return img;
}

const displayName = (service) => {
  const st = session.statuses[service];
  if (service === 'qq' && st.preview) return '待接入';
  return st.nickname || SERVICE_INFO[service].label;
};

function vipTag(service) {
  const tag = capsuleVipTag(service, session.statuses[service]);
  if (!tag) return null;
  return h('span', { class: `top-account-vip${service === 'netease' ? '' : ` ${service}`}`, text: tag });
}

export function renderAccountCapsule() {
  const btn = byId('user-btn');
  if (!btn) return;
  const active = activeAccountService();
  btn.classList.remove('multi-account', 'logged-in', 'logged-out');
  const avatar = byId('user-avatar');
  const name = byId('user-name');
  const tag = byId('user-vip-tag');
  btn.querySelectorAll('.top-account-pill').forEach((el) => el.remove());
  if (session.showAll && anyLoggedIn()) {
    btn.classList.add('multi-account');
    btn.title = '账号信息 · 双平台登录状态';
    for (const el of [avatar, name, tag]) if (el) el.hidden = true;
    for (const service of SERVICES.filter(isLoggedIn)) {
      btn.append(h('span', { class: `top-account-pill ${service}` }, [
        avatarImg(service, session.statuses[service].avatar, 'user-avatar-img'),
        h('span', { class: 'top-account-name', text: displayName(service) }), vipTag(service),
      ]));
    }
    return;
  }
  for (const el of [avatar, name, tag]) if (el) el.hidden = false;
  if (anyLoggedIn()) {
    btn.classList.add('logged-in');
    btn.title = `${displayName(active)} · 账号信息`;
    fill(avatar, avatarImg(active, session.statuses[active].avatar, 'user-avatar-img'));
    if (name) name.textContent = displayName(active);
    const t = vipTag(active);
    if (tag) {
      tag.textContent = t ? t.textContent : '';
      tag.className = `user-vip-tag${t ? ` ${t.className}` : ''}`;
    }
  } else {
    btn.classList.add('logged-out');
    btn.title = '登录账号';
    fill(avatar, []);
    if (name) name.textContent = '登录';
    if (tag) { tag.textContent = ''; tag.className = 'user-vip-tag'; }
  }
}

let accountOpen = false;

export function renderAccountDialog() {
  const body = byId('user-modal-body');
  if (!body) return;
  const active = activeAccountService();
  const st = session.statuses[active];
  const line = accountDialogLine(active, st);
  const lineEl = h('div', { class: 'user-modal-line', text: line.text });
  lineEl.style.color = line.color;
  const buttons = [];
  if (!isLoggedIn('netease')) buttons.push(h('button', { type: 'button', class: 'glass-btn', dataset: { action: 'openProviderLogin', value: 'netease' }, text: '补登网易云' }));
  buttons.push(h('button', { type: 'button', class: 'glass-btn', dataset: { action: 'openProviderLogin', value: 'qq' }, text: isLoggedIn('qq') ? '查看 QQ 音乐' : '补登 QQ 音乐' }));
  buttons.push(h('button', { type: 'button', class: 'glass-btn', dataset: { action: 'openProviderLogin', value: 'kugou' }, text: isLoggedIn('kugou') ? '查看酷狗音乐' : '补登酷狗音乐' }));
  fill(body, [
    h('div', { class: `user-chip ${active}` }, [h('span', { class: 'user-chip-dot' }), h('span', { text: SERVICE_INFO[active].label })]),
    avatarImg(active, st.avatar, 'user-modal-avatar'),
    h('div', { class: 'user-modal-name', text: st.nickname || SERVICE_INFO[active].label }),
    lineEl,
    h('div', { class: 'user-modal-links' }, buttons),
    h('div', { class: 'user-modal-hint', text: session.showAll ? '已显示全部登录平台。' : '可切换账号平台，或显示全部已登录平台。' }),
  ]);
  for (const service of SERVICES) byId(`user-provider-${service}`)?.classList.toggle('active', service === active && !session.showAll);
  byId('user-provider-both')?.classList.toggle('active', session.showAll);
  const logout = document.querySelector('#user-modal [data-action="logoutActiveAccount"]');
  if (logout) logout.textContent = active === 'qq' ? '退出 QQ 音乐' : active === 'kugou' ? '退出酷狗音乐' : '退出网易云';
}

export function openAccountDialog() {
  accountOpen = true;
  renderAccountDialog();
  openGsapModal(byId('user-modal'));
}

export function closeAccountDialog() {
  accountOpen = false;
  closeGsapModal(byId('user-modal'));
}

export const accountDialogOpen = () => accountOpen;

export function onUserBtnClick() {
  if (anyLoggedIn()) openAccountDialog();
  else showLoginDialog({ provider: 'netease' });
}

export function openProviderLogin(service) {
  closeAccountDialog();
  showLoginDialog({ provider: normalizeService(service) });
}

export function setActiveAccountProvider(service) {
  const s = normalizeService(service);
  if (!isLoggedIn(s)) return openProviderLogin(s);
  session.active = s;
  session.showAll = false;
  renderAccountCapsule();
  renderAccountDialog();
  return undefined;
}

export function enableDualAccountView() {
  const step = dualViewStep(session.statuses);
  if (step.login) return openProviderLogin(step.login);
  session.showAll = true;
  renderAccountCapsule();
  if (accountOpen) renderAccountDialog();
  showToast('已启用双平台账号展示');
  return undefined;
}

export async function logoutActiveAccount() {
  const s = activeAccountService();
  if (s === 'netease') {
    try { await requestLogout('netease'); } catch (error) { console.warn('Netease logout failed:', error?.message || error); }
    setStatus('netease', { loggedIn: false });
    session.showAll = false;
    sessionChanged('logout', { service: 'netease', reason: 'logout' });
    closeAccountDialog();
    renderAccountCapsule();
    showToast('已退出登录');
    return;
  }
  try { await requestLogout(s); } catch { /* ignored: the page forgets the session anyway */ }
  setStatus(s, defaultStatus(s));
  session.showAll = false;
  sessionChanged('logout', { service: s, reason: 'logout' });
  activeAccountService();
  renderAccountCapsule();
  if (anyLoggedIn()) renderAccountDialog();
  else closeAccountDialog();
  showToast(s === 'qq' ? '已退出 QQ 音乐' : '已退出酷狗音乐');
}

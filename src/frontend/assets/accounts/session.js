// The page's login state of the three services: status refreshes, setters, the active
// service and the show-all flag. Areas subscribe to changes instead of calling each other.
import { apiJson, withCacheBuster } from '../core/api-client.js';
import { showToast } from '../core/toast.js';
import {
  SERVICES, defaultStatus, normalizeStatus, membershipLevel as levelOf, activeAccountService as pickActive,
} from './account-state.js';

const STATUS_ROUTES = { netease: '/api/login/status', qq: '/api/qq/login/status', kugou: '/api/kugou/login/status' };
export const LOGOUT_ROUTES = { netease: '/api/logout', qq: '/api/qq/logout', kugou: '/api/kugou/logout' };

export const session = {
  statuses: Object.fromEntries(SERVICES.map((s) => [s, defaultStatus(s)])),
  known: { netease: false, qq: false, kugou: false },
  active: 'netease',
  showAll: false,
};

const listeners = new Set();
export function onSessionChange(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}
export function sessionChanged(reason, detail = {}) {
  for (const fn of listeners) {
    try { fn(reason, detail); } catch (error) { console.warn('[Accounts] listener failed', error); }
  }
}

export const isLoggedIn = (service) => session.statuses[service]?.loggedIn === true;
export const anyLoggedIn = () => SERVICES.some(isLoggedIn);
export const membershipLevel = (service) => levelOf(service, session.statuses[service]);
export function activeAccountService() {
  session.active = pickActive(session.active, session.statuses);
  return session.active;
}

export function setStatus(service, status, { activate = false } = {}) {
  const was = isLoggedIn(service);
  session.statuses[service] = normalizeStatus[service](status);
  session.known[service] = true;
  if (activate && isLoggedIn(service)) session.active = service;
  activeAccountService();
  sessionChanged('status', { service, was, now: isLoggedIn(service) });
  return session.statuses[service];
}

export async function refreshNeteaseStatus() {
  try {
    const reply = await apiJson(withCacheBuster(STATUS_ROUTES.netease));
    const was = isLoggedIn('netease');
    const status = setStatus('netease', reply, { activate: reply?.loggedIn === true && !isLoggedIn(session.active) });
    sessionChanged(status.loggedIn ? 'netease-in' : 'netease-out', { was });
    return status;
  } catch (error) {
    console.warn('Netease login status failed:', error?.message || error);
    session.known.netease = false;
    return session.statuses.netease;
  }
}

// QQ Music and Kugou: a status that cannot be read counts as logged out, and a login that was
// there and is gone is announced.
async function refreshWatchedStatus(service, { label, lostText, announceIn }) {
  const was = isLoggedIn(service);
  let status;
  try {
    status = setStatus(service, await apiJson(withCacheBuster(STATUS_ROUTES[service])));
  } catch (error) {
    console.warn(`${label} login status failed:`, error?.message || error);
    status = setStatus(service, {});
  }
  if (was && !status.loggedIn) {
    showToast(lostText(status));
    sessionChanged(`${service}-out`, { was });
  } else if (status.loggedIn && announceIn(was)) {
    sessionChanged(`${service}-in`, service === 'qq' ? { was, stale: status.stale } : { was });
  }
  return status;
}

export const refreshQqStatus = () => refreshWatchedStatus('qq', {
  label: 'QQ',
  lostText: (status) => (status.stale ? 'QQ 音乐登录已失效' : 'QQ 音乐已掉登录'),
  // Every refresh that finds QQ logged in says so: the library fetches lists that did not come yet.
  announceIn: () => true,
});

export const refreshKugouStatus = () => refreshWatchedStatus('kugou', {
  label: 'Kugou',
  lostText: () => 'Kugou logged out',
  announceIn: (was) => !was,
});

export const refreshStatus = { netease: refreshNeteaseStatus, qq: refreshQqStatus, kugou: refreshKugouStatus };

// The start-up's refresh of all three statuses, run once: the accounts area draws the capsule
// and the library fetches the playlists when it settles.
let startupRefresh = null;
export function statusesKnown() {
  startupRefresh ||= Promise.all(SERVICES.map((service) => refreshStatus[service]()));
  return startupRefresh;
}

export async function requestLogout(service) {
  const reply = await apiJson(LOGOUT_ROUTES[service], { method: 'POST' });
  if (reply && reply.error) throw new Error(String(reply.message || reply.error));
  return reply;
}

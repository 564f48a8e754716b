// Login state of the three services as the page keeps it: defaults, normalisation of the
// status replies, membership level and its labels. Pure functions.
import { present } from '../player/track.js';

export const SERVICES = ['netease', 'qq', 'kugou'];

export const SERVICE_INFO = {
  netease: { short: 'NE', label: '网易云音乐', app: '网易云音乐 App' },
  qq: { short: 'QQ', label: 'QQ 音乐', app: 'QQ 音乐 App' },
  kugou: { short: 'KG', label: '酷狗音乐', app: '酷狗音乐 App' },
};

export const normalizeService = (s) => (SERVICES.includes(s) ? s : 'netease');

export function defaultStatus(service) {
  if (service === 'qq') {
    return {
      provider: 'qq', loggedIn: false, preview: false, nickname: 'QQ 音乐', userId: '', avatar: '', vipType: 0,
      vipLevel: 'none', isVip: false, isSvip: false, vipLabel: '', playbackKeyReady: false, stale: false,
    };
  }
  if (service === 'kugou') {
    return {
      provider: 'kugou', loggedIn: false, preview: true, nickname: '酷狗音乐', userId: '', avatar: '', vipType: 0,
      vipLevel: 'none', isVip: false, isSvip: false, vipLabel: '无 VIP', playbackKeyReady: false,
    };
  }
  return { loggedIn: false, vipType: 0, vipLevel: 'none', isVip: false, isSvip: false, vipLabel: '无VIP' };
}

const first = (reply, names) => {
  for (const name of names) if (present(reply?.[name])) return reply[name];
  return undefined;
};
const truthy = (v) => v === true || v === 1 || v === '1' || v === 'true';
const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

export function normalizeNeteaseStatus(reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  return { ...r, loggedIn: r.loggedIn === true };
}

export function normalizeQqStatus(reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  const out = { ...defaultStatus('qq'), ...r, provider: 'qq', loggedIn: r.loggedIn === true };
  out.userId = String(first(r, ['userId', 'uin']) ?? '');
  out.vipType = num(first(r, ['vipType', 'vip_type']));
  const level = first(r, ['vipLevel', 'vip_level']);
  out.vipLevel = present(level) ? String(level) : 'none';
  out.isVip = truthy(first(r, ['isVip', 'is_vip']));
  out.isSvip = truthy(first(r, ['isSvip', 'is_svip']));
  out.stale = r.stale === true || (!!r.profileUnavailable && (!present(r.nickname) || !present(r.avatar)));
  out.playbackKeyReady = out.loggedIn ? r.playbackKeyReady === true : false;
  if (!present(out.nickname)) out.nickname = 'QQ 音乐';
  return out;
}

export function normalizeKugouStatus(reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  if (r.loggedIn !== true) return defaultStatus('kugou');
  const vipType = num(first(r, ['vipType', 'vip_type', 'viptype']));
  const isSvip = truthy(first(r, ['isSvip', 'is_svip']));
  const isVip = isSvip || truthy(first(r, ['isVip', 'is_vip'])) || vipType > 0;
  const level = first(r, ['vipLevel', 'vip_level']);
  return {
    ...defaultStatus('kugou'), ...r, provider: 'kugou', loggedIn: true, preview: false,
    nickname: present(r.nickname) ? String(r.nickname) : '酷狗音乐',
    userId: String(r.userId ?? ''), avatar: String(r.avatar ?? ''),
    vipType, isVip, isSvip,
    vipLevel: present(level) ? String(level) : isSvip ? 'svip' : isVip ? 'vip' : 'none',
    vipLabel: isVip ? (present(r.vipLabel) ? String(r.vipLabel) : 'Kugou VIP') : '无 VIP',
    playbackKeyReady: r.playbackKeyReady !== false,
  };
}

export const normalizeStatus = {
  netease: normalizeNeteaseStatus, qq: normalizeQqStatus, kugou: normalizeKugouStatus,
};

export function membershipLevel(service, status) {
  const s = status || {};
  const level = String(first(s, ['vipLevel', 'vip_level']) ?? '').toLowerCase();
  if (['svip', 'vip', 'none'].includes(level)) return level;
  const raw = first(s, ['vipType', 'vip_type', 'vip', 'isVip', 'is_vip']);
  const type = raw === true ? 1 : num(raw);
  if (service === 'kugou') return type > 0 ? 'vip' : 'none';
  if (truthy(s.isSvip) || truthy(s.is_svip) || type >= 10) return 'svip';
  if (truthy(s.isVip) || truthy(s.is_vip) || type > 0) return 'vip';
  return 'none';
}

// Capsule tag: '' at level none.
export function capsuleVipTag(service, status) {
  const level = membershipLevel(service, status);
  if (level === 'none') return '';
  if (service === 'kugou') return 'KG VIP';
  return level === 'svip' ? 'SVIP' : 'VIP';
}

export function loginCardVipLabel(service, status) {
  const level = membershipLevel(service, status);
  if (service === 'kugou') return level === 'none' ? '酷狗普通会话' : (present(status?.vipLabel) ? String(status.vipLabel) : 'Kugou VIP');
  if (service === 'qq') return level === 'svip' ? 'SVIP' : level === 'vip' ? 'VIP' : '';
  return level === 'svip' ? '网易云 SVIP' : level === 'vip' ? '网易云 VIP' : '网易云普通用户';
}

const LINE_COLOURS = {
  netease: ['rgba(244,210,138,0.86)', 'rgba(255,255,255,0.5)'],
  qq: ['rgba(0,245,212,0.82)', 'rgba(0,245,212,0.58)'],
  kugou: ['rgba(68,199,255,0.86)', 'rgba(68,199,255,0.58)'],
};

// The account dialog's line: "UID: id" then the label (none for QQ without membership).
export function accountDialogLine(service, status) {
  const level = membershipLevel(service, status);
  const member = level !== 'none';
  let label;
  if (service === 'kugou') label = member ? '酷狗 VIP 会员' : '酷狗音乐会话';
  else if (service === 'qq') label = level === 'svip' ? 'SVIP' : level === 'vip' ? 'VIP' : '';
  else label = level === 'svip' ? '网易云 SVIP' : level === 'vip' ? '网易云 VIP' : '普通用户';
  const uid = `UID: ${present(status?.userId) ? status.userId : '-'}`;
  const colours = LINE_COLOURS[service] || LINE_COLOURS.netease;
  return { text: label ? `${uid}  ·  ${label}` : uid, color: member ? colours[0] : colours[1] };
}

export function activeAccountService(current, statuses) {
  if (statuses[current]?.loggedIn) return current;
  return SERVICES.find((s) => statuses[s]?.loggedIn) || 'netease';
}

export const AVATAR_COLOURS = {
  netease: ['#d95b67', '#180b0f'], qq: ['#bfd66b', '#11150b'], kugou: ['#44c7ff', '#071520'],
};

// A generated round avatar with the service's short name (used also when an image fails).
export function generatedAvatar(service) {
  const [fg, bg] = AVATAR_COLOURS[service] || AVATAR_COLOURS.netease;
  const short = (SERVICE_INFO[service] || SERVICE_INFO.netease).short;
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96">`
    + `<circle cx="48" cy="48" r="48" fill="${bg}"/><text x="48" y="57" text-anchor="middle" `
    + `font-family="Arial" font-weight="bold" font-size="26" fill="${fg}">${short}</text></svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

export function avatarAddress(service, avatar, now = Date.now()) {
  const a = present(avatar) ? String(avatar).trim() : '';
  if (/^https?:\/\//i.test(a)) return `/api/cover?url=${encodeURIComponent(a)}&t=${now}`;
  return generatedAvatar(service);
}

// "全都要": which step the request takes next.
export function dualViewStep(statuses) {
  if (!statuses.netease?.loggedIn) return { login: 'netease' };
  if (!statuses.qq?.loggedIn && !statuses.kugou?.loggedIn) return { login: 'qq' };
  return { showAll: true };
}

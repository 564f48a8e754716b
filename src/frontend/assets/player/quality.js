// Quality ladder, the quality to ask for, song-URL addresses and the texts around them.
import { present, firstPresent, trackProvider, providerLabel } from './track.js';

export const QUALITIES = [
  { name: 'jymaster', rank: 5, label: '超清母带', short: '母带', aliases: ['master', 'svip'],
    option: ['超清母带', 'SVIP / 最高规格'] },
  { name: 'hires', rank: 4, label: '高清臻音', short: '臻音', aliases: ['hi-res', 'highres', 'highest'],
    option: ['高清臻音', '默认 / 细节优先'] },
  { name: 'lossless', rank: 3, label: '无损', short: 'SQ', aliases: ['flac', 'sq'], option: ['无损 SQ', 'FLAC 优先'] },
  { name: 'exhigh', rank: 2, label: '极高', short: 'HQ', aliases: ['high', '320k', 'hq'], option: ['极高 HQ', '320kbps'] },
  { name: 'standard', rank: 1, label: '标准', short: 'STD', aliases: ['normal', 'std'], option: ['标准', '128kbps'] },
];

const BY_NAME = new Map();
for (const q of QUALITIES) for (const n of [q.name, ...q.aliases]) BY_NAME.set(n, q);

export const QUALITY_STORAGE_KEY = 'quillbeat-playback-quality-v1';

export function normalizeQuality(value) {
  const q = BY_NAME.get(String(value ?? '').toLowerCase());
  return q ? q.name : 'hires';
}

const info = (value) => BY_NAME.get(normalizeQuality(value));
export const qualityRank = (value) => info(value).rank;
export const qualityLabel = (value) => info(value).label;
export const qualityShortLabel = (value) => info(value).short;

// state: { preference, neteaseLevel, qqCap }
export function effectiveQuality(service, override, state = {}) {
  const quality = override ? normalizeQuality(override) : normalizeQuality(state.preference);
  if (service === 'netease' && quality === 'jymaster' && state.neteaseLevel !== 'svip') return 'hires';
  if (service === 'qq' && state.qqCap && ['jymaster', 'hires', 'lossless'].includes(quality)) return state.qqCap;
  return quality;
}

const enc = (value) => encodeURIComponent(present(value) ? String(value) : '');

export function songUrlRequest(record, service = trackProvider(record), quality) {
  const r = record || {};
  if (service === 'qq') {
    return `/api/qq/song/url?mid=${enc(firstPresent(r, ['mid', 'songmid', 'id']))}`
      + `&mediaMid=${enc(firstPresent(r, ['mediaMid', 'media_mid']))}&quality=${enc(quality)}`;
  }
  if (service === 'kugou') {
    const hashes = r.qualityHashes && typeof r.qualityHashes === 'object' ? r.qualityHashes : {};
    return `/api/kugou/song/url?hash=${enc(firstPresent(r, ['hash', 'id']))}`
      + `&albumAudioId=${enc(firstPresent(r, ['albumAudioId', 'album_audio_id']))}`
      + `&albumId=${enc(firstPresent(r, ['albumId', 'album_id']))}`
      + `&qualityHashes=${enc(JSON.stringify(hashes))}&quality=${enc(quality)}`;
  }
  return `/api/song/url?id=${enc(r.id)}&quality=${enc(quality)}`;
}

export function bitrateText(br) {
  const value = Number(br);
  if (!Number.isFinite(value) || value <= 0) return '';
  if (value >= 1e6) return `${(value / 1e6).toFixed(value >= 2e6 ? 1 : 2).replace(/\.0+$/, '')} Mbps`;
  return `${Math.round(value / 1000)} kbps`;
}

export function qualityText(reply, preference) {
  const r = reply || {};
  const label = qualityLabel(present(r.level) ? r.level : present(r.quality) ? r.quality : preference);
  const rate = bitrateText(r.br);
  return rate ? `${label} · ${rate}` : label;
}

// The notice a reply with an address brings, or null.
export function grantedQualityNotice(service, requested, reply, { qualitySwitch = false, preference } = {}) {
  const text = qualityText(reply, preference);
  if (service === 'netease' && qualityRank(reply?.level) < qualityRank(requested)) {
    return { title: '网易云音质自动降级', body: `请求 ${qualityLabel(requested)}，实际播放 ${text}。` };
  }
  if (qualitySwitch) return { title: '音质已切换', body: `实际播放: ${text}。` };
  return null;
}

// The next QQ attempt after a failed one: { candidate, tried, cap } (candidate null: none).
export function qqRetryPlan({ tried = [], requested, level, preference } = {}) {
  const list = [...tried];
  const wanted = normalizeQuality(requested || preference);
  const granted = normalizeQuality(level);
  for (const q of [normalizeQuality(requested), granted]) if (!list.includes(q)) list.push(q);
  let candidates = [];
  if (['jymaster', 'hires', 'lossless'].includes(wanted) || level === 'hires' || level === 'lossless') {
    candidates = ['exhigh', 'standard'];
  } else if (wanted === 'exhigh' || level === 'exhigh') {
    candidates = ['standard'];
  }
  candidates = candidates.filter((q) => q !== wanted && !list.includes(q));
  const candidate = candidates[0] || null;
  const cap = candidate && (granted === 'hires' || granted === 'lossless') ? candidate : null;
  return { candidate, tried: list, cap };
}

export const RESTRICTION_REASONS = ['login_required', 'vip_required', 'paid_required', 'trial_only',
  'copyright_unavailable', 'url_unavailable'];

const RESTRICTION_TAIL = {
  login_required: '需要登录后再尝试播放',
  vip_required: '歌曲需要会员权限',
  paid_required: '歌曲需要购买或更高权限',
  trial_only: '仅返回试听片段',
  copyright_unavailable: '版权暂不可播',
};

export function restrictionReason(reply) {
  const r = reply || {};
  if (present(r.reason)) return String(r.reason);
  return r.restriction && present(r.restriction.category) ? String(r.restriction.category) : '';
}

// { text, openLogin } of the toast for a reply without an address.
export function restrictionNotice(record, reply) {
  const r = reply || {};
  const reason = restrictionReason(r);
  const given = present(r.message) ? String(r.message)
    : r.restriction && present(r.restriction.message) ? String(r.restriction.message) : '';
  let text = given || `${providerLabel(record)}${RESTRICTION_TAIL[reason] || '没有返回可播放地址'}`;
  if (reason === 'login_required') text += ' · 正在打开登录';
  if (reason === 'copyright_unavailable' || reason === 'url_unavailable') text += ' · 可以试试另一个平台版本';
  return { text, openLogin: reason === 'login_required' };
}

// Why a start got no address, in a few words: a failed request to the service says so (the
// server answers its failures with "error" and no reason); a restriction says what it is.
export function failureCause(record, reply) {
  const r = reply || {};
  const reason = restrictionReason(r);
  if (!reason && present(r.error)) return `${providerLabel(record)}服务暂时不可用`;
  return `${providerLabel(record)}${RESTRICTION_TAIL[reason] || '没有返回可播放地址'}`;
}

// { text, showLogin } of the trial banner, or null when the reply is not a trial.
export function trialBanner(reply) {
  if (!reply || !reply.trial) return null;
  if (!reply.loggedIn) return { text: '当前未登录 · 仅播放试听片段', showLogin: true };
  const level = String(reply.vipLevel ?? '').toLowerCase();
  if (level === 'svip') return { text: '此歌曲需要单曲、专辑购买或更高权限', showLogin: false };
  if (level === 'vip') return { text: '此歌曲需要 SVIP 或购买 · 当前仅播放试听片段', showLogin: false };
  return { text: '此歌曲需 VIP · 当前仅播放试听片段', showLogin: false };
}

// What the quality button shows for a preference and the NetEase membership.
export function qualityControlState(preference, neteaseLevel) {
  const pref = normalizeQuality(preference);
  const svip = neteaseLevel === 'svip';
  const shown = pref === 'jymaster' && !svip ? 'hires' : pref;
  let title = `音质: ${qualityLabel(shown)}`;
  if (pref === 'jymaster' && !svip) title += ' · 超清母带需网易云 SVIP';
  return {
    shown,
    label: qualityShortLabel(shown),
    title,
    options: QUALITIES.map((q) => ({
      name: q.name,
      active: q.name === shown,
      locked: q.name === 'jymaster' && !svip,
      title: q.name === 'jymaster' && !svip ? '需要网易云 SVIP 账号' : q.label,
    })),
  };
}

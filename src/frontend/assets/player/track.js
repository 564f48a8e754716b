// The track record's derived rules: service, identity key, duration, cover address.
import { safeImageAddress } from './safe-address.js';

const LABELS = { qq: 'QQ 音乐', kugou: '酷狗音乐', netease: '网易云' };

export function present(value) {
  return value !== undefined && value !== null && String(value) !== '';
}

export function firstPresent(record, names) {
  if (!record) return undefined;
  for (const name of names) if (present(record[name])) return record[name];
  return undefined;
}

function textOf(value) {
  return present(value) ? String(value) : '';
}

function kindIs(record, value) {
  return !!record && (record.provider === value || record.source === value || record.type === value);
}

export function trackProvider(record) {
  if (kindIs(record, 'qq')) return 'qq';
  if (kindIs(record, 'kugou')) return 'kugou';
  return 'netease';
}

export function providerLabel(recordOrService) {
  const service = typeof recordOrService === 'string' ? recordOrService : trackProvider(recordOrService);
  return LABELS[service] || LABELS.netease;
}

export const loginProvider = trackProvider;

// The player bar's source badge: where the track comes from (a local file and a podcast episode
// by their kind, a song by its service).
export function trackSourceLabel(track) {
  if (track?.type === 'local' || track?.source === 'local') return '本地';
  if (track?.type === 'podcast' || track?.source === 'podcast') return '播客';
  const svc = [track?.provider, track?.source, track?.type];
  if (svc.includes('qq')) return 'QQ 音乐';
  if (svc.includes('kugou')) return '酷狗';
  return '网易云';
}

export function otherService(recordOrService) {
  const service = typeof recordOrService === 'string' ? recordOrService : trackProvider(recordOrService);
  return service === 'netease' ? 'qq' : 'netease';
}

export function isLocalTrack(record) {
  return !!record && (record.type === 'local' || record.source === 'local');
}

export function isPodcastTrack(record) {
  return !!record && (record.type === 'podcast' || record.source === 'podcast');
}

export function trackName(record) {
  return textOf(firstPresent(record, ['name', 'title']));
}

// Service records may carry milliseconds in any of the three members (the > 1000 rule);
// a local file's "duration" comes from the media element and is always seconds.
export function trackDuration(record) {
  if (!record) return 0;
  for (const name of ['duration', 'durationMs', 'dt']) {
    if (!present(record[name])) continue;
    const value = Number(record[name]);
    if (!Number.isFinite(value) || value <= 0) return 0;
    if (name === 'duration' && isLocalTrack(record)) return value;
    return value > 1000 ? value / 1000 : value;
  }
  return 0;
}

export function queueKey(record) {
  if (!record) return '';
  const fallback = `${textOf(record.name)}|${textOf(record.artist)}`;
  const service = trackProvider(record);
  if (service === 'qq') {
    const id = firstPresent(record, ['mid', 'songmid', 'id']);
    return `qq:${present(id) ? id : fallback}`;
  }
  if (service === 'kugou') {
    const id = firstPresent(record, ['hash', 'id']);
    return `kugou:${present(id) ? id : fallback}`;
  }
  if (record.type === 'podcast' && present(record.programId)) return `podcast:${record.programId}`;
  if (present(record.localKey)) return `local:${record.localKey}`;
  if (present(record.id)) return `song:${record.id}`;
  return fallback;
}

// The service image hosts take "param=WxH" as the thumbnail size.
export function withSizeParam(address, size) {
  const value = `${size}y${size}`;
  const existing = /([?&]param=)\d+y\d+(?=&|#|$)/i;
  if (existing.test(address)) return address.replace(existing, `$1${value}`);
  const hash = address.indexOf('#');
  const base = hash < 0 ? address : address.slice(0, hash);
  const tail = hash < 0 ? '' : address.slice(hash);
  return `${base}${base.includes('?') ? '&' : '?'}param=${value}${tail}`;
}

// customCoverFor(record) looks a user-chosen cover up in the custom-cover store.
export function coverAddress(record, size, customCoverFor = () => '') {
  if (!record) return '';
  const custom = safeImageAddress(record.customCover) || safeImageAddress(customCoverFor(record));
  if (custom) return custom;
  const cover = textOf(record.cover).trim();
  if (!cover) return '';
  const http = /^https?:/i.test(cover);
  let address = http && size ? withSizeParam(cover, size) : cover;
  const owner = firstPresent(record, ['provider', 'source', 'type']);
  if (owner === 'netease') {
    if (/^(data:image\/|blob:)/i.test(address)) return address;
    if (!http) return '';
    address = `/api/cover?url=${encodeURIComponent(address)}`;
  }
  return safeImageAddress(address);
}

export function formatTime(seconds) {
  const total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

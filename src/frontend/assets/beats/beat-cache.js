// Beat-map keys, the memory store and the client of the server's beat-map cache, plus the
// prefetch policy (how many queue items, how long to wait, which one next). DOM-free: the
// requests come in as `getJson(address)` and `postJson(address, body)`.

import { toCompactBeatMap, fromCompactBeatMap, cameraBeatsOf } from './beat-map.js';
import { trackProvider } from '../player/track.js';
import { presetById } from '../stage/presets/index.mjs';

const text = (v) => (v === undefined || v === null ? '' : String(v));
const firstText = (...values) => values.map(text).find((v) => v !== '') || '';

/** The cache key of a track record, or '' for none. */
export function beatMapKey(record) {
  if (!record || typeof record !== 'object') return '';
  if (record.type === 'local' && text(record.localKey)) return `local:${record.localKey}`;
  const service = trackProvider(record);
  if (service === 'qq') {
    const id = firstText(record.mid, record.songmid, record.id);
    return `qq:${id || `${text(record.name)}|${text(record.artist)}`}`;
  }
  if (service === 'kugou') {
    const id = firstText(record.hash, record.id);
    return `kugou:${id || `${text(record.name)}|${text(record.artist)}`}`;
  }
  return text(record.id) ? `song:${record.id}` : '';
}

/**
 * The memory-store keys a cache trim spares: the queue items within 5 places of the current one,
 * the last prefetched key, the DJ key and the local beat dialog's track.
 */
export function sparedBeatKeys({ queue = [], index = -1, prefetchedKey = '', djKey = '', localKey = '' }) {
  const keys = new Set();
  if (index >= 0) {
    for (let i = Math.max(0, index - 5); i <= Math.min(queue.length - 1, index + 5); i += 1) {
      const key = beatMapKey(queue[i]);
      if (key) keys.add(key);
    }
  }
  for (const key of [prefetchedKey, djKey, localKey ? `local:${localKey}` : '']) if (key) keys.add(key);
  return keys;
}

export const localBeatKey = (key, mode) => `local:${key}:${mode === 'dj' ? 'dj' : 'qv'}`;

export const beatCountOf = (map) => (Number.isFinite(map?.visualBeatCount) ? map.visualBeatCount
  : (cameraBeatsOf(map).length || (Array.isArray(map?.beats) ? map.beats.length : 0)));

/**
 * env: { getJson(address), postJson(address, body), now(), log, warn }.
 * getJson/postJson resolve to the reply's JSON (whatever its status) or reject.
 */
export function createBeatCache(env) {
  const memory = new Map();
  const status = { checked: false, enabled: false, mode: 'unknown', reason: '' };
  let statusTask = null;
  let warned = false;

  function takeStatus(reply) {
    status.checked = true;
    status.enabled = reply?.enabled === true || reply?.mode === 'disk';
    status.mode = typeof reply?.mode === 'string' && reply.mode ? reply.mode : (status.enabled ? 'disk' : 'memory-only');
    status.reason = typeof reply?.reason === 'string' ? reply.reason : '';
    if (!status.enabled && !warned) {
      warned = true;
      env.warn('节拍磁盘缓存不可用，已降级为本次运行内存缓存:', status.reason || 'unknown');
    }
  }

  function cacheStatus() {
    if (status.checked) return Promise.resolve({ ...status });
    if (!statusTask) {
      statusTask = env.getJson(`/api/beatmap/cache/status?t=${env.now()}`)
        .then((reply) => takeStatus(reply || {}))
        .catch(() => takeStatus({ enabled: false, mode: 'memory-only', reason: 'STATUS_FAILED' }))
        .then(() => ({ ...status }));
    }
    return statusTask;
  }

  // Later replies saying "enabled": false count as a status too.
  function noteEnabled(reply) {
    if (reply && reply.enabled === false && status.enabled) takeStatus(reply);
  }

  async function lookupBeatMap(key) {
    if (!key) return null;
    if (memory.has(key)) return memory.get(key);
    const current = await cacheStatus();
    if (!current.enabled) return null;
    try {
      const reply = await env.getJson(`/api/beatmap/cache?key=${encodeURIComponent(key)}&t=${env.now()}`);
      noteEnabled(reply);
      if (!reply?.hit || !reply.map) return null;
      const map = fromCompactBeatMap(reply.map, env.now());
      if (!map) return null;
      memory.set(key, map);
      return map;
    } catch (error) {
      env.warn('beat disk cache read failed:', error);
      return null;
    }
  }

  async function storeBeatMap(key, map, record, mode = 'qv') {
    if (!key) return false;
    const current = await cacheStatus();
    if (!current.enabled) return false;
    const compact = toCompactBeatMap(map, env.now());
    if (!compact) return false;
    try {
      const reply = await env.postJson('/api/beatmap/cache', {
        key, mode: mode || 'qv', provider: trackProvider(record || {}), title: text(record?.name), artist: text(record?.artist),
        map: compact,
      });
      noteEnabled(reply);
      return reply?.ok === true;
    } catch (error) {
      env.warn('beat disk cache write failed:', error);
      return false;
    }
  }

  return { memory, status, cacheStatus, lookupBeatMap, storeBeatMap };
}

/** How many queue items to analyse ahead. */
export function prefetchLimit({ quality, preset, interacting }) {
  if (quality === 'eco') return 0;
  if (quality === 'balanced') return 1;
  if (presetById(preset).lightPrefetch && !interacting) return 1;
  return 2;
}

/** How long to wait before a prefetch, by the performance setting and the render load. */
export function prefetchDelay(requested = 1800, { quality, preset, interacting, loadClass }) {
  let ms = Number.isFinite(requested) ? requested : 1800;
  if (quality === 'eco') ms = Math.max(ms, 9000);
  if (quality === 'balanced') ms = Math.max(ms, 5200);
  if (presetById(preset).lightPrefetch && !interacting) ms = Math.max(ms, 6500);
  if (loadClass === 2) ms = Math.max(ms, 6200);
  else if (loadClass === 1) ms = Math.max(ms, 4200);
  if (interacting) ms = Math.max(ms, 2400);
  return ms;
}

export const canPrefetch = (record) => !!record && record.type !== 'podcast' && record.source !== 'podcast'
  && record.type !== 'local' && !record.localUrl && !!beatMapKey(record);

/** The next record to prefetch after `from`: {index, record, key} or null. */
export function nextPrefetchCandidate(queue, from, current, inMemory, visited) {
  const n = queue.length;
  for (let step = 1; step <= n; step += 1) {
    const index = (((from + step) % n) + n) % n;
    if (index === current) continue;
    const record = queue[index];
    if (!canPrefetch(record)) continue;
    const key = beatMapKey(record);
    if (inMemory(key) || visited.keys.has(key)) continue;
    return { index, record, key };
  }
  return null;
}

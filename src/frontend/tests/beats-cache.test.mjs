import test from 'node:test';
import assert from 'node:assert/strict';
import {
  beatMapKey, localBeatKey, createBeatCache, prefetchLimit, prefetchDelay, nextPrefetchCandidate, sparedBeatKeys,
} from '../assets/beats/beat-cache.js';
import { createLocalBeatStore, LOCAL_STORE_KEY, LOCAL_PREFS_KEY } from '../assets/beats/local-store.js';

test('beat-map keys by service', () => {
  const cases = [
    [{ id: 186016 }, 'song:186016'],
    [{ provider: 'qq', name: 'N', artist: 'A' }, 'qq:N|A'],
    [{ source: 'qq', mid: '', songmid: 'm2', id: 9 }, 'qq:m2'],
    [{ type: 'kugou', hash: 'H1', id: 3 }, 'kugou:H1'],
    [{ provider: 'kugou', name: 'K' }, 'kugou:K|'],
    [{ type: 'local', localKey: 'f.mp3:1:2', id: 4 }, 'local:f.mp3:1:2'],
    [{ name: 'no id' }, ''],
    [null, ''],
  ];
  for (const [record, key] of cases) assert.equal(beatMapKey(record), key, JSON.stringify(record));
  assert.equal(localBeatKey('f', 'dj'), 'local:f:dj');
  assert.equal(localBeatKey('f', 'other'), 'local:f:qv');
});

function fakeServer({ status = { enabled: true, mode: 'disk', reason: '' }, failStatus = false } = {}) {
  const stored = new Map();
  const log = { gets: [], posts: [], warns: [] };
  const env = {
    now: () => 1000,
    warn: (...a) => log.warns.push(a.join(' ')),
    log: () => {},
    getJson: async (address) => {
      log.gets.push(address);
      if (address.startsWith('/api/beatmap/cache/status')) {
        if (failStatus) throw new Error('offline');
        return status;
      }
      const key = decodeURIComponent(/key=([^&]*)/.exec(address)[1]);
      return stored.has(key) ? { hit: true, map: stored.get(key), enabled: true } : { hit: false, enabled: true };
    },
    postJson: async (address, body) => {
      log.posts.push(body);
      stored.set(body.key, JSON.parse(JSON.stringify(body.map)));
      return { ok: true, enabled: true };
    },
  };
  return { cache: createBeatCache(env), stored, log };
}

test('cache client: a stored map is posted in compact form once and read back identically', async () => {
  const { cache, log } = fakeServer();
  const map = { cameraBeats: [{ time: 1.5, strength: 0.8, combo: 'drop', dj: true }], pulseBeats: [], duration: 30,
    gridStep: 0.5, tempoSource: 'music-tempo', visualBeatCount: 1, analyzedAt: 5 };
  assert.equal(await cache.storeBeatMap('song:1', map, { id: 1, name: 'T', artist: 'A' }), true);
  assert.equal(log.posts.length, 1);
  const body = log.posts[0];
  assert.deepEqual({ ...body, map: undefined }, { key: 'song:1', mode: 'qv', provider: 'netease', title: 'T', artist: 'A', map: undefined });
  assert.equal(body.map.cameraBeats[0].length, 12);
  const read = await cache.lookupBeatMap('song:1');
  assert.equal(read.cameraBeats[0].combo, 'drop');
  assert.equal(read.cameraBeats[0].dj, true);
  assert.equal(read.gridStep, 0.5);
  assert.ok(log.gets[0].startsWith('/api/beatmap/cache/status?t='));
  assert.equal(log.gets[1], '/api/beatmap/cache?key=song%3A1&t=1000');
  // Now in memory: no further request.
  assert.equal(await cache.lookupBeatMap('song:1'), read);
  assert.equal(log.gets.length, 2);
});

test('cache client: a failed status keeps the disk cache off for the page; a memory-only status too', async () => {
  for (const setup of [{ failStatus: true }, { status: { enabled: false, mode: 'memory-only', reason: 'BEAT_CACHE_UNAVAILABLE' } }]) {
    const { cache, log } = fakeServer(setup);
    assert.equal(await cache.lookupBeatMap('song:2'), null);
    assert.equal(await cache.storeBeatMap('song:2', { kicks: [1] }, { id: 2 }), false);
    assert.equal(await cache.lookupBeatMap('song:3'), null);
    assert.equal(log.gets.length, 1, 'status asked once');
    assert.equal(log.posts.length, 0);
    assert.equal(log.warns.length, 1);
    assert.match(log.warns[0], /节拍磁盘缓存不可用/);
  }
});

test('prefetch limits and delays by the performance settings', () => {
  const limits = [
    [{ quality: 'eco' }, 0], [{ quality: 'balanced' }, 1], [{ quality: 'high', preset: 8, interacting: false }, 1],
    [{ quality: 'high', preset: 8, interacting: true }, 2], [{ quality: 'high', preset: 2 }, 2],
  ];
  for (const [perf, limit] of limits) assert.equal(prefetchLimit(perf), limit, JSON.stringify(perf));
  const delays = [
    [1800, { quality: 'eco' }, 9000], [1800, { quality: 'balanced' }, 5200], [1800, { quality: 'high', preset: 8 }, 6500],
    [1800, { quality: 'high', loadClass: 2 }, 6200], [1800, { quality: 'high', loadClass: 1 }, 4200],
    [1000, { quality: 'high', interacting: true }, 2400], [2600, { quality: 'high' }, 2600],
  ];
  for (const [ms, perf, want] of delays) assert.equal(prefetchDelay(ms, perf), want, JSON.stringify(perf));
});

test('prefetch candidates: wraps, skips the current item, podcasts, local files, known and visited keys', () => {
  const queue = [{ id: 1 }, { id: 2, type: 'podcast' }, { type: 'local', localKey: 'x' }, { id: 4 }, { id: 5, localUrl: 'blob:x' }, { id: 6 }];
  const visited = { keys: new Set(['song:6']), count: 1 };
  assert.deepEqual(nextPrefetchCandidate(queue, 3, 3, () => false, visited)?.key, 'song:1');
  assert.deepEqual(nextPrefetchCandidate(queue, 3, 3, (k) => k === 'song:1', visited), null);
  assert.equal(nextPrefetchCandidate(queue, 0, 0, () => false, { keys: new Set(), count: 0 }).key, 'song:4');
});

function throwingStorage(maxChars) {
  const data = new Map();
  return {
    data,
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => {
      if (v.length > maxChars) throw new Error('QuotaExceededError');
      data.set(k, v);
    },
  };
}

const mapOf = (n) => ({ cameraBeats: Array.from({ length: n }, (_, i) => ({ time: i * 0.5 })), pulseBeats: [], duration: n / 2 });

test('local store: full storage degrades 12 → 8 → 5 → 3 files, newest first, then memory only', () => {
  const sizeOf = (files) => {
    const probe = throwingStorage(Infinity);
    let t = 0;
    const store = createLocalBeatStore({ storage: probe, now: () => ++t });
    for (let i = 0; i < files; i += 1) store.put(`f${i}`, 'qv', mapOf(40));
    return probe.data.get(LOCAL_STORE_KEY).length + 100; // slack for longer keys and times, far below one file
  };
  for (const [limit, want] of [[sizeOf(12), 12], [sizeOf(8), 8], [sizeOf(5), 5], [sizeOf(3), 3]]) {
    const storage = throwingStorage(limit);
    let t = 0;
    const store = createLocalBeatStore({ storage, now: () => ++t });
    let written = 0;
    for (let i = 0; i < 14; i += 1) written = store.put(`f${i}`, 'qv', mapOf(40));
    assert.equal(written, want);
    const kept = Object.keys(JSON.parse(storage.data.get(LOCAL_STORE_KEY)));
    assert.deepEqual(kept, Array.from({ length: want }, (_, i) => `f${13 - i}`));
    // The page keeps every map for its life.
    assert.ok(store.mapFor('f0', 'qv'));
  }
  const tiny = throwingStorage(10);
  const warnings = [];
  const store = createLocalBeatStore({ storage: tiny, warn: (m) => warnings.push(m) });
  assert.equal(store.put('a', 'dj', mapOf(40)), 0);
  assert.equal(tiny.data.get(LOCAL_STORE_KEY), undefined);
  assert.equal(warnings.length, 1);
});

test('local store: reads tolerate junk; preferences normalise to qv/dj; both modes kept per file', () => {
  const storage = throwingStorage(Infinity);
  storage.data.set(LOCAL_STORE_KEY, JSON.stringify({
    good: { updatedAt: 5, dj: { v: 1, cameraBeats: [[1, 0.5]] }, qv: { v: 3 } }, bad: 7, list: [1],
  }));
  storage.data.set(LOCAL_PREFS_KEY, JSON.stringify({ good: 'dj', other: 'DJ', third: 1 }));
  const store = createLocalBeatStore({ storage });
  assert.deepEqual(store.keys(), ['good']);
  assert.deepEqual(store.modesFor('good'), ['dj']);
  assert.equal(store.preference('good'), 'dj');
  assert.equal(store.preference('other'), 'qv');
  assert.equal(store.preference('missing'), 'qv');

  storage.data.set(LOCAL_STORE_KEY, '{not json');
  assert.deepEqual(createLocalBeatStore({ storage }).keys(), []);

  const fresh = createLocalBeatStore({ storage: throwingStorage(Infinity) });
  fresh.put('k', 'qv', mapOf(3));
  fresh.put('k', 'dj', mapOf(4));
  assert.deepEqual(fresh.modesFor('k'), ['qv', 'dj']);
  assert.equal(fresh.preference('k'), 'dj');
});

test('a trim spares the queue within 5 places of the current item, the prefetched, DJ and local dialog keys', () => {
  const queue = Array.from({ length: 20 }, (_, i) => ({ id: 100 + i, name: `s${i}` }));
  const spared = (args) => [...sparedBeatKeys({ queue, ...args })].sort();
  const around = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `song:${100 + from + i}`);
  assert.deepEqual(spared({ index: 10 }), around(5, 15).sort());
  assert.deepEqual(spared({ index: 1 }), around(0, 6).sort(), 'the window stops at the queue start');
  assert.deepEqual(spared({ index: 18 }), around(13, 19).sort(), 'and at its end');
  assert.deepEqual(spared({ index: -1, prefetchedKey: 'qq:m9', djKey: 'podcast:7', localKey: 'f1' }),
    ['local:f1', 'podcast:7', 'qq:m9']);
  assert.deepEqual(spared({ queue: [{ name: 'no key' }], index: 0 }), []);
});

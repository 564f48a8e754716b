import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  ITEM_LIMIT, SAVE_DELAY_MS, TOTAL_LIMIT, capturePersistedSettings, createSettingsMirror, installStorageHooks,
  restorePersistedSettings, shouldPersistSetting,
} from '../assets/core/settings-persistence.js';
import { FakeStorage, ManualClock, jsonResponse, settle } from './fakes.mjs';

const quiet = () => {};

test('which keys are mirrored', () => {
  const cases = [
    ['quillbeat-weather-city', '上海', true],
    ['vorn-player-volume', '0.5', true],
    ['quillbeat.audio-effects.v1', '{}', false],
    ['quillbeat.mobile-local-library.v2', '{}', false],
    ['other-app-key', 'x', false],
    ['quillbeat-big', 'x'.repeat(ITEM_LIMIT + 1), false],
    ['quillbeat-at-limit', 'x'.repeat(ITEM_LIMIT), true],
  ];
  for (const [key, value, want] of cases) assert.equal(shouldPersistSetting(key, value), want, key);
});

test('capture: priority keys first, the rest by localeCompare, dot keys and oversized values left out', () => {
  const storage = new FakeStorage({
    'quillbeat-zeta': 'z',
    'vorn-player-volume': '0.4',
    'quillbeat-alpha': 'a',
    'quillbeat.audio-effects.v1': '{}',
    'quillbeat-last-playback-v1': '{"song":{}}',
    'quillbeat-lyric-layout-v1': '{}',
    'unrelated': 'u',
  });
  assert.deepEqual(Object.keys(capturePersistedSettings(storage)), [
    'quillbeat-lyric-layout-v1', 'quillbeat-last-playback-v1', 'vorn-player-volume', 'quillbeat-alpha', 'quillbeat-zeta',
  ]);
});

test('capture: an entry over the total is skipped and a later smaller one still fits', () => {
  const big = 'x'.repeat(ITEM_LIMIT - 100);
  const storage = new FakeStorage({
    'quillbeat-lyric-layout-v1': big,
    'quillbeat-last-playback-v1': big,
    'quillbeat-global-background-media-v1': big,
    'vorn-player-volume': big,
    'quillbeat-small': 's',
  });
  const captured = capturePersistedSettings(storage);
  assert.deepEqual(Object.keys(captured), [
    'quillbeat-lyric-layout-v1', 'quillbeat-last-playback-v1', 'quillbeat-global-background-media-v1', 'quillbeat-small',
  ]);
  const total = Object.entries(captured).reduce((n, [k, v]) => n + k.length + v.length, 0);
  assert.ok(total <= TOTAL_LIMIT);
});

test('restore fills only absent mirrored string keys and reports refusals', async () => {
  const storage = new FakeStorage({ 'quillbeat-weather-city': '北京' });
  const fetch = async (url, init) => {
    assert.equal(init.cache, 'no-store');
    return jsonResponse({
      ok: true,
      settings: {
        'quillbeat-weather-city': '上海',
        'quillbeat-playback-quality-v1': 'lossless',
        'quillbeat.audio-effects.v1': '{"enabled":true}',
        'quillbeat-number': 5,
        'foreign-key': 'x',
      },
    });
  };
  assert.equal(await restorePersistedSettings({ fetch, storage, warn: quiet }), true);
  assert.deepEqual(Object.fromEntries(storage.map), {
    'quillbeat-weather-city': '北京',
    'quillbeat-playback-quality-v1': 'lossless',
  });

  const warnings = [];
  const refused = await restorePersistedSettings({
    fetch: async () => jsonResponse({ error: 'X' }, 500), storage, warn: (...a) => warnings.push(a[0]),
  });
  assert.equal(refused, false);
  assert.deepEqual(warnings, ['[SettingsPersistenceRestore]']);
  assert.equal(await restorePersistedSettings({ fetch: async () => { throw new TypeError('down'); }, storage, warn: quiet }), false);
  assert.equal(await restorePersistedSettings({ fetch: async () => jsonResponse({ ok: true }), storage, warn: quiet }), true);
});

function mirrorRig({ restored = true, restore, replies } = {}) {
  const clock = new ManualClock();
  const storage = new FakeStorage();
  const posts = [];
  const beacons = [];
  let answer = null;
  const fetch = (url, init) => {
    const post = { body: JSON.parse(init.body).settings, keepalive: init.keepalive };
    posts.push(post);
    return new Promise((resolve) => {
      post.resolve = () => resolve(jsonResponse({ ok: true }));
      post.refuse = (status, body) => resolve(jsonResponse(body, status));
      if (!replies) resolve(jsonResponse({ ok: true }));
    });
  };
  const warnings = [];
  const mirror = createSettingsMirror({
    storage, fetch, setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout,
    sendBeacon: (url, data) => (beacons.push(JSON.parse(data).settings), answer ?? true),
    warn: (...a) => warnings.push(a.join(' ')),
    restore,
  });
  mirror.start({ restored });
  return { clock, storage, posts, beacons, warnings, mirror, refuseBeacon: () => { answer = false; } };
}

test('a burst of changes sends one save 180 ms after the last', async () => {
  const rig = mirrorRig();
  await rig.clock.advance(SAVE_DELAY_MS);
  assert.equal(rig.posts.length, 1, 'the start-up save');
  for (let i = 0; i < 5; i += 1) {
    rig.storage.setItem('quillbeat-slider', String(i));
    rig.mirror.schedule();
    await rig.clock.advance(50);
  }
  assert.equal(rig.posts.length, 1);
  await rig.clock.advance(SAVE_DELAY_MS);
  assert.equal(rig.posts.length, 2);
  assert.equal(rig.posts[1].body['quillbeat-slider'], '4');
});

test('saves are serialised: a change during a flight is sent once the flight ends, with the newest state', async () => {
  const rig = mirrorRig({ replies: 'manual' });
  await rig.clock.advance(SAVE_DELAY_MS);
  assert.equal(rig.posts.length, 1);
  rig.storage.setItem('quillbeat-weather-city', '广州');
  rig.mirror.schedule();
  await rig.clock.advance(SAVE_DELAY_MS);
  rig.storage.setItem('quillbeat-weather-city', '深圳');
  rig.mirror.schedule();
  await rig.clock.advance(SAVE_DELAY_MS);
  assert.equal(rig.posts.length, 1, 'no second POST while the first is in flight');
  rig.posts[0].resolve();
  await settle();
  assert.equal(rig.posts.length, 2);
  assert.equal(rig.posts[1].body['quillbeat-weather-city'], '深圳');
});

test('the exit flush sends the newest state at once, and again after a flight it overtook', async () => {
  const rig = mirrorRig({ replies: 'manual' });
  await rig.clock.advance(SAVE_DELAY_MS);
  rig.storage.setItem('quillbeat-weather-city', '杭州');
  rig.mirror.flushOnExit();
  assert.deepEqual(rig.beacons.at(-1), { 'quillbeat-weather-city': '杭州' });
  rig.posts[0].resolve();
  await settle();
  assert.equal(rig.posts.length, 2, 'the older flight may land after the beacon, so the newest goes again');
  assert.equal(rig.posts[1].body['quillbeat-weather-city'], '杭州');
});

test('a refused beacon falls back to fetch with keep-alive only for small bodies', async () => {
  const rig = mirrorRig();
  await rig.clock.advance(SAVE_DELAY_MS);
  rig.refuseBeacon();
  rig.storage.setItem('quillbeat-small', 'x');
  rig.mirror.flushOnExit();
  assert.equal(rig.posts.at(-1).keepalive, true);
  rig.storage.setItem('quillbeat-large', 'x'.repeat(70 * 1024));
  rig.mirror.flushOnExit();
  assert.equal(rig.posts.at(-1).keepalive, false);
});

test('a refused save is logged under its tag', async () => {
  const rig = mirrorRig({ replies: 'manual' });
  await rig.clock.advance(SAVE_DELAY_MS);
  rig.posts[0].refuse(413, { error: 'PAYLOAD_TOO_LARGE' });
  await settle();
  assert.match(rig.warnings.join('\n'), /\[SettingsPersistenceSave\].*413 PAYLOAD_TOO_LARGE/);
});

test('without a successful restore nothing is saved; the GET is retried and saves start after it', async () => {
  let attempts = 0;
  const rig = mirrorRig({ restored: false, restore: async () => (attempts += 1) >= 3 });
  rig.storage.setItem('quillbeat-weather-city', '默认');
  rig.mirror.schedule();
  rig.mirror.flushOnExit();
  await rig.clock.advance(SAVE_DELAY_MS);
  assert.equal(rig.posts.length + rig.beacons.length, 0);
  await rig.clock.advance(1000);
  assert.equal(attempts, 1);
  assert.equal(rig.posts.length, 0);
  await rig.clock.advance(2000 + 4000);
  assert.equal(attempts, 3);
  await rig.clock.advance(SAVE_DELAY_MS);
  assert.equal(rig.posts.length, 1);
});

test('storage hooks: mirrored writes, quillbeat removals and clear schedule; other keys, unchanged values and refused writes do not', () => {
  class Store extends FakeStorage {}
  const a = new Store();
  const other = new Store();
  let changes = 0;
  const restore = installStorageHooks(Store.prototype, (s) => s === a, () => { changes += 1; });
  try {
    a.setItem('quillbeat-weather-city', 'x');
    assert.equal(changes, 1);
    a.setItem('quillbeat-weather-city', 'x');
    assert.equal(changes, 1, 'the same value again is no change');
    a.setItem('quillbeat.audio-effects.v1', 'x');
    a.setItem('quillbeat-huge', 'x'.repeat(ITEM_LIMIT + 1));
    other.setItem('quillbeat-weather-city', 'x');
    a.removeItem('unmirrored');
    assert.equal(changes, 1);
    a.removeItem('quillbeat-last-playback-v1');
    a.clear();
    assert.equal(changes, 3);
  } finally {
    restore();
  }
});

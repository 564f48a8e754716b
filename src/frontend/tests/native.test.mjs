import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  BRIDGE_UNAVAILABLE, chromeSnapshot, createHandBack, createMobileInvoker, createQuillbeatMobile, hapticKind,
  makePageToken, searchLayoutValues, transportEffect, viewportValues,
} from '../assets/native/native-rules.js';
import {
  PENDING_QR_KEY, createQrLoginMonitor, qrReconcileOutcome, safeQrImage,
} from '../assets/native/qr-login.js';
import { FakeStorage, settle } from './fakes.mjs';

test('commands go out with the plug-in prefix and their payloads; without the shell they are skipped or rejected', async () => {
  const sent = [];
  const warnings = [];
  const invoker = createMobileInvoker(() => async (cmd, args) => {
    sent.push(args === undefined ? [cmd] : [cmd, args]);
    if (cmd.endsWith('haptic')) throw new Error('unavailable');
    return { ok: true };
  }, (...a) => warnings.push(a[0]));
  const mobile = createQuillbeatMobile(invoker.invokeMobileResult, 'http://127.0.0.1:9');
  await mobile.openQQMusicLogin();
  await mobile.setNativeTransport('release');
  await mobile.readLocalLibraryAudio('quillbeat-local://media/a.mp3');
  await mobile.stopNativeLoginMonitor();
  invoker.invokeMobile('haptic', { payload: { kind: 'light' } });
  await settle();
  assert.deepEqual(JSON.parse(JSON.stringify(sent)), [
    ['plugin:quillbeat-mobile|open_qq_login', { payload: { baseUrl: 'http://127.0.0.1:9' } }],
    ['plugin:quillbeat-mobile|set_native_transport', { payload: { command: 'release' } }],
    ['plugin:quillbeat-mobile|read_local_library_audio', { payload: { url: 'quillbeat-local://media/a.mp3' } }],
    ['plugin:quillbeat-mobile|stop_native_login_monitor'],
    ['plugin:quillbeat-mobile|haptic', { payload: { kind: 'light' } }],
  ]);
  assert.deepEqual(warnings, ['[iOS native]']);
  assert.equal(Object.keys(mobile).length, 12);

  const none = createMobileInvoker(() => undefined);
  assert.equal(none.invokeMobile('configure_audio_session'), undefined);
  await assert.rejects(none.invokeMobileResult('pick_local_library_files'), { message: BRIDGE_UNAVAILABLE });
});

test('page token, chrome snapshot, search layout and viewport values', () => {
  assert.equal(makePageToken(1700000000000, () => 0.5), '1700000000000-i');
  assert.match(makePageToken(5, Math.random), /^5-[0-9a-z]+$/);
  const classes = (...names) => ({ contains: (n) => names.includes(n) });
  assert.deepEqual(chromeSnapshot('t', 'abc', classes()), { pageToken: 't', searchQuery: 'abc', searchVisible: true });
  assert.equal(chromeSnapshot('t', undefined, classes('splash-active')).searchVisible, false);
  assert.equal(chromeSnapshot('t', '', classes('mobile-search-hidden')).searchQuery, '');

  assert.deepEqual(searchLayoutValues({ x: -3, y: 12.345, width: 0, height: 40 }), {
    '--native-search-x': '0.00px', '--native-search-y': '12.35px',
    '--native-search-width': '1.00px', '--native-search-height': '40.00px',
  });
  for (const bad of [{ x: 1, y: 2, width: 3 }, { x: 1, y: 2, width: 3, height: '4' }, { x: NaN, y: 0, width: 1, height: 1 }, null]) {
    assert.equal(searchLayoutValues(bad), null, JSON.stringify(bad));
  }
  assert.deepEqual(viewportValues({ visualWidth: 390, visualHeight: 600.5, innerWidth: 1, innerHeight: 1 }), {
    vars: { '--ios-viewport-width': '390.00px', '--ios-viewport-height': '600.50px' }, compactHeight: true,
  });
  assert.equal(viewportValues({ visualWidth: 0, innerWidth: 0, innerHeight: 844 }).vars['--ios-viewport-width'], '1.00px');
});

function el(tag, attrs = {}, parent = null) {
  const classes = (attrs.class || '').split(' ').filter(Boolean);
  return {
    nodeType: 1, tagName: tag, id: attrs.id || '', parentElement: parent,
    classList: { contains: (c) => classes.includes(c) },
    getAttribute: (n) => (n in attrs ? attrs[n] : null),
    hasAttribute: (n) => n in attrs,
  };
}

test('haptic kind of a tapped element', () => {
  const row = el('div', { 'data-action': 'playSearchResult' });
  const cases = [
    [el('svg', {}, el('button', { id: 'heart-btn' })), 'medium'],
    [el('button', { class: 'glass-btn danger' }), 'medium'],
    [el('span', {}, el('div', { 'data-action': 'deleteLocalPlaylist' })), 'medium'],
    [el('span', {}, row), 'light'],
    [el('div', { role: 'button' }), 'light'],
    [el('button', { disabled: '' }), null],
    [el('canvas', {}, el('div', { id: 'canvas-container' })), null],
    [{ nodeType: 3, parentElement: el('button') }, 'light'],
  ];
  for (const [target, kind] of cases) assert.equal(hapticKind(target), kind);
});

test('transport commands', () => {
  assert.deepEqual(transportEffect('pause'), { button: 'play-btn', playing: false });
  assert.deepEqual(transportEffect('previous'), { button: 'prev-btn' });
  assert.equal(transportEffect('seek'), null);
});

test('hand-back: one at a time, none within 700 ms, release only after the page took over', async () => {
  let clock = 1000;
  const log = [];
  let nativeState = { active: true, isPlaying: false, shouldPlay: false };
  let pageTakes = true;
  let resolveResume;
  const mobile = {
    resumeForegroundPlayback: () => new Promise((r) => { log.push('resume'); resolveResume = () => r(nativeState); }),
    setNativeTransport: async (cmd) => log.push(cmd),
  };
  const page = {
    restoreMobilePlayback: async () => log.push('page-own'),
    restoreMobilePlaybackFromNative: async (s) => { log.push(`from-native:${s.shouldPlay}`); return pageTakes; },
  };
  const handBack = createHandBack({ mobile: () => mobile, page: () => page, now: () => clock });
  const first = handBack.restoreForegroundPlayback();
  assert.equal(await handBack.restoreForegroundPlayback(), false, 'a second event while one runs is skipped');
  resolveResume();
  await first;
  clock += 300;
  assert.equal(await handBack.restoreForegroundPlayback(), false, '300 ms later is skipped');
  assert.deepEqual(log, ['resume', 'from-native:false', 'release']);

  clock += 700;
  pageTakes = false;
  const second = handBack.restoreForegroundPlayback();
  resolveResume();
  await second;
  assert.deepEqual(log.slice(3), ['resume', 'from-native:false'], 'no release when the page did not start');

  clock += 700;
  nativeState = { active: false };
  const third = handBack.restoreForegroundPlayback();
  resolveResume();
  await third;
  assert.deepEqual(log.slice(5), ['resume', 'page-own']);

  clock += 700;
  mobile.resumeForegroundPlayback = async () => { throw new Error('gone'); };
  const warned = [];
  const failing = createHandBack({ mobile: () => mobile, page: () => page, now: () => clock, warn: (t) => warned.push(t) });
  await failing.restoreForegroundPlayback();
  assert.deepEqual(warned, ['[iOS native] foreground handoff']);
  assert.equal(log.at(-1), 'page-own');
});

test('QR reconcile table', () => {
  const pending = { keyPending: true, nativeReconcile: true, dialogShown: true };
  const rows = [
    [{ status: 'success', loggedIn: true, provider: 'qq' }, { kind: 'success', provider: 'qq', text: 'QQ 音乐登录成功，正在同步歌单…' }],
    [{ status: 'success', loggedIn: true, provider: 'weird' }, { kind: 'success', provider: 'netease', text: '登录成功，正在同步账号资料…' }],
    [{ status: 'success', loggedIn: false }, { kind: 'none' }],
    [{ status: 'expired' }, { kind: 'fail', text: '二维码已过期，请刷新后重新扫码' }],
    [{ status: 'error', message: '被拒' }, { kind: 'fail', text: '被拒' }],
    [{ status: 'error' }, { kind: 'fail', text: '扫码确认失败，请刷新二维码重试' }],
    [{ status: 'scanned' }, { kind: 'status', text: '已扫码，请在手机确认…' }],
    [{ status: 'suspended' }, { kind: 'status', text: '扫码会话已保留，返回应用后将自动确认' }],
    [{ status: 'reconciling' }, { kind: 'status', text: '正在确认扫码结果…' }],
    [{ status: 'waiting', message: 'x' }, { kind: 'status', text: '暂时无法确认登录状态，返回应用后将继续重试' }],
    [{ status: 'waiting' }, { kind: 'none' }],
  ];
  for (const [state, outcome] of rows) assert.deepEqual(qrReconcileOutcome(state, pending), outcome, JSON.stringify(state));
  assert.deepEqual(qrReconcileOutcome({ status: 'waiting' }, { ...pending, nativeReconcile: false }), { kind: 'check' });
  assert.deepEqual(qrReconcileOutcome({ status: 'success', loggedIn: true }, { ...pending, keyPending: false }), { kind: 'none' },
    'a late success after a stop is ignored');
});

test('restored QR images: only data:image/ or the page origin', () => {
  const origin = 'http://127.0.0.1:47865';
  assert.equal(safeQrImage('data:image/png;base64,AAAA', origin), 'data:image/png;base64,AAAA');
  assert.equal(safeQrImage('/api/login/qr.png?k=1', origin), 'http://127.0.0.1:47865/api/login/qr.png?k=1');
  for (const bad of ['javascript:alert(1)', 'https://evil.example/qr.png', 'data:text/html,<b>', '//evil/x', 7]) {
    assert.equal(safeQrImage(bad, origin), '', String(bad));
  }
});

function monitorRig({ startState = { active: true, provider: 'qq' }, hasNative = true, loggedIn = false } = {}) {
  const storage = new FakeStorage();
  const log = [];
  let clock = 10000000;
  const mobile = hasNative ? {
    startNativeLoginMonitor: async (req) => { log.push(['start', req]); if (startState instanceof Error) throw startState; return startState; },
    stopNativeLoginMonitor: async () => log.push(['stop']),
    reconcileNativeLoginMonitor: async () => ({}),
  } : {};
  const dialog = {
    startPolling: () => log.push(['poll']),
    stopPolling: () => log.push(['unpoll']),
    showStatus: (text, failure) => log.push(['status', text, failure]),
    completeLogin: (p) => log.push(['complete', p]),
    openRestored: (r) => log.push(['open', r]),
    refreshLoginStatus: async () => loggedIn,
    finishRestored: (p) => log.push(['finish', p]),
    isShown: () => true,
  };
  const monitor = createQrLoginMonitor({
    mobile: () => mobile, storage, now: () => clock, origin: 'http://127.0.0.1:9', dialog: () => dialog, warn: (t) => log.push(['warn', t]),
  });
  return { storage, log, monitor, tick: (ms) => { clock += ms; }, now: () => clock };
}

test('QR watch: native monitor first, page polling when it refuses or is absent; createdAt kept across re-saves', async () => {
  const ok = monitorRig();
  await ok.monitor.watchQrLogin('qq', 'K1', 'data:image/png;base64,AA');
  const saved = JSON.parse(ok.storage.getItem(PENDING_QR_KEY));
  ok.tick(5000);
  await ok.monitor.watchQrLogin('qq', 'K1', 'data:image/png;base64,AA');
  assert.equal(JSON.parse(ok.storage.getItem(PENDING_QR_KEY)).createdAt, saved.createdAt);
  assert.deepEqual(ok.log.filter((e) => e[0] === 'poll'), []);
  assert.deepEqual(ok.log[1], ['start', { provider: 'qq', key: 'K1', baseUrl: 'http://127.0.0.1:9' }]);

  for (const startState of [{ active: true, provider: 'kugou' }, { active: false, provider: 'qq' }, new Error('x')]) {
    const r = monitorRig({ startState });
    await r.monitor.watchQrLogin('qq', 'K', '');
    assert.equal(r.log.at(-1)[0], 'poll');
    assert.match(r.log.at(-2)[1], /login monitor (rejected|start)/);
  }
  const plain = monitorRig({ hasNative: false });
  await plain.monitor.watchQrLogin('netease', 'K', '');
  assert.deepEqual(plain.log.map((e) => e[0]), ['unpoll', 'poll']);

  // Success through the native monitor: no native stop command, record removed, key forgotten.
  await ok.monitor.reconcileMobileQrLogin({ status: 'success', loggedIn: true, provider: 'qq' });
  assert.equal(ok.storage.getItem(PENDING_QR_KEY), null);
  assert.equal(ok.log.some((e) => e[0] === 'stop'), false);
  assert.deepEqual(ok.log.at(-1), ['complete', 'qq']);
  const before = ok.log.length;
  await ok.monitor.reconcileMobileQrLogin({ status: 'success', loggedIn: true, provider: 'qq' });
  assert.equal(ok.log.length, before, 'a late success is ignored');
});

test('QR restore after relaunch: too old or unreadable records are removed without opening the dialog', async () => {
  const old = monitorRig();
  old.storage.setItem(PENDING_QR_KEY, JSON.stringify({ provider: 'qq', key: 'K', image: '', createdAt: old.now() - 601000 }));
  assert.equal(await old.monitor.restorePendingMobileQrLogin(), false);
  assert.equal(old.storage.getItem(PENDING_QR_KEY), null);
  assert.equal(old.log.some((e) => e[0] === 'open'), false);

  const future = monitorRig();
  future.storage.setItem(PENDING_QR_KEY, JSON.stringify({ provider: 'qq', key: 'K', createdAt: future.now() + 1000 }));
  await future.monitor.restorePendingMobileQrLogin();
  assert.equal(future.storage.getItem(PENDING_QR_KEY), null);

  const fresh = monitorRig();
  fresh.storage.setItem(PENDING_QR_KEY, JSON.stringify({
    provider: 'kugou', key: 'K', image: 'javascript:alert(1)', createdAt: fresh.now() - 1000,
  }));
  await fresh.monitor.restorePendingMobileQrLogin();
  assert.deepEqual(fresh.log[0], ['open', { provider: 'kugou', key: 'K', image: '' }]);
  assert.equal(fresh.log.some((e) => e[0] === 'start'), true, 'not yet logged in: the watch starts again');

  const done = monitorRig({ loggedIn: true });
  done.storage.setItem(PENDING_QR_KEY, JSON.stringify({ provider: 'netease', key: 'K', createdAt: done.now() }));
  await done.monitor.restorePendingMobileQrLogin();
  assert.equal(done.storage.getItem(PENDING_QR_KEY), null);
  assert.deepEqual(done.log.at(-1), ['finish', 'netease']);
  assert.equal(done.monitor.pendingKey, '');
});

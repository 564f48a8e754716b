import assert from 'node:assert/strict';
import { test } from 'node:test';
import { qrCheckOutcome, qqSessionOutcome } from '../assets/accounts/login-rules.js';

// [service, reply, text, kind, stops, logs in]
const CASES = [
  ['netease', { code: 800 }, '二维码已过期, 请刷新', 'fail', true, false],
  ['netease', { code: 801 }, '请在 App 中扫码', '', false, false],
  ['netease', { code: 802 }, '已扫码, 请在手机确认…', 'scan', false, false],
  ['netease', { code: 803, loggedIn: true, nickname: 'n' }, '登录成功！', 'scan', true, true],
  ['netease', { code: 803, loggedIn: true, pendingProfile: true }, '登录成功，正在同步账号资料…', 'scan', true, true],
  ['netease', { code: 803, hasCookie: true }, '登录成功，正在同步账号资料…', 'scan', true, true],
  ['netease', { code: 803 }, '扫码已确认，但没有拿到登录凭证，请刷新二维码重试', 'fail', true, false],
  ['qq', { code: 800 }, 'QQ 二维码已过期，请刷新', 'fail', true, false],
  ['qq', { code: 801 }, '请使用 QQ 音乐 App 扫码', '', false, false],
  ['qq', { code: 802 }, '已扫码，请在手机确认…', 'scan', false, false],
  ['qq', { code: 803, loggedIn: true }, 'QQ 音乐登录成功，正在同步歌单…', 'scan', true, true],
  ['qq', { error: 'QR_FAILED', message: '<b>会话失效</b>' }, '<b>会话失效</b>', 'fail', true, false],
  ['qq', { error: 'QR_FAILED' }, 'QR_FAILED', 'fail', true, false],
  ['kugou', { code: 800 }, 'Kugou QR expired, refresh and try again', 'fail', true, false],
  ['kugou', { code: 801 }, 'Use Kugou Music App to scan', '', false, false],
  ['kugou', { code: 802 }, 'Scanned. Confirm login on your phone', 'scan', false, false],
  ['kugou', { code: 803, loggedIn: true, nickname: 'k' }, 'Kugou login success, syncing playlists...', 'scan', true, true],
  ['kugou', { code: 803, message: 'no token' }, 'no token', 'fail', true, false],
  ['kugou', { code: 803 }, 'Kugou login confirmed but token missing', 'fail', true, false],
];

test('QR check replies: status line, polling and login by service', () => {
  for (const [service, reply, text, kind, stops, logsIn] of CASES) {
    const out = qrCheckOutcome(service, reply);
    const what = `${service} ${JSON.stringify(reply)}`;
    assert.deepEqual([out.text, out.kind, !!out.stop, !!out.login], [text, kind, stops, logsIn], what);
  }
  // Codes the dialog does not know, and a QQ 803 that is not logged in yet, change nothing.
  for (const [service, reply] of [['netease', { code: 0 }], ['qq', { code: 803 }], ['kugou', {}], ['netease', null]]) {
    assert.equal(qrCheckOutcome(service, reply), null, `${service} ${JSON.stringify(reply)}`);
  }
});

test('a NetEase confirmation with a cookie but no profile logs in as pending', () => {
  const out = qrCheckOutcome('netease', { code: 803, hasCookie: true, loggedIn: false });
  assert.deepEqual(out.login, { code: 803, hasCookie: true, loggedIn: true, pendingProfile: true, nickname: '网易云用户' });
  assert.equal(out.settleMs, 1200);
  assert.equal(qrCheckOutcome('netease', { code: 803, hasCookie: true, nickname: '阿星' }).login.nickname, '阿星');
  assert.equal(qrCheckOutcome('netease', { code: 803, loggedIn: true }).settleMs, 500);
});

test('Kugou and QQ Music welcome toasts', () => {
  assert.equal(qrCheckOutcome('kugou', { code: 803, loggedIn: true, nickname: 'k' }).toast, 'Kugou synced: k');
  assert.equal(qrCheckOutcome('kugou', { code: 803, loggedIn: true, userId: 7 }).toast, 'Kugou synced: 7');
  assert.equal(qrCheckOutcome('kugou', { code: 803, loggedIn: true }).toast, 'Kugou synced: 酷狗音乐');
  assert.equal(qrCheckOutcome('qq', { code: 803, loggedIn: true }).toast, 'QQ 音乐已登录');
});

test('a QQ Music session is complete only with the playback key and a whole login', () => {
  const cases = [
    [{ playbackKeyReady: true }, false, 'QQ 音乐会话已保存', 'QQ 音乐已登录: '],
    [{ playbackKeyReady: true }, true, 'QQ 账号已同步，播放授权不完整，部分歌曲会自动换源', 'QQ 账号已同步: '],
    [{ playbackKeyReady: false }, false, 'QQ 账号已同步，播放授权不完整，部分歌曲会自动换源', 'QQ 账号已同步: '],
    [{}, false, 'QQ 账号已同步，播放授权不完整，部分歌曲会自动换源', 'QQ 账号已同步: '],
  ];
  for (const [reply, partial, text, prefix] of cases) {
    assert.deepEqual(qqSessionOutcome(reply, partial), { text, toastPrefix: prefix }, JSON.stringify([reply, partial]));
  }
});

import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  normalizeQqStatus, normalizeKugouStatus, normalizeNeteaseStatus, membershipLevel, capsuleVipTag, loginCardVipLabel,
  accountDialogLine, activeAccountService, dualViewStep, avatarAddress,
} from '../assets/accounts/account-state.js';
import {
  likeKind, likeKey, isLikedPlaylist, collectFailureText, neteaseLikeSucceeded, withRetries, KUGOU_LIKE_WAITS, likeCheckApplies,
} from '../assets/accounts/like-rules.js';

test('membership level by service', () => {
  const cases = [
    ['netease', { vipType: 11 }, 'svip'], ['netease', { vipType: 10 }, 'svip'], ['netease', { vipType: 1 }, 'vip'],
    ['netease', { vipType: 0 }, 'none'], ['netease', { vipLevel: 'SVIP', vipType: 0 }, 'svip'],
    ['netease', { vipLevel: 'gold', isVip: true }, 'vip'], ['qq', { is_svip: true }, 'svip'], ['qq', { vip_type: '2' }, 'vip'],
    ['kugou', { vipType: 12 }, 'vip'], ['kugou', { isSvip: true }, 'none'], ['kugou', {}, 'none'], ['qq', null, 'none'],
  ];
  for (const [service, status, want] of cases) assert.equal(membershipLevel(service, status), want, JSON.stringify([service, status]));
});

test('labels: capsule tag, login card, account dialog line', () => {
  const ne = { vipType: 11, userId: 7 };
  assert.deepEqual([capsuleVipTag('netease', ne), loginCardVipLabel('netease', ne)], ['SVIP', '网易云 SVIP']);
  assert.deepEqual(accountDialogLine('netease', ne), { text: 'UID: 7  ·  网易云 SVIP', color: 'rgba(244,210,138,0.86)' });
  assert.deepEqual(accountDialogLine('qq', { userId: '' }), { text: 'UID: -', color: 'rgba(0,245,212,0.58)' });
  const kg = normalizeKugouStatus({ loggedIn: true, vipType: 0, isVip: false, userId: 5 });
  assert.deepEqual([capsuleVipTag('kugou', kg), loginCardVipLabel('kugou', kg)], ['', '酷狗普通会话']);
  const kgVip = normalizeKugouStatus({ loggedIn: true, vip_type: 1 });
  assert.deepEqual([capsuleVipTag('kugou', kgVip), loginCardVipLabel('kugou', kgVip)], ['KG VIP', 'Kugou VIP']);
  assert.equal(accountDialogLine('kugou', kgVip).text, 'UID: -  ·  酷狗 VIP 会员');
});

test('status normalisation', () => {
  const qq = normalizeQqStatus({ loggedIn: true, uin: 123, vip_type: 1, vip_level: 'vip', profileUnavailable: true, nickname: 'n', playbackKeyReady: true });
  assert.deepEqual([qq.userId, qq.vipType, qq.vipLevel, qq.stale, qq.playbackKeyReady, qq.avatar], ['123', 1, 'vip', true, true, '']);
  const qqOut = normalizeQqStatus({ loggedIn: false, playbackKeyReady: true });
  assert.deepEqual([qqOut.playbackKeyReady, qqOut.nickname, qqOut.provider], [false, 'QQ 音乐', 'qq']);
  const kgOut = normalizeKugouStatus({ loggedIn: false, nickname: 'x', vipType: 3 });
  assert.deepEqual([kgOut.preview, kgOut.nickname, kgOut.vipType, kgOut.vipLabel], [true, '酷狗音乐', 0, '无 VIP']);
  const kg = normalizeKugouStatus({ loggedIn: true, is_svip: 1, vipLabel: '豪华VIP', playbackKeyReady: false });
  assert.deepEqual([kg.isVip, kg.isSvip, kg.vipLevel, kg.vipLabel, kg.playbackKeyReady, kg.preview], [true, true, 'svip', '豪华VIP', false, false]);
  assert.equal(normalizeNeteaseStatus({}).loggedIn, false);
  assert.equal(normalizeNeteaseStatus(null).loggedIn, false);
});

test('active service, "全都要" steps and avatars', () => {
  const st = (ne, qq, kg) => ({ netease: { loggedIn: ne }, qq: { loggedIn: qq }, kugou: { loggedIn: kg } });
  assert.equal(activeAccountService('qq', st(true, false, true)), 'netease');
  assert.equal(activeAccountService('kugou', st(true, false, true)), 'kugou');
  assert.equal(activeAccountService('qq', st(false, false, false)), 'netease');
  assert.deepEqual(dualViewStep(st(false, true, false)), { login: 'netease' });
  assert.deepEqual(dualViewStep(st(true, false, false)), { login: 'qq' });
  assert.deepEqual(dualViewStep(st(true, false, true)), { showAll: true });
  assert.equal(avatarAddress('qq', 'https://a/b.jpg', 5), '/api/cover?url=https%3A%2F%2Fa%2Fb.jpg&t=5');
  for (const bad of ['javascript:alert(1)', '', null]) assert.match(avatarAddress('qq', bad), /^data:image\/svg\+xml,/);
});

test('likes: who can be liked, the liked-songs playlist, collect failure texts', () => {
  const kinds = [[{ id: 1 }, 'netease'], [{ provider: 'qq', mid: 'm' }, null], [{ type: 'local', id: 1 }, null],
    [{ type: 'podcast', id: 1 }, null], [{ provider: 'kugou', hash: 'ab' }, 'kugou'], [{ name: 'x' }, null]];
  for (const [song, want] of kinds) assert.equal(likeKind(song), want, JSON.stringify(song));
  assert.equal(likeKey({ provider: 'kugou', hash: 'ab' }), 'AB');
  assert.equal(isLikedPlaylist({ specialType: 5, name: 'x' }, ''), true);
  assert.equal(isLikedPlaylist(null, '某人喜欢的音乐'), true);
  assert.equal(isLikedPlaylist({ name: 'My LIKED songs' }, ''), true);
  assert.equal(isLikedPlaylist({ name: '收藏' }, ''), false);
  const texts = [[null, '收藏失败'], [{ error: 'LOGIN_REQUIRED' }, '登录后可同步到网易云'],
    [{ message: 'Song already exists' }, '歌曲已在歌单中'], [{ msg: '重复添加' }, '歌曲已在歌单中'],
    [{ error: 'QUOTA' }, '收藏失败: QUOTA'], [{}, '收藏失败']];
  for (const [reply, want] of texts) assert.equal(collectFailureText(reply), want, JSON.stringify(reply));
  const likeReplies = [[{ code: 200, liked: true }, true], [{ code: 301, liked: true }, false], [{ liked: true }, true],
    [{ error: 'LOGIN_REQUIRED' }, false], [null, false], [{ code: '200' }, true]];
  for (const [reply, want] of likeReplies) assert.equal(neteaseLikeSucceeded(reply), want, JSON.stringify(reply));
});

test('Kugou like retries: waits 650 ms then 1,300 ms, stops at the first success', async () => {
  const waits = [];
  const replies = [{ error: 'E1' }, { success: false }, { success: true }];
  const result = await withRetries(async () => replies.shift(), KUGOU_LIKE_WAITS, async (ms) => waits.push(ms));
  assert.deepEqual([result.ok, waits], [true, [650, 1300]]);
  const failed = await withRetries(async () => ({ error: 'LAST' }), KUGOU_LIKE_WAITS, async () => {});
  assert.deepEqual([failed.ok, failed.error], [false, 'LAST']);
  const thrown = await withRetries(async () => { throw new Error('net'); }, KUGOU_LIKE_WAITS, async () => {});
  assert.equal(thrown.ok, false);
  assert.deepEqual([likeCheckApplies(1, 4), likeCheckApplies(1, 5)], [true, false]);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PlayQueue } from '../assets/player/queue.js';
import { qqQualityRetry, otherServiceFallback, skipFailedTrack } from '../assets/player/fallback.js';

// A recording stand-in for the page: notices, starts and searches are logged in order.
function fakePlayer({ items, index = 0, search = async () => ({ songs: [] }), now = () => 1e6 } = {}) {
  const log = [];
  const queue = new PlayQueue({ now });
  queue.replace(items, index);
  let token = 1;
  const player = {
    queue,
    log,
    state: { qqCap: '', preference: 'hires' },
    isCurrent: (t) => t === token,
    moveToken: () => { token += 1; },
    startAt: async (i, options) => { log.push(['start', i, options]); },
    notice: (title, body) => log.push(['notice', title, body]),
    hideMist: () => {},
    fetchJson: async (address) => { log.push(['fetch', address]); return search(address, player); },
    copy: (r) => ({ ...r }),
    queueChanged: (reason) => log.push(['queue', reason]),
    giveUp: (i, reason, cause) => log.push(['giveUp', i, reason, cause]),
  };
  return player;
}

const qqSong = { source: 'qq', mid: 'M', name: '晴天', artist: '周杰伦' };
const neSong = { id: 7, name: '晴天', artists: [{ name: '周杰伦' }] };

test('QQ retry starts the next lower quality and carries the cap', async () => {
  const player = fakePlayer({ items: [qqSong] });
  assert.equal(await qqQualityRetry(player, qqSong, 0, 1, { manual: true }, { url: '' }, 'hires'), true);
  assert.equal(player.state.qqCap, 'exhigh');
  assert.deepEqual(player.log, [
    ['notice', 'QQ 音质自动兼容', '当前音质启动失败，正在切到 极高。'],
    ['start', 0, { manual: true, qualityOverride: 'exhigh', qqQualityTried: ['hires'] }],
  ]);
  const second = fakePlayer({ items: [qqSong] });
  const options = { qualityOverride: 'exhigh', qqQualityTried: ['hires'] };
  assert.equal(await qqQualityRetry(second, qqSong, 0, 1, options, { level: 'exhigh' }, 'exhigh'), true);
  assert.deepEqual(second.log[1][2].qualityOverride, 'standard');
  assert.equal(second.state.qqCap, '');
  const last = fakePlayer({ items: [qqSong] });
  assert.equal(await qqQualityRetry(last, qqSong, 0, 1, { qqQualityTried: ['hires', 'exhigh'] }, {}, 'standard'), false);
  assert.equal(await qqQualityRetry(last, qqSong, 0, 2, {}, {}, 'hires'), false, 'stale token');
  assert.deepEqual(last.log, []);
});

test('other-service fallback: search order, substitute replaces the item and starts at depth 1', async () => {
  const player = fakePlayer({
    items: [qqSong, { id: 2, name: 'B' }],
    search: async () => ({ result: { songs: [{ id: 1, name: '晴天', artist: '五月天' }, neSong] } }),
  });
  const handled = await otherServiceFallback(player, qqSong, { reason: 'vip_required' }, 0, 1,
    { manual: true, qualityOverride: 'exhigh', qqQualityTried: ['hires'] });
  assert.equal(handled, true);
  assert.deepEqual(player.queue.items[0], { ...neSong, autoFallbackFrom: 'qq' });
  assert.deepEqual(player.log, [
    ['notice', '正在自动换源', 'QQ 音乐 当前不可播，正在查找 网易云 的同名同歌手版本。'],
    ['fetch', `/api/search?keywords=${encodeURIComponent('晴天 周杰伦')}&limit=12`],
    ['queue', 'source-fallback'],
    ['notice', '已自动切换音源', '晴天 已从 QQ 音乐 切到 网易云。'],
    ['start', 0, { manual: true, fallbackDepth: 1 }],
  ]);
});

test('NetEase and Kugou records search the right service with the right limit', async () => {
  const cases = [
    [neSong, `/api/qq/search?keywords=${encodeURIComponent('晴天 周杰伦')}&limit=8`],
    [{ source: 'kugou', hash: 'H', name: 'K', artist: 'A' }, '/api/search?keywords=K%20A&limit=12'],
  ];
  for (const [record, address] of cases) {
    const player = fakePlayer({ items: [record, { id: 9 }] });
    await otherServiceFallback(player, record, {}, 0, 1, {});
    assert.deepEqual(player.log[1], ['fetch', address]);
  }
});

test('fallback ends: no third search, login kept for the notice, local files and failed searches', async () => {
  const items = [neSong, { id: 2, name: 'B' }];
  const cases = [
    // name, record, reply, options, search, handled, last log entry
    ['substitute failing again is skipped', neSong, {}, { fallbackDepth: 1 }, null, true,
      ['notice', '已跳过受限歌曲', '自动换源后的版本仍不可播，正在播放下一首。']],
    ['login required without a match', neSong, { reason: 'login_required' }, {}, async () => ({ songs: [] }), false,
      ['fetch', `/api/qq/search?keywords=${encodeURIComponent('晴天 周杰伦')}&limit=8`]],
    ['no match', neSong, {}, {}, async () => ({ songs: [] }), true,
      ['notice', '已跳过受限歌曲', '没有找到同名同歌手的 QQ 音乐 版本，正在播放下一首。']],
    ['search fails', neSong, {}, {}, async () => { throw new Error('down'); }, true,
      ['notice', '已跳过受限歌曲', '自动换源搜索失败，正在播放下一首。']],
    // The route's own failure form: an "error" beside an empty list is a failed search, not "no match".
    ['search answers its failure', neSong, {}, {}, async () => ({ error: 'upstream down', songs: [] }), true,
      ['notice', '已跳过受限歌曲', '自动换源搜索失败，正在播放下一首。']],
    ['local file', { type: 'local', name: 'x', artist: 'y' }, {}, {}, null, false, undefined],
    ['podcast', { source: 'podcast', name: 'x', artist: 'y' }, {}, {}, null, false, undefined],
  ];
  for (const [name, record, reply, options, search, handled, last] of cases) {
    const player = fakePlayer({ items, search: search || (async () => assert.fail('no search expected')) });
    assert.equal(await otherServiceFallback(player, record, reply, 0, 1, options), handled, name);
    const searches = player.log.filter((e) => e[0] === 'fetch').length;
    assert.ok(searches <= 1, name);
    const notStarted = player.log.filter((e) => e[0] === 'start');
    if (handled && name !== 'login required without a match') {
      assert.deepEqual(notStarted, [['start', 1, { fallbackDepth: 0, skipOrigin: 0 }]], name);
      assert.deepEqual(player.log.at(-2), last, name);
    } else {
      assert.deepEqual(player.log.at(-1), last, name);
    }
  }
});

test('a search answered after the start token moved on changes nothing', async () => {
  const player = fakePlayer({
    items: [neSong, { id: 2 }],
    search: async (_, p) => { p.moveToken(); return { songs: [{ ...qqSong }] }; },
  });
  assert.equal(await otherServiceFallback(player, neSong, {}, 0, 1, {}), true);
  assert.deepEqual(player.queue.items[0], neSong);
  assert.equal(player.log.filter((e) => e[0] === 'start').length, 0);
});

test('skip ends: a single item or an exhausted queue gives up on the item first asked for', async () => {
  const single = fakePlayer({ items: [neSong] });
  await skipFailedTrack(single, 0, 1, '没有找到…，正在播放下一首。', { cause: '网易云音乐服务暂时不可用' });
  assert.deepEqual(single.log, [['giveUp', 0, 'single', '网易云音乐服务暂时不可用']]);
  // The user asked for item 1; its skip tried item 0, which failed too: back to item 1.
  const all = fakePlayer({ items: [neSong, { id: 2, _lastPlaybackFailAt: 1e6 - 100 }], index: 0 });
  await skipFailedTrack(all, 0, 1, 'x', { skipOrigin: 1, cause: 'c' });
  assert.deepEqual(all.log, [['giveUp', 1, 'exhausted', 'c']]);
  const chained = fakePlayer({ items: [neSong, { id: 2 }, { id: 3 }] });
  await skipFailedTrack(chained, 1, 1, 'x', { skipOrigin: 1 });
  assert.deepEqual(chained.log.at(-1), ['start', 2, { fallbackDepth: 0, skipOrigin: 1 }]);
  const stale = fakePlayer({ items: [neSong, { id: 2 }] });
  await skipFailedTrack(stale, 0, 5, 'x');
  assert.deepEqual(stale.log, []);
  const plain = fakePlayer({ items: [neSong, { id: 2 }] });
  await skipFailedTrack(plain, 0, 1, '');
  assert.deepEqual(plain.log[0], ['notice', '已跳过受限歌曲', '未找到同名同歌手的另一个平台版本，正在播放下一首。']);
  assert.equal(plain.queue.index, 1);
});

// Quality ladder and source fallback in the page, against stubbed song-URL and search routes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPlayerPage, withPlayer, stubRoutes, audioPlaying, startQueue, fallbackNotice } from './player-helpers.mjs';


test('other-service fallback: NetEase to QQ, a failing substitute is skipped without a third search', async (t) => {
  await withPlayerPage(t, {}, async ({ page }) => {
    const asked = await stubRoutes(page, (path) => {
      if (path === '/api/song/url') return { url: '', reason: 'copyright_unavailable' };
      if (path === '/api/qq/search') return { songs: [{ source: 'qq', mid: 'QM', name: '晴天', artist: '周杰伦' }] };
      if (path === '/api/qq/song/url') return { url: '', level: 'standard' };
      if (path === '/api/kugou/song/url') return { url: 'http://music.example/k.mp3', level: 'standard' };
      return { songs: [] };
    });
    await startQueue(page, [{ id: 1, name: '晴天', artist: '周杰伦' }, { source: 'kugou', hash: 'KH', name: 'K', artist: 'Y' }]);
    await audioPlaying(page);
    assert.deepEqual(asked, [
      '/api/song/url?id=1&quality=hires',
      `/api/qq/search?keywords=${encodeURIComponent('晴天 周杰伦')}&limit=8`,
      '/api/qq/song/url?mid=QM&mediaMid=&quality=hires',
      '/api/qq/song/url?mid=QM&mediaMid=&quality=exhigh',
      `/api/kugou/song/url?hash=KH&albumAudioId=&albumId=&qualityHashes=${encodeURIComponent('{}')}&quality=hires`,
    ]);
    const state = await withPlayer(page, (p) => ({
      queue: p.queue.items.map((r) => r.mid || r.hash), from: p.queue.items[0].autoFallbackFrom, index: p.queue.index,
    }));
    assert.deepEqual(state, { queue: ['QM', 'KH'], from: 'netease', index: 1 });
    assert.deepEqual(await fallbackNotice(page), ['已跳过受限歌曲', '自动换源后的版本仍不可播，正在播放下一首。']);
  });
});

test('a Kugou song without an address is looked for on NetEase and the substitute plays', async (t) => {
  await withPlayerPage(t, {}, async ({ page }) => {
    const asked = await stubRoutes(page, (path) => {
      if (path === '/api/kugou/song/url') return { url: '', reason: 'paid_required', message: '酷狗没有返回当前账号可播放地址' };
      if (path === '/api/search') return { result: { songs: [{ id: 9, name: 'K', artists: [{ name: 'Y' }] }] } };
      return { url: 'http://music.example/9.mp3', level: 'hires' };
    });
    await startQueue(page, [{ source: 'kugou', hash: 'KH', albumId: 3, albumAudioId: 4, qualityHashes: { lossless: 'SQH' },
      name: 'K', artist: 'Y' }]);
    await audioPlaying(page);
    assert.deepEqual(asked, [
      `/api/kugou/song/url?hash=KH&albumAudioId=4&albumId=3&qualityHashes=${encodeURIComponent('{"lossless":"SQH"}')}&quality=hires`,
      '/api/search?keywords=K%20Y&limit=12',
      '/api/song/url?id=9&quality=hires',
    ]);
    assert.deepEqual(await fallbackNotice(page), ['已自动切换音源', 'K 已从 酷狗音乐 切到 网易云。']);
  });
});

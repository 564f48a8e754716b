import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  trackProvider, providerLabel, otherService, trackDuration, queueKey, coverAddress, formatTime,
} from '../assets/player/track.js';
import { safeImageAddress, safeMediaAddress, cssImageUrl } from '../assets/player/safe-address.js';
import { normalizeSearchText, artistNames, sameSongOnOtherService, substituteQuery } from '../assets/player/same-song.js';

test('service of a record, its label and the other service', () => {
  const cases = [
    [{ provider: 'qq' }, 'qq', 'QQ 音乐', 'netease'],
    [{ source: 'qq', type: 'kugou' }, 'qq', 'QQ 音乐', 'netease'],
    [{ type: 'kugou' }, 'kugou', '酷狗音乐', 'netease'],
    [{ type: 'podcast' }, 'netease', '网易云', 'qq'],
    [{ type: 'local' }, 'netease', '网易云', 'qq'],
    [{}, 'netease', '网易云', 'qq'],
  ];
  for (const [record, service, label, other] of cases) {
    assert.equal(trackProvider(record), service, JSON.stringify(record));
    assert.equal(providerLabel(record), label);
    assert.equal(otherService(record), other);
  }
});

test('duration: milliseconds above 1000 for service records, seconds for local files', () => {
  const cases = [
    [{ duration: 245000 }, 245],
    [{ duration: 245 }, 245],
    [{ duration: 1500 }, 1.5],
    [{ durationMs: '200000' }, 200],
    [{ dt: 180000 }, 180],
    [{ duration: '', dt: 180000 }, 180],
    [{ duration: 'abc', dt: 180000 }, 0],
    [{ duration: -3 }, 0],
    [{ duration: Infinity }, 0],
    [{}, 0],
    [{ type: 'local', duration: 3725.4 }, 3725.4],
    [{ source: 'local', duration: 1200 }, 1200],
    [{ type: 'local', durationMs: 1200000 }, 1200],
  ];
  for (const [record, want] of cases) assert.equal(trackDuration(record), want, JSON.stringify(record));
});

test('queue keys by service and kind', () => {
  const cases = [
    [{ provider: 'qq', mid: 'M1', id: 5 }, 'qq:M1'],
    [{ source: 'qq', songmid: 'S1' }, 'qq:S1'],
    [{ source: 'qq', name: 'A', artist: 'B' }, 'qq:A|B'],
    [{ source: 'kugou', hash: 'H', id: 3 }, 'kugou:H'],
    [{ source: 'kugou', id: 3 }, 'kugou:3'],
    [{ type: 'podcast', programId: 77, id: 1 }, 'podcast:77'],
    [{ type: 'local', localKey: 'a.mp3:10:5' }, 'local:a.mp3:10:5'],
    [{ id: 0 }, 'song:0'],
    [{ id: 123, name: 'x' }, 'song:123'],
    [{ name: 'A' }, 'A|'],
    [{}, '|'],
  ];
  for (const [record, want] of cases) assert.equal(queueKey(record), want);
});

test('cover address: size parameter, cover proxy for NetEase, custom cover first, unsafe dropped', () => {
  const ne = 'http://p1.music.126.net/a.jpg?param=100y100';
  const cases = [
    [{ provider: 'netease', cover: ne }, 60, `/api/cover?url=${encodeURIComponent('http://p1.music.126.net/a.jpg?param=60y60')}`],
    [{ provider: 'qq', cover: ne }, 60, 'http://p1.music.126.net/a.jpg?param=60y60'],
    [{ source: 'qq', cover: 'https://y.gtimg.cn/a.jpg' }, 80, 'https://y.gtimg.cn/a.jpg?param=80y80'],
    [{ source: 'qq', cover: 'https://y.gtimg.cn/a.jpg?x=1&PARAM=3Y3' }, 96, 'https://y.gtimg.cn/a.jpg?x=1&PARAM=96y96'],
    [{ source: 'qq', cover: 'https://y.gtimg.cn/a.jpg?param=big' }, 60, 'https://y.gtimg.cn/a.jpg?param=big&param=60y60'],
    [{ provider: 'netease', cover: 'data:image/png;base64,AA' }, 60, 'data:image/png;base64,AA'],
    [{ provider: 'netease', cover: 'ftp://x/a.jpg' }, 60, ''],
    [{ source: 'kugou', cover: 'javascript:alert(1)' }, 60, ''],
    [{ source: 'kugou', cover: 'data:text/html,<b>' }, 60, ''],
    [{ cover: '' }, 60, ''],
    [{ provider: 'netease', cover: ne, customCover: 'blob:http://127.0.0.1/x' }, 60, 'blob:http://127.0.0.1/x'],
    [{ provider: 'netease', cover: ne, customCover: 'javascript:x' }, 60,
      `/api/cover?url=${encodeURIComponent('http://p1.music.126.net/a.jpg?param=60y60')}`],
  ];
  for (const [record, size, want] of cases) assert.equal(coverAddress(record, size), want, JSON.stringify(record));
  assert.equal(coverAddress({ cover: ne }, 60, () => 'data:image/jpeg;base64,BB'), 'data:image/jpeg;base64,BB');
});

test('address allow-list for images, media and CSS', () => {
  const cases = [
    // address, image, media
    ['https://a/b.jpg', true, true],
    ['HTTP://a/b', true, true],
    ['blob:http://127.0.0.1/uuid', true, true],
    ['data:image/png;base64,AA', true, false],
    ['data:audio/wav;base64,AA', false, false],
    ['/api/audio?url=x', true, true],
    ['//evil.example/x', false, false],
    ['/\\evil.example/x', false, false],
    ['javascript:alert(1)', false, false],
    [' JavaScript:alert(1)', false, false],
    ['quillbeat-local://media/a.mp3', false, false],
    ['file:///etc/passwd', false, false],
    [{}, false, false],
  ];
  for (const [address, image, media] of cases) {
    assert.equal(!!safeImageAddress(address), image, `image ${address}`);
    assert.equal(!!safeMediaAddress(address), media, `media ${address}`);
  }
  assert.equal(cssImageUrl('https://a/b") , url("x'), 'url("https://a/b\\22 ) , url(\\22 x")');
  assert.equal(cssImageUrl('javascript:x'), '');
});

test('time text: minutes and two-digit seconds, hours from one hour on', () => {
  const cases = [[0, '0:00'], [NaN, '0:00'], [-4, '0:00'], [59.9, '0:59'], [61, '1:01'], [3599, '59:59'],
    [3600, '1:00:00'], [3725, '1:02:05']];
  for (const [seconds, want] of cases) assert.equal(formatTime(seconds), want);
});

test('same song on the other service: normalised title and one shared artist', () => {
  assert.equal(normalizeSearchText('Love Story (Taylor’s Version) - Live!'), 'lovestorylive');
  assert.deepEqual(artistNames({ artists: [{ name: 'A B' }], artist: 'C / D feat. E, F、G & H ft I' }),
    ['ab', 'c', 'd', 'e', 'f', 'g', 'h', 'i']);
  const me = { name: '晴天（Live）', artist: '周杰伦' };
  const cases = [
    [{ name: '晴天', artist: '周杰伦' }, true],
    [{ name: '晴天', artists: [{ name: '周杰伦' }] }, true],
    [{ name: '晴天', artist: '五月天 / 周杰伦' }, true],
    [{ name: '晴天', artist: '五月天' }, false],
    [{ name: '晴天', artist: '' }, false],
    [{ name: '雨天', artist: '周杰伦' }, false],
    [{ title: '晴 天', artist: '周杰伦' }, true],
  ];
  for (const [other, want] of cases) assert.equal(sameSongOnOtherService(me, other), want, JSON.stringify(other));
  assert.equal(sameSongOnOtherService({ name: 'X' }, { name: 'X' }), false);
  assert.equal(substituteQuery({ title: ' T ', artists: [{ name: 'A' }] }), 'T  A');
  assert.equal(substituteQuery({}), '');
});

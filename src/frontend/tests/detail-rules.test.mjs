import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  artistNames, artistNameMatches, firstArtistForLookup, detailDurationSeconds, formatDetailDuration, qqSingerMid,
  neteaseArtistId, commentsRequest, artistRequest, commentPaging, mergeCommentPage,
} from '../assets/detail/detail-rules.js';

test('artist names and matching', () => {
  assert.deepEqual(artistNames('A / B, C、 D'), ['A', 'B', 'C', 'D']);
  assert.deepEqual(artistNames('AC/DC'), ['AC/DC']);
  assert.equal(artistNameMatches(['Jay Chou'], 'jay·chou'), true);
  assert.equal(artistNameMatches(['陈奕迅'], 'Eason'), false);
  assert.equal(artistNameMatches(['（乐队）'], '乐队'), true);
  assert.equal(artistNameMatches([''], ''), false);
  const lookups = [['A feat. B', 'A'], ['A ft B', 'A'], ['A FEAT. B', 'A'], ['Aft B', 'Aft B'], ['A & B', 'A'], ['A、B', 'A'], [' / ', '']];
  for (const [input, want] of lookups) assert.equal(firstArtistForLookup(input), want, input);
});

test('durations', () => {
  assert.equal(formatDetailDuration(detailDurationSeconds({ duration: 245 })), '4:05');
  assert.equal(formatDetailDuration(detailDurationSeconds({ dt: 245000 })), '4:05');
  assert.equal(formatDetailDuration(detailDurationSeconds({ duration: 0 }, 61)), '1:01');
  assert.equal(formatDetailDuration(detailDurationSeconds({})), '未知');
});

test('which routes a song asks', () => {
  assert.equal(commentsRequest({ provider: 'kugou', hash: 'h' }), null);
  assert.equal(commentsRequest({ type: 'local', id: 1 }), null);
  assert.equal(commentsRequest({ id: 5 }), '/api/song/comments?id=5&limit=18');
  assert.equal(commentsRequest({ provider: 'qq', id: 7, songmid: 'S' }), '/api/qq/song/comments?id=7&mid=S&limit=18');
  assert.equal(neteaseArtistId({ id: 1, artists: [{ name: 'x' }, { id: 9 }] }), '9');
  assert.equal(neteaseArtistId({ provider: 'qq', id: 1, artistId: 3 }), '');
  const mids = [[{ provider: 'qq', artistId: '123', artists: [{ mid: 'M' }] }, 'M'], [{ provider: 'qq', artistId: 'X1' }, 'X1'],
    [{ provider: 'qq', artists: [{ id: '42' }] }, ''], [{ provider: 'qq', singerMid: 'S' }, 'S']];
  for (const [song, want] of mids) assert.equal(qqSingerMid(song), want, JSON.stringify(song));
  assert.equal(artistRequest({ provider: 'qq', singerMid: 'a b' }), '/api/qq/artist/detail?mid=a%20b&limit=36');
  assert.equal(artistRequest({ provider: 'kugou', hash: 'h' }), null);
});

test('comment pages: offsets, the end of the list, repeated comments', () => {
  const c = (id) => ({ id, content: `c${id}` });
  const page = (from, n) => Array.from({ length: n }, (_, i) => c(from + i));
  assert.equal(commentsRequest({ id: 5 }, 36), '/api/song/comments?id=5&limit=18&offset=36');
  assert.equal(commentsRequest({ provider: 'qq', id: 7 }, 18), null, 'the QQ route has one page');

  const song = { id: 5 };
  const cases = [
    // [what, offset, received, added, total, want more, want next offset]
    ['full first page, total unknown', 0, 18, 18, null, true, 18],
    ['full first page, total 40', 0, 18, 18, 40, true, 18],
    ['full page reaching the total', 18, 18, 18, 36, false, 36],
    ['short page ends the list', 18, 5, 5, null, false, 23],
    ['full page of repeats stops asking', 18, 18, 0, 500, false, 36],
    ['total as text', 0, 18, 18, '18', false, 18],
  ];
  for (const [what, offset, received, added, total, more, next] of cases) {
    assert.deepEqual(commentPaging({ song, offset, received, added, total }), { more, offset: next }, what);
  }
  assert.equal(commentPaging({ song: { provider: 'qq', id: 7 }, offset: 0, received: 18, added: 18, total: 99 }).more, false);

  // A comment shown on page one that reappears on page two is kept once; ones without an id stay.
  const first = mergeCommentPage([], page(1, 3));
  const second = mergeCommentPage(first.comments, [c(3), c(4), { content: 'no id' }, c(4), null]);
  assert.deepEqual(second.comments.map((x) => x.id ?? x.content), [1, 2, 3, 4, 'no id']);
  assert.equal(second.added, 2);
});

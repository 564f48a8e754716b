import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  normalizeSearchText, scoreSearchResult, mergeSearchResults, queryBoostsQq, queryNamesArtist, isVariantText,
} from '../assets/library/ranking.js';
import { withHistoryEntry, readSearchHistory, searchRequests, normalizeSearchMode } from '../assets/library/search-history.js';

test('normalisation drops brackets, punctuation and white space', () => {
  const cases = [
    ['晴天 (Live)', '晴天'],
    ['See You Again【官方MV】', 'seeyouagain'],
    ['A·B・C, D，E。F.G!H！I?J？', 'abcdefghij'],
    ['“引号” ‘单’ \'x\' "y"', '引号单xy'],
    ['a|b-c_d/e', 'abcde'],
    ['(一)中间(二)尾', '中间尾'],            // non-greedy: two bracketed parts, text between stays
    ['（全角）[方]歌', '歌'],
    ['', ''],
    [null, ''],
  ];
  for (const [input, want] of cases) assert.equal(normalizeSearchText(input), want, String(input));
});

const NE = [
  { id: 1, name: '晴天', artist: '周杰伦', album: '叶惠美' },
  { id: 2, name: '晴天 (Live)', artist: '周杰伦', album: '现场' },
  { id: 3, name: '晴天', artist: '翻唱歌手', album: '晴天' },
];
const QQ = [{ provider: 'qq', mid: 'M1', id: 9, name: '晴天', artist: '周杰伦', album: '叶惠美' }];

test('a known title: the own artist first, the QQ twin above it, live and cover versions below', () => {
  // Hand-computed: QQ 90+68+122+4 = 284; NE#1 280; NE#2 280-42 live -0.75 = 237.25;
  // NE#3 90+68-58+8 album -96 variant -46 cover -1.5 index = -35.5.
  const merged = mergeSearchResults(NE, QQ, 18, '晴天');
  assert.deepEqual(merged.map((s) => [s.id, s._searchScore]), [[9, 284], [1, 280], [2, 237.25], [3, -35.5]]);
});

test('an English title in either written form favours its own artists', () => {
  const songs = [
    { id: 10, name: 'See You Again (Cover)', artist: 'Someone', album: 'Covers' },
    { id: 11, name: 'See You Again', artist: 'Wiz Khalifa / Charlie Puth', album: 'Furious 7' },
    { id: 12, name: 'See You Again', artist: 'Band', album: 'Other' },
  ];
  for (const q of ['see you again', 'SeeYouAgain']) {
    const order = mergeSearchResults(songs, [], 18, q).map((s) => s.id);
    assert.deepEqual(order, [11, 12, 10], q);
  }
  // Another artist's recording loses 58 for a plain query, not for a variant query.
  const other = songs[2];
  assert.equal(scoreSearchResult(other, 'see you again', 0), 90 + 68 - 58);
  // Not first in its service's list: also counted as a cover of the known title.
  assert.equal(scoreSearchResult(other, 'see you again', 2), 90 + 68 - 58 - 46 - 1.5);
  assert.equal(scoreSearchResult(other, 'see you again cover', 2), 68 - 1.5);
});

test('a query with "live" does not penalise live recordings', () => {
  assert.equal(scoreSearchResult(NE[1], '晴天 live', 0), scoreSearchResult(NE[0], '晴天 live', 0));
  assert.ok(scoreSearchResult(NE[1], '晴天', 0) < scoreSearchResult(NE[0], '晴天', 0));
});

test('QQ boost words and the QQ-only singer', () => {
  const qqSong = { provider: 'qq', mid: 'x', name: 'Zzz', artist: 'Nobody' };
  const neSong = { id: 5, name: 'Zzz', artist: 'Nobody' };
  const boosts = [['qq音乐 歌', true], ['QQ 歌', true], ['aqq', false], ['歌 qq音樂', true], ['周杰倫', true],
    ['Jay Chou', true], ['jaychou', true], ['jayden', true], ['普通', false]];
  for (const [q, want] of boosts) assert.equal(queryBoostsQq(q), want, q);
  assert.equal(scoreSearchResult(qqSong, 'qq音乐', 0) - scoreSearchResult(neSong, 'qq音乐', 0), 48);
  assert.equal(scoreSearchResult(qqSong, '别的', 0) - scoreSearchResult(neSong, '别的', 0), 4);
  assert.equal(queryNamesArtist('jay chou 晴天', '周杰伦'), true);
  assert.equal(queryNamesArtist('晴天', ''), false);
  assert.equal(queryNamesArtist('a 晴天', 'a'), false); // one character is too short to count
  // The singer named in the query without matching the song's artist costs 28.
  assert.equal(scoreSearchResult(neSong, '周杰伦', 0), -28);
});

test('variant texts', () => {
  const cases = [['完整版 cover', true], ['刘亦菲版', true], ['made famous by X', true], ['madefamousby', true],
    ['DJ版', true], ['抖音版', true], ['原唱', false], ['Tribute band', true]];
  for (const [t, want] of cases) assert.equal(isVariantText(t), want, t);
});

test('merge: identity by service, empty mid is absent, nameless dropped, stable, limited', () => {
  const ne = [{ id: 1, mid: '', name: 'x' }, { id: 1, name: 'x' }, { name: '' }, { id: 2, name: 'x' }];
  const qq = [{ provider: 'qq', id: 1, name: 'x' }];
  const merged = mergeSearchResults(ne, qq, 18, 'zzz');
  assert.deepEqual(merged.map((s) => `${s.provider || 'ne'}:${s.id}`), ['qq:1', 'ne:1', 'ne:2']);
  const flat = Array.from({ length: 30 }, (_, i) => ({ id: i, name: 'same' }));
  const limited = mergeSearchResults([], [], 18, 'q');
  assert.deepEqual(limited, []);
  // Index penalty keeps service order for equal texts; limit cuts at 18.
  assert.deepEqual(mergeSearchResults(flat, [], 18, 'same').map((s) => s.id), [...Array(18).keys()]);
  const tie = mergeSearchResults([{ id: 'a', name: 'p' }], [{ provider: 'kugou', hash: 'h', id: 'b', name: 'p', playable: true }], 5, 'zz');
  assert.deepEqual(tie.map((s) => s.id), ['a', 'b']);
});

test('history: one entry per spelling, newest first, ten at most; broken storage reads empty', () => {
  let list = [];
  for (let i = 1; i <= 11; i += 1) list = withHistoryEntry(list, ` q${i} `);
  assert.equal(list.length, 10);
  assert.deepEqual([list[0], list[9]], ['q11', 'q2']);
  list = withHistoryEntry(withHistoryEntry([], 'Jay'), 'JAY');
  assert.deepEqual(list, ['JAY']);
  const store = (v) => ({ getItem: () => v });
  for (const raw of ['{bad', '{"a":1}', '"x"', null]) assert.deepEqual(readSearchHistory(store(raw)), []);
  assert.deepEqual(readSearchHistory(store('["a", "", 3, " b "]')), ['a', 'b']);
  assert.deepEqual(readSearchHistory({ getItem: () => { throw new Error('denied'); } }), []);
});

test('search requests by mode, query encoded', () => {
  assert.deepEqual(searchRequests('song', 'a&b'), {
    netease: '/api/search?keywords=a%26b&limit=14', qq: '/api/qq/search?keywords=a%26b&limit=12',
  });
  assert.deepEqual(searchRequests('netease', 'x'), { netease: '/api/search?keywords=x&limit=18', qq: null });
  assert.deepEqual(searchRequests('qq', 'x'), { netease: null, qq: '/api/qq/search?keywords=x&limit=12' });
  assert.equal(normalizeSearchMode('bogus'), 'song');
});

import assert from 'node:assert/strict';
import test from 'node:test';

import {
  cardAction, cardWindow, paneOverflow, shelfItems, tracksAddress,
} from '../assets/shelf/shelf-model.mjs';

const playlists = [
  { id: 1, name: '我喜欢的音乐', trackCount: 120, playCount: 123456, provider: 'netease' },
  { id: 'a9', name: 'QQ 收藏', trackCount: 8, playCount: 150000000, provider: 'qq', subscribed: true },
  { id: 77, name: '酷狗歌单', trackCount: 3, playCount: 9, provider: 'kugou' },
];

test('signed in: playlists split into panes, tagged by service, keyed by service', () => {
  const mine = shelfItems({ signedIn: true, playlists, podcasts: [{ key: 'k1', title: '播客', count: 4 }] });
  assert.equal(mine.source, 'library');
  assert.deepEqual(mine.items.map((i) => i.playlistId), ['1', 'kugou:77', 'podcast:k1']);
  assert.equal(mine.items[0].sub, 'NE · 120 首 · 播放 12.3万');
  assert.equal(mine.items[1].sub, 'KG · 3 首 · 播放 9');
  assert.equal(mine.items[0].tag, '我的歌单');
  assert.equal(mine.items[2].sub, '4 items');
  // The server's own form: a "name", no count or cover; the items give both.
  const served = shelfItems({ signedIn: true, playlists: [], podcasts: [{ key: 'k2', name: '我的电台', items: [{ cover: 'http://c/1.jpg' }, {}] }] });
  assert.deepEqual([served.items[0].title, served.items[0].sub, served.items[0].cover], ['我的电台', '2 items', 'http://c/1.jpg']);

  const fav = shelfItems({ signedIn: true, playlists, pane: 'fav' });
  assert.deepEqual(fav.items.map((i) => [i.playlistId, i.tag, i.sub]), [['qq:a9', '收藏歌单', 'QQ · 8 首 · 播放 1.5亿']]);

  // An empty pane falls back to the other; merged puts everything in one line, mine first.
  assert.equal(shelfItems({ signedIn: true, playlists: [playlists[1]], pane: 'mine' }).pane, 'fav');
  const merged = shelfItems({ signedIn: true, playlists, merged: true, showPodcasts: false });
  assert.deepEqual(merged.items.map((i) => i.playlistId), ['1', 'kugou:77', 'qq:a9']);
});

test('signed out, or nothing to show: the queue, with the current track marked', () => {
  const queue = [{ name: 'A', artist: 'X' }, { name: 'B' }, { name: 'C', artist: 'Z' }];
  for (const state of [{ signedIn: false, playlists }, { signedIn: true, playlists: [] }]) {
    const q = shelfItems({ ...state, queue, currentIndex: 1 });
    assert.equal(q.source, 'queue');
    assert.deepEqual(q.items.map((i) => [i.title, i.sub, i.tag]), [['A', 'X', '#1'], ['B', '未知歌手', '正在播放'], ['C', 'Z', '#3']]);
  }
});

test('forty playlists build eleven cards around the centre', () => {
  assert.deepEqual(cardWindow(0, 40), [0, 1, 2, 3, 4, 5]);
  const around30 = cardWindow(30, 40);
  assert.equal(around30.length, 11);
  assert.deepEqual([around30[0], around30.at(-1)], [25, 35]);
  assert.deepEqual(cardWindow(39.4, 40).at(-1), 39);
  assert.deepEqual(cardWindow(3, 0), []);
});

test('card actions and the route of each card', () => {
  assert.deepEqual(cardAction({ type: 'queue', queueIndex: 2 }), { kind: 'playQueue', index: 2 });
  assert.deepEqual(cardAction({ type: 'playlist', playlistId: 'kugou:77', title: 'T' }), { kind: 'loadPlaylist', playlistId: 'kugou:77', title: 'T' });
  assert.deepEqual(cardAction(undefined), { kind: 'empty' });
  const cases = [
    ['1', '/api/playlist/tracks?id=1'],
    ['qq:a9', '/api/qq/playlist/tracks?id=a9'],
    ['kugou:77', '/api/kugou/playlist/tracks?id=77'],
    ['podcast:k 1', '/api/podcast/my/items?key=k%201&limit=36'],
  ];
  for (const [id, address] of cases) assert.equal(tracksAddress(id), address);
});

test('a pane switches after more than three steps past its end, never when merged', () => {
  let state = { overflow: 0, switchTo: null };
  const push = (extra) => {
    state = paneOverflow({ pane: 'mine', merged: false, centre: 9, count: 10, step: 1, overflow: state.overflow, ...extra });
    return state.switchTo;
  };
  assert.equal(push(), null);
  assert.equal(push(), null);
  assert.equal(push(), null);
  assert.equal(push(), 'fav');
  assert.equal(paneOverflow({ pane: 'fav', merged: false, centre: 0, count: 4, step: -1, overflow: 3 }).switchTo, 'mine');
  assert.equal(paneOverflow({ pane: 'mine', merged: true, centre: 9, count: 10, step: 1, overflow: 3 }).switchTo, null);
  assert.deepEqual(paneOverflow({ pane: 'mine', merged: false, centre: 5, count: 10, step: 1, overflow: 2 }), { overflow: 0, switchTo: null });
});

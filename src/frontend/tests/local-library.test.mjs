import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  LEGACY_LIBRARY_KEY, LIBRARY_KEY, deletePlaylist, deleteSong, heartModeList, importPickedFiles, importSummary,
  localMediaAddress, matchesQuery, newPlaylistId, playableList, playlistEntries, playlistNameProblem, readLibrary,
  viewSongs, writeLibrary,
} from '../assets/local-library/library-store.js';
import { LOCAL_MEDIA_UNAVAILABLE, createLocalMediaResolver } from '../assets/local-library/local-media.js';
import { FakeStorage } from './fakes.mjs';

test('media address rule', () => {
  const cases = [
    ['file:///var/mobile/Library/My%20Song.m4a', 'quillbeat-local://media/My%20Song.m4a'],
    ['FILE:///a/b/%E6%AD%8C.mp3/', 'quillbeat-local://media/%E6%AD%8C.mp3'],
    ['file:///', 'file:///'],
    ['file:///a/%E0%A4%A.mp3', 'file:///a/%E0%A4%A.mp3'],
    ['quillbeat-local://media/x.mp3', 'quillbeat-local://media/x.mp3'],
    ['https://cdn.example/a.mp3', 'https://cdn.example/a.mp3'],
    [undefined, ''],
  ];
  for (const [input, expected] of cases) assert.equal(localMediaAddress(input), expected, String(input));
});

test('a v1 library loads with its addresses rewritten, and the next write goes to the v2 key', () => {
  const storage = new FakeStorage({
    [LEGACY_LIBRARY_KEY]: JSON.stringify({
      songs: [{ id: 'f1', localKey: 'f1', name: 'A', localUrl: 'file:///x/My%20Song.m4a' }, 'junk'],
      playlists: [{ id: 'p', name: 'P', songKeys: ['f1'] }],
      queue: 'not an array',
    }),
  });
  const doc = readLibrary(storage);
  assert.equal(doc.songs.length, 1);
  assert.equal(doc.songs[0].localUrl, 'quillbeat-local://media/My%20Song.m4a');
  assert.equal(doc.songs[0].type, 'local');
  assert.deepEqual(doc.queue, []);
  writeLibrary(storage, doc);
  assert.equal(JSON.parse(storage.getItem(LIBRARY_KEY)).songs[0].id, 'f1');
  assert.deepEqual(readLibrary(new FakeStorage({ [LIBRARY_KEY]: '{broken' })), { songs: [], playlists: [], queue: [] });
  const throwing = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('full'); } };
  assert.deepEqual(readLibrary(throwing).songs, []);
  writeLibrary(throwing, doc);
});

test('playlist-file entry lists', () => {
  const a = { url: 'https://a' };
  const shapes = [
    [[a, 3, null], 1],
    [{ list: [a, a] }, 2],
    [{ musicList: [a] }, 1],
    [{ songs: [a] }, 1],
    [{ data: { list: [a] } }, 1],
    [{ data: { songs: [a, a, a] } }, 3],
    [{ playlist: { tracks: [a] } }, 1],
    [{ other: [a] }, 0],
    ['text', 0],
  ];
  for (const [value, count] of shapes) assert.equal(playlistEntries(value).length, count, JSON.stringify(value));
  assert.deepEqual(playlistEntries([null, a]).map((e) => e.index), [1], 'entries keep their index in the file');
});

test('import: audio once, playlist files with skipped and unplayable entries, unreadable files', () => {
  const doc = { songs: [], playlists: [{ id: 'mine', name: '我的', songKeys: [] }], queue: [] };
  const audio = { id: 'f1', name: 'Track One.flac', url: 'file:///docs/Track%20One.flac', kind: 'audio', size: 9 };
  const first = importPickedFiles(doc, [audio], { openPlaylistId: 'mine' });
  assert.deepEqual(first, { imported: 1, skipped: 0, unreadable: [] });
  assert.equal(doc.songs[0].name, 'Track One');
  assert.equal(doc.songs[0].artist, '未知歌手');
  assert.equal(doc.songs[0].album, '本地音乐');
  assert.equal(doc.songs[0].playable, true);
  assert.deepEqual(doc.playlists[0].songKeys, ['f1']);
  const again = importPickedFiles(doc, [audio]);
  assert.equal(importSummary(again), '未发现新的可播放音频');

  const playlistFile = {
    id: 'pl1', name: 'road.trip.json', kind: 'playlist',
    content: JSON.stringify({ data: { songs: [
      { title: 'Web', singer: 'S', url: 'HTTPS://cdn/a.mp3' },
      { name: 'Disk', playUrl: 'file:///x/b.mp3' },
      { name: 'No address' },
      { src: 'ftp://h/c.mp3' },
    ] } }),
  };
  const bad = { id: 'pl2', name: 'notes.txt', kind: 'playlist', content: 'not json' };
  const result = importPickedFiles(doc, [playlistFile, bad, { id: 'pl3', kind: 'playlist', content: '' }]);
  assert.deepEqual(result, { imported: 3, skipped: 2, unreadable: ['notes.txt'] });
  assert.equal(importSummary(result), '已导入 3 首本地音乐 · 跳过 2 项');
  const byKey = Object.fromEntries(doc.songs.map((s) => [s.id, s]));
  assert.deepEqual([byKey['pl1:0'].playable, byKey['pl1:1'].playable, byKey['pl1:3'].playable], [true, false, false]);
  assert.equal(byKey['pl1:0'].name, 'Web');
  assert.equal(byKey['pl1:0'].artist, 'S');
  assert.equal(byKey['pl1:1'].localUrl, 'quillbeat-local://media/b.mp3');
  assert.deepEqual(doc.playlists[1], { id: 'pl1', name: 'road.trip', songKeys: ['pl1:0', 'pl1:1', 'pl1:3'] });
  assert.deepEqual(importPickedFiles(doc, [playlistFile]).imported, 0, 'a re-import adds nothing');
});

test('playlists, hearts, deletion and views', () => {
  const song = (id, extra = {}) => ({ id, localKey: id, name: id, artist: 'Art', album: 'Alb', playable: true, ...extra });
  const doc = {
    songs: [song('a', { localHeart: true }), song('b', { localHeart: true, playable: false }), song('c', { localHeart: true })],
    playlists: [{ id: 'p', name: '跑步', songKeys: ['c', 'gone', 'a'] }],
    queue: ['a', 'c'],
  };
  assert.deepEqual(viewSongs(doc, 'p').map((s) => s.id), ['c', 'a']);
  assert.deepEqual(viewSongs(doc, 'heart').map((s) => s.id), ['a', 'b', 'c']);
  assert.deepEqual(playableList(viewSongs(doc, 'all'), 'c'), { songs: [doc.songs[0], doc.songs[2]], index: 1 });
  assert.equal(playableList([doc.songs[1]]), null);
  // Fisher–Yates with random 0 moves each last element to the front in turn.
  assert.deepEqual(heartModeList(doc, () => 0).map((s) => s.id), ['c', 'a']);
  assert.deepEqual(heartModeList({ songs: [doc.songs[1]] }, Math.random), []);

  assert.equal(playlistNameProblem(doc, '  '), '请输入歌单名称');
  assert.equal(playlistNameProblem(doc, ' 跑步 '), '歌单名称已存在，请换一个名称');
  assert.equal(playlistNameProblem(doc, '跑步', 'p'), null, 'renaming to its own name is fine');
  assert.match(newPlaylistId(1700000000000, () => 0.5), /^local-[0-9a-z]+iiiii$/);

  deleteSong(doc, 'c');
  assert.deepEqual(doc.playlists[0].songKeys, ['gone', 'a']);
  assert.deepEqual(doc.queue, ['a']);
  deletePlaylist(doc, 'p');
  assert.deepEqual(viewSongs(doc, 'all').map((s) => s.id), ['a', 'b'], 'deleting a playlist keeps its songs');

  assert.equal(matchesQuery({ name: 'Hello', artist: 'ÄBC', originalName: 'x.mp3' }, ' äbc '), true);
  assert.equal(matchesQuery({ name: 'Hello' }, 'x.mp3'), false);
});

test('local media: native bytes become one object URL at a time; no bytes is an error', async () => {
  const made = [];
  const revoked = [];
  let reply = { base64: 'AAEC', mimeType: 'audio/mp4' };
  const resolver = createLocalMediaResolver({
    readAudio: async () => reply,
    urls: {
      createObjectURL: (blob) => { made.push(blob); return `blob:${made.length}`; },
      revokeObjectURL: (u) => revoked.push(u),
    },
    Blob: class { constructor(parts, options) { this.bytes = [...parts[0]]; this.type = options.type; } },
  });
  assert.equal(await resolver.resolveLocalMediaUrl('https://cdn/a.mp3'), 'https://cdn/a.mp3');
  assert.equal(await resolver.resolveLocalMediaUrl('quillbeat-local://media/a.m4a'), 'blob:1');
  assert.deepEqual({ ...made[0] }, { bytes: [0, 1, 2], type: 'audio/mp4' });
  reply = { base64: 'AA==' };
  assert.equal(await resolver.resolveLocalMediaUrl('FILE:///x/b.mp3'), 'blob:2');
  assert.equal(made[1].type, 'audio/mpeg');
  assert.deepEqual(revoked, ['blob:1']);
  reply = { mimeType: 'audio/mpeg' };
  await assert.rejects(resolver.resolveLocalMediaUrl('quillbeat-local://media/c.mp3'), { message: LOCAL_MEDIA_UNAVAILABLE });
  assert.deepEqual(revoked, ['blob:1'], 'a failed read keeps the playing song\'s URL');
});

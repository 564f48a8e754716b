import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readMediaDescriptor, songMetaKey } from '../assets/core/song-meta.js';

test('song key by service and identity', () => {
  const cases = [
    [{ customCoverKey: 'k1', id: 5 }, 'k1'],
    [{ provider: 'qq', mid: 'M1', songmid: 'S1', id: 9 }, 'qq:M1'],
    [{ source: 'qq', songmid: 'S1' }, 'qq:S1'],
    [{ type: 'qq', name: '歌', artist: '人' }, 'qq:歌|人'],
    [{ type: 'local', localKey: 'abc', id: 3 }, 'local:abc'],
    [{ type: 'podcast', programId: 77, id: 1 }, 'podcast:77'],
    [{ id: 123, name: 'x' }, 'id:123'],
    [{ name: '  Song ', artist: ' Artist ' }, 'meta:Song|Artist'],
    [{ title: 'T' }, 'meta:T|'],
    [{ name: 'x'.repeat(400) }, `meta:${'x'.repeat(400)}`.slice(0, 220)],
    [{}, ''],
    [null, ''],
  ];
  for (const [song, want] of cases) assert.equal(songMetaKey(song), want, JSON.stringify(song));
});

test('media descriptors accept only safe addresses', () => {
  const cases = [
    ['data:image/png;base64,AAAA', { type: 'image', src: 'data:image/png;base64,AAAA' }],
    ['https://img.example/a.jpg', { type: 'image', src: 'https://img.example/a.jpg' }],
    ['data:video/mp4;base64,AAAA', { type: 'video', src: 'data:video/mp4;base64,AAAA' }],
    ['data:video/x-flv;base64,AAAA', null],
    ['javascript:alert(1)', null],
    ['data:text/html,<script>', null],
    [{ type: 'image', src: 'blob:x' }, null],
    [{ type: 'image', src: 'http://a/b.png' }, { type: 'image', src: 'http://a/b.png' }],
    [{ type: 'video', id: 'bg-video-1-ab', name: 'n'.repeat(200), mime: 'video/mp4', size: 9 },
      { type: 'video', id: 'bg-video-1-ab', name: 'n'.repeat(120), mime: 'video/mp4', size: 9 }],
    [{ type: 'video', src: 'file:///etc/passwd' }, null],
    [{ type: 'audio', src: 'http://a' }, null],
    [42, null],
  ];
  for (const [value, want] of cases) assert.deepEqual(readMediaDescriptor(value), want, JSON.stringify(value));
});

test('a stored custom cover is found by the song key; only data:image addresses count', async () => {
  const { storedCustomCover, CUSTOM_COVERS_KEY } = await import('../assets/core/song-meta.js');
  const store = (value) => ({ getItem: (key) => (key === CUSTOM_COVERS_KEY ? value : null) });
  const png = 'data:image/png;base64,AAAA';
  const song = { id: 7, name: 'A', provider: 'netease' };
  const cases = [
    [store(JSON.stringify({ 'id:7': png })), song, png],
    [store(JSON.stringify({ 'id:7': 'http://x/a.png' })), song, ''],
    [store(JSON.stringify({ 'id:8': png })), song, ''],
    [store('{broken'), song, ''],
    [store('[1]'), song, ''],
    [store(null), { ...song, customCover: png }, png],
    [null, song, ''],
    [store(JSON.stringify({ 'id:7': png })), null, ''],
  ];
  for (const [storage, record, want] of cases) assert.equal(storedCustomCover(storage, record), want);
});

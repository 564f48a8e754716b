import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fileKind, pickDroppedFiles } from '../assets/ui/file-kinds.js';

test('a dropped file is a song, a cover or neither, by its type and else by its name', () => {
  const cases = [
    [{ name: 'a.mp3', type: 'audio/mpeg' }, 'audio'],
    [{ name: 'noext', type: 'audio/flac' }, 'audio'],
    [{ name: 'Song.FLAC', type: '' }, 'audio'],
    [{ name: 'mix.m4a', type: 'application/octet-stream' }, 'audio'],
    [{ name: 'live.webm', type: 'video/webm' }, 'audio'],
    [{ name: 'cover.JPG', type: '' }, 'image'],
    [{ name: 'x.bin', type: 'image/png' }, 'image'],
    [{ name: 'clip.mp4', type: 'video/mp4' }, 'other'],
    [{ name: 'notes.txt', type: 'text/plain' }, 'other'],
    [{ name: 'song.mp3', type: 'text/plain' }, 'other'],
    [{ name: '', type: '' }, 'other'],
  ];
  for (const [file, kind] of cases) assert.equal(fileKind(file), kind, JSON.stringify(file));
});

test('the first song and the first image of a drop are taken, in any order', () => {
  const cover = { name: 'c.png', type: 'image/png' };
  const one = { name: '1.wav', type: 'audio/wav' };
  const two = { name: '2.wav', type: 'audio/wav' };
  assert.deepEqual(pickDroppedFiles([cover, one, two, { name: 'd.png', type: 'image/png' }]), { audio: one, image: cover });
  assert.deepEqual(pickDroppedFiles([{ name: 't.txt', type: 'text/plain' }]), { audio: null, image: null });
  assert.deepEqual(pickDroppedFiles(undefined), { audio: null, image: null });
});

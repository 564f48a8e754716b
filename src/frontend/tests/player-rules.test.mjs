import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  playFailureMessage, resumeSeekTarget, progressState, lastPlaybackRecord, readLastPlayback, sameLastPlayback, SILENT_WAV,
} from '../assets/player/playback-rules.js';
import {
  readEqualizer, equalizerTargets, readVolume, gainTarget, fadeFloor, bandLabel, signedDb, volumeIcon, EQ_PRESETS,
} from '../assets/player/audio-settings.js';

test('play failure messages by error name, media error and manual start', () => {
  const cases = [
    ['NotAllowedError', 0, true, '系统仍未允许播放，请再点击一次播放按钮'],
    ['NotAllowedError', 2, false, '播放被系统拦截，请点击播放按钮'],
    ['AbortError', 2, true, '音频地址连接失败，请稍后重试'],
    ['Error', 3, false, '音频解码失败，请尝试其他音质'],
    ['Error', 4, true, '当前音频格式或地址不可用'],
    ['NotSupportedError', 0, false, '当前音频格式或地址不可用'],
    ['AbortError', 1, true, '播放启动失败，请重新选择歌曲'],
    ['AbortError', 0, false, '歌曲已载入，请点击播放按钮'],
  ];
  for (const [name, code, manual, want] of cases) assert.equal(playFailureMessage(name, code, manual), want);
});

test('resume seek target', () => {
  const cases = [[0.3, 180, null], [undefined, 180, null], [200, 180, 179.55], [42, 180, 42], [42, NaN, undefined],
    [42, 0, undefined], [5, 0.2, 0]];
  for (const [at, duration, want] of cases) {
    const got = resumeSeekTarget(at, duration);
    if (typeof want === 'number') assert.ok(Math.abs(got - want) < 1e-9, `${at}/${duration}: ${got}`);
    else assert.equal(got, want);
  }
});

test('progress read-out falls back from the element to the last values and the record', () => {
  const cases = [
    [{ elementDuration: 200, currentTime: 50, hasSource: true }, 50, 200, '0:50 / 3:20'],
    [{ elementDuration: NaN, currentTime: 0, hasSource: false, lastPosition: 30, lastDuration: 120 }, 30, 120, '0:30 / 2:00'],
    [{ hasSource: false, record: { duration: 245000 } }, 0, 245, '0:00 / 4:05'],
    [{ hasSource: true, currentTime: 500, elementDuration: 3700 }, 500, 3700, '8:20 / 1:01:40'],
    [{ hasSource: true, currentTime: 0, lastPosition: 12, elementDuration: 100 }, 12, 100, '0:12 / 1:40'],
    [{ hasSource: false, lastPosition: 300, lastDuration: 100 }, 100, 100, '1:40 / 1:40'],
    [{ hasSource: false }, 0, 0, '0:00 / 0:00'],
  ];
  for (const [input, position, duration, text] of cases) {
    const got = progressState(input);
    assert.deepEqual([got.position, got.duration, got.text], [position, duration, text], JSON.stringify(input));
  }
  assert.equal(progressState({ hasSource: true, currentTime: 50, elementDuration: 200 }).percent, 25);
});

test('last playback: stored members only, restored only with a name', () => {
  const record = { id: 1, name: 'N', artist: 'A', cover: 'https://c', lyric: 'x', _lastPlaybackFailAt: 3,
    mid: null, customCover: 'blob:x', duration: 245000, qualityHashes: { sq: 'h' } };
  const saved = lastPlaybackRecord(record, { elementDuration: NaN, lastDuration: 0, now: 99 });
  assert.deepEqual(saved, { song: { id: 1, name: 'N', artist: 'A', cover: 'https://c', duration: 245000,
    qualityHashes: { sq: 'h' } }, currentTime: 0, duration: 245, updatedAt: 99 });
  assert.equal(lastPlaybackRecord(record, { elementDuration: 201.5, now: 1 }).duration, 201.5);
  assert.equal(lastPlaybackRecord(record, { elementDuration: NaN, lastDuration: 180, now: 1 }).duration, 180);
  const cases = [
    [JSON.stringify(saved), { song: saved.song, duration: 245 }],
    [JSON.stringify({ song: { title: 'T', duration: 100 } }), { song: { title: 'T', duration: 100 }, duration: 100 }],
    [JSON.stringify({ song: { artist: 'A' } }), null],
    [JSON.stringify({ song: [] }), null],
    [JSON.stringify({ song: 'x' }), null],
    ['{', null],
    [null, null],
  ];
  for (const [text, want] of cases) assert.deepEqual(readLastPlayback(text), want, String(text));
});

test('silent keep-alive sound is a 50 ms 8-bit mono 8 kHz WAV of the silent value', () => {
  const bytes = Buffer.from(SILENT_WAV.split(',')[1], 'base64');
  assert.ok(SILENT_WAV.startsWith('data:audio/wav;base64,'));
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
  assert.equal(bytes.readUInt16LE(22), 1);
  assert.equal(bytes.readUInt32LE(24), 8000);
  assert.equal(bytes.readUInt16LE(34), 8);
  assert.equal(bytes.readUInt32LE(40), 400);
  assert.ok(bytes.subarray(44).every((b) => b === 128));
});

test('equaliser settings read with defaults and clamps', () => {
  const defaults = { enabled: false, preset: '原声', preamp: 0, bands: [0, 0, 0, 0, 0, 0, 0, 0], outputDeviceId: '' };
  const cases = [
    [null, defaults],
    ['not json', defaults],
    ['[1,2]', defaults],
    [JSON.stringify({ enabled: 1, preset: '低音', preamp: 30, bands: [3, 'x', -40, null, 2.5], outputDeviceId: 'd1' }),
      { enabled: true, preset: '低音', preamp: 12, bands: [3, 0, -12, 0, 2.5, 0, 0, 0], outputDeviceId: 'd1' }],
    [JSON.stringify({ preset: 5, preamp: '6', bands: 'x', outputDeviceId: 3 }), defaults],
  ];
  for (const [text, want] of cases) assert.deepEqual(readEqualizer(text), want, String(text));
});

test('equaliser off gives flat targets whatever is stored', () => {
  const stored = { enabled: false, preamp: 6, bands: EQ_PRESETS['低音'] };
  assert.deepEqual(equalizerTargets(stored), { preamp: 1, bands: [0, 0, 0, 0, 0, 0, 0, 0] });
  const on = equalizerTargets({ ...stored, enabled: true });
  assert.ok(Math.abs(on.preamp - 1.9953) < 1e-4);
  assert.deepEqual(on.bands, EQ_PRESETS['低音']);
  assert.deepEqual([60, 1000, 8000].map(bandLabel), ['60', '1k', '8k']);
  assert.deepEqual([2.5, 0, -3].map(signedDb), ['+2.5', '0', '-3']);
});

test('volume: stored text, fade floor and icon', () => {
  const cases = [[null, 1], ['', 1], ['abc', 1], ['0.35', 0.35], ['7', 1], ['-1', 0], ['Infinity', 1], ['0', 0]];
  for (const [text, want] of cases) assert.equal(readVolume(text), want, String(text));
  assert.equal(gainTarget(0, 0.8), 0.0001);
  assert.equal(gainTarget(0.0005, 0), 0);
  assert.equal(gainTarget(0.6, 0.8), 0.6);
  assert.equal(fadeFloor(0.001), 0);
  assert.deepEqual([0, 0.01, 0.2, 0.45, 1].map(volumeIcon), ['muted', 'muted', 'low', 'high', 'high']);
});

test('a stored last playback that differs only in its time stamp is the same record', () => {
  const record = lastPlaybackRecord({ id: 7, name: 'a', artist: 'b' }, { elementDuration: 200, now: 2000 });
  const stored = JSON.stringify({ ...record, updatedAt: 1000 });
  assert.equal(sameLastPlayback(stored, record), true);
  assert.equal(sameLastPlayback(stored, { ...record, duration: 201 }), false);
  assert.equal(sameLastPlayback(stored, lastPlaybackRecord({ id: 8, name: 'c' }, { elementDuration: 200, now: 2000 })), false);
  for (const text of [null, '', '{', 'null', '3']) assert.equal(sameLastPlayback(text, record), false, String(text));
});

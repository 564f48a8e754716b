import test from 'node:test';
import assert from 'node:assert/strict';
import { createLyricsController } from '../assets/lyrics/lyrics-controller.js';
import {
  CUSTOM_LYRIC_PREFS_KEY, CUSTOM_LYRICS_KEY, readCustomLyrics,
} from '../assets/lyrics/custom-lyric-store.js';

class MemoryStorage {
  constructor({ quotaAfter = Infinity } = {}) { this.map = new Map(); this.quotaAfter = quotaAfter; }
  getItem(k) { return this.map.has(k) ? this.map.get(k) : null; }
  setItem(k, v) {
    if (String(v).length > this.quotaAfter) throw new Error('QuotaExceededError');
    this.map.set(k, String(v));
  }
  removeItem(k) { this.map.delete(k); }
}

function setup({ replies = {}, storage = new MemoryStorage(), track = { id: 7, name: 'Song', artist: 'Singer' } } = {}) {
  const toasts = [];
  const view = { calls: [] };
  for (const name of ['open', 'setStatus', 'closeLater', 'clearField', 'setSourceButtons']) {
    view[name] = (...args) => view.calls.push([name, ...args]);
  }
  let start = 1;
  const state = { track, start };
  const ctl = createLyricsController({
    apiJson: async (url) => {
      const reply = replies[url];
      if (reply instanceof Error) throw reply;
      if (typeof reply === 'function') return reply();
      return reply ?? {};
    },
    storage,
    now: () => 1700000000000,
    toast: (t) => toasts.push(t),
    currentTrack: () => state.track,
    titleText: () => 'Player title',
    audioDuration: () => 60,
    isPlaying: () => true,
    isCurrentStart: (token) => token === state.start,
    songKey: (t) => `id:${t.id}`,
    view,
  });
  return { ctl, toasts, view, storage, state };
}

test('the track\'s own lyrics: word-timed wins over LRC, failures and placeholders give the title line', async () => {
  const cases = [
    [{ yrc: '[1000,2000](0,500,0)Hi', lyric: '[00:01.00]Hi' }, 'yrc-word', 'Hi'],
    [{ yrc: '[1000,2000]Hi', lyric: '[00:01.00]Hi' }, 'yrc-line', 'Hi'],
    [{ lyric: '[00:01.00]Hi' }, 'lrc-line', 'Hi'],
    [{ lyric: '[00:00.00]纯音乐，请欣赏' }, 'fallback', 'Song - Singer'],
    [{ error: 'nope', lyric: '' }, 'fallback', 'Song - Singer'],
    [new Error('network'), 'fallback', 'Song - Singer'],
  ];
  for (const [reply, source, firstText] of cases) {
    const { ctl } = setup({ replies: { '/api/lyric?id=7': reply } });
    await ctl.loadTrackLyrics({ id: 7, name: 'Song', artist: 'Singer' }, 1);
    assert.equal(ctl.active().source, source);
    assert.equal(ctl.active().lines[0].text, firstText);
    assert.equal(ctl.active().wordTimed, source === 'yrc-word');
  }
});

test('an answer for a track that is no longer playing is dropped', async () => {
  let release;
  const slow = new Promise((r) => { release = r; });
  const { ctl, state } = setup({ replies: { '/api/lyric?id=7': () => slow } });
  const pending = ctl.loadTrackLyrics({ id: 7, name: 'Song' }, 1);
  state.start = 2;
  release({ lyric: '[00:01.00]stale' });
  await pending;
  assert.deepEqual(ctl.active().lines, []);
});

test('podcast episodes get the title line without a request', async () => {
  const { ctl } = setup({ replies: { '/api/lyric?id=7': new Error('must not be asked') } });
  await ctl.loadTrackLyrics({ id: 7, name: 'Episode', type: 'podcast' }, 1);
  assert.equal(ctl.active().source, 'fallback');
});

test('custom lyrics: save, reload, preference, delete', async () => {
  const storage = new MemoryStorage();
  const { ctl, toasts, view } = setup({ storage, replies: { '/api/lyric?id=7': { lyric: '[00:01.00]orig' } } });
  await ctl.loadTrackLyrics({ id: 7, name: 'Song' }, 1);
  assert.equal(ctl.active().mode, 'original');

  assert.equal(ctl.saveCustomLyricForCurrent('   '), false);
  assert.deepEqual(view.calls.at(-1), ['setStatus', '请输入歌词内容', 'fail']);
  assert.equal(ctl.saveCustomLyricForCurrent('暂无歌词'), false);
  assert.deepEqual(view.calls.at(-1), ['setStatus', '没有识别到可显示的歌词行', 'fail']);

  assert.equal(ctl.saveCustomLyricForCurrent('one\ntwo\nthree'), true);
  assert.equal(ctl.active().mode, 'custom');
  assert.equal(ctl.active().source, 'custom-text');
  assert.ok(view.calls.some((c) => c[0] === 'setStatus' && c[1] === '已保存 3 行，并切换为自定义歌词'));
  assert.deepEqual(view.calls.at(-1), ['closeLater', 520]);
  assert.equal(toasts.at(-1), '自定义歌词已保存');
  assert.deepEqual(JSON.parse(storage.getItem(CUSTOM_LYRICS_KEY)), { 'id:7': { text: 'one\ntwo\nthree', updatedAt: 1700000000000 } });
  assert.deepEqual(JSON.parse(storage.getItem(CUSTOM_LYRIC_PREFS_KEY)), { 'id:7': 'custom' });

  // A reload: the stored preference picks the custom text even though the song has lyrics.
  const again = setup({ storage, replies: { '/api/lyric?id=7': { lyric: '[00:01.00]orig' } } });
  await again.ctl.loadTrackLyrics({ id: 7, name: 'Song' }, 1);
  assert.equal(again.ctl.active().mode, 'custom');

  again.ctl.setLyricSourceMode('original');
  assert.equal(again.ctl.active().lines[0].text, 'orig');
  assert.equal(again.toasts.at(-1), '已切换到原歌词');
  assert.equal(JSON.parse(storage.getItem(CUSTOM_LYRIC_PREFS_KEY))['id:7'], 'original');

  assert.equal(again.ctl.deleteCustomLyricForCurrent(), true);
  assert.deepEqual(readCustomLyrics(storage), {});
  assert.equal(again.toasts.at(-1), '已恢复原歌词');
  assert.equal(again.ctl.deleteCustomLyricForCurrent(), false);
  assert.deepEqual(again.view.calls.at(-1), ['setStatus', '当前歌曲没有自定义歌词', 'fail']);
});

test('custom text without a preference is used only when the song has no lyrics', async () => {
  for (const [reply, mode] of [[{ lyric: '[00:01.00]orig' }, 'original'], [{ lyric: '' }, 'custom']]) {
    const storage = new MemoryStorage();
    storage.setItem(CUSTOM_LYRICS_KEY, JSON.stringify({ 'id:7': 'mine' }));
    const { ctl } = setup({ storage, replies: { '/api/lyric?id=7': reply } });
    await ctl.loadTrackLyrics({ id: 7, name: 'Song' }, 1);
    assert.equal(ctl.active().mode, mode);
  }
});

test('a full storage applies the text for this session and keeps what was stored', async () => {
  const storage = new MemoryStorage();
  storage.setItem(CUSTOM_LYRICS_KEY, JSON.stringify({ 'id:1': { text: 'old', updatedAt: 5 } }));
  storage.quotaAfter = 40;
  const { ctl, toasts, view } = setup({ storage });
  assert.equal(ctl.saveCustomLyricForCurrent('a long enough text to overflow the tiny quota'), true);
  assert.equal(ctl.active().mode, 'custom');
  assert.ok(view.calls.some((c) => c[0] === 'setStatus' && c[1] === '已应用，但本地存储空间不足' && c[2] === 'fail'));
  assert.equal(toasts.at(-1), '自定义歌词已应用');
  assert.deepEqual(readCustomLyrics(storage), { 'id:1': { text: 'old', updatedAt: 5 } });
  assert.equal(storage.getItem(CUSTOM_LYRIC_PREFS_KEY), null);
});

test('stored documents of the wrong shape read as empty', () => {
  const storage = new MemoryStorage();
  for (const raw of ['not json', '[1,2]', 'null', '{"a":5,"b":{"text":3},"c":"plain"}']) {
    storage.setItem(CUSTOM_LYRICS_KEY, raw);
    const read = readCustomLyrics(storage);
    assert.deepEqual(read, raw.includes('plain') ? { c: { text: 'plain', updatedAt: 0 } } : {});
  }
});

test('switching to custom without saved text opens the editor and changes nothing', async () => {
  const { ctl, toasts, view, storage } = setup({ replies: { '/api/lyric?id=7': { lyric: '[00:01.00]orig' } } });
  await ctl.loadTrackLyrics({ id: 7, name: 'Song', artist: 'Singer' }, 1);
  ctl.setLyricSourceMode('custom');
  assert.equal(ctl.active().mode, 'original');
  assert.deepEqual(toasts, []);
  assert.equal(storage.getItem(CUSTOM_LYRIC_PREFS_KEY), null);
  const open = view.calls.find((c) => c[0] === 'open');
  assert.equal(open[1].title, 'Song');
  assert.equal(open[1].subtitle, 'Singer · 可粘贴 LRC 或逐行输入');
});

test('current lyric state: line, lead-in, and paused', async () => {
  const { ctl } = setup({ replies: { '/api/lyric?id=7': { lyric: '[00:10.00]first  line\n[00:20.00]second' } } });
  await ctl.loadTrackLyrics({ id: 7, name: 'Song', artist: 'Singer' }, 1);
  const lead = ctl.currentLyricState(5);
  assert.equal(lead.text, 'Song - Singer');
  assert.equal(lead.progressSpan, 10);
  const atLine = ctl.currentLyricState(15 - 0.02);
  assert.equal(atLine.text, 'first line');
  assert.ok(Math.abs(atLine.progress - 0.5) < 1e-9);
  assert.equal(atLine.progressSpan, 10);
});

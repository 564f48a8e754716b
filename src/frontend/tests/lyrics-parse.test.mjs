import test from 'node:test';
import assert from 'node:assert/strict';
import {
  isPlaceholderText, lyricRequestUrl, normalizeLines, parseCustomLyrics, parseLrc, parseYrc, timingSourceOf,
  withNoLyricsLine,
} from '../assets/lyrics/lyric-parse.js';

const starts = (lines) => lines.map((l) => Math.round(l.t * 1000) / 1000);

test('LRC time tags: 1–3 fraction digits, several tags per line, metadata and empty lines skipped', () => {
  const cases = [
    ['[00:12.5]a', [12.5]],
    ['[00:12.500]a', [12.5]],
    ['[00:12.50]a', [12.5]],
    ['[01:02.05]b', [62.05]],
    ['[1:2]c', [62]],
    ['[00:01.00][00:20.00]chorus', [1, 20]],
    ['[ti:Song]\n[ar:Someone]\n[00:03.00]x', [3]],
    ['[00:04.00]   \n[00:05.00]y', [5]],
    ['no tags here\n[00:06.1]z', [6.1]],
    ['[00:07.000]\r\n[00:08.00]w\r\n', [8]],
  ];
  for (const [text, want] of cases) assert.deepEqual(starts(parseLrc(text)), want, text);
  const chorus = parseLrc('[00:01.00][00:20.00]chorus');
  assert.deepEqual(chorus.map((l) => l.text), ['chorus', 'chorus']);
  assert.ok(chorus.every((l) => l.source === 'lrc'));
});

test('normalising: sorted, gaps become durations, clamped to 0.45..12, char counts', () => {
  const lines = normalizeLines([
    { t: 30, duration: 0, text: 'last' },
    { t: 0, duration: 0, text: 'first' },
    { t: 20, duration: 0, text: 'mid' },
    { t: 20.1, duration: 0.1, text: '' },
  ]);
  assert.deepEqual(lines.map((l) => l.text), ['first', 'mid', '', 'last']);
  // 0 → 20 s gap clamps to 12; 0.1 s gap → 0.45; explicit 0.1 → 0.45; last line → 4.8.
  assert.deepEqual(lines.map((l) => Math.round(l.duration * 100) / 100), [12, 0.45, 0.45, 4.8]);
  assert.deepEqual(lines.map((l) => l.charCount), [5, 3, 1, 4]);
});

test('word-timed lines: relative and absolute word times, minimum word length, ranges in the tidy text', () => {
  const [rel] = parseYrc('[10000,3000](0,500,0)Hel(500,500,0)lo');
  assert.equal(rel.text, 'Hello');
  assert.equal(rel.source, 'yrc-word');
  assert.deepEqual(rel.words.map((w) => w.t), [10, 10.5]);
  assert.deepEqual(rel.words.map((w) => [w.c0, w.c1]), [[0, 3], [3, 5]]);
  assert.equal(rel.duration, 3);

  const [abs] = parseYrc('[10000,3000](10000,500,0)Hi(10500,0,0) there');
  assert.deepEqual(abs.words.map((w) => w.t), [10, 10.5]);
  assert.equal(abs.words[1].d, 0.06);

  // Leading space cut, inner runs collapsed: ranges follow the text they point into.
  const [tidy] = parseYrc('[0,2000](0,100,0)  a (100,100,0)   b(200,100,0)()');
  assert.equal(tidy.text, 'a b');
  assert.deepEqual(tidy.words.map((w) => tidy.text.slice(w.c0, w.c1)), ['a ', 'b']);

  const [plain] = parseYrc('[5000,1000]just text');
  assert.equal(plain.source, 'yrc-line');
  assert.equal(plain.text, 'just text');
  assert.equal(plain.words, undefined);

  assert.deepEqual(parseYrc('{"t":0,"c":[{"tx":"meta"}]}\n[1000,100](0,100,0)   \n[x,1]no'), []);
});

test('placeholders and the title line', () => {
  for (const text of ['纯音乐，请欣赏！', '暂无歌词', ' 暂无歌词，敬请期待。', '此歌曲为没有填词的纯音乐，请您欣赏', '~~', '']) {
    assert.equal(isPlaceholderText(text), true, text);
  }
  assert.equal(isPlaceholderText('纯音乐'), false);

  const title = { title: 'Song', artist: 'Singer' };
  const onlyPlaceholder = parseLrc('[00:00.00]纯音乐，请欣赏！');
  assert.deepEqual(withNoLyricsLine(onlyPlaceholder, title).map((l) => [l.text, l.t, l.duration, l.fallback]),
    [['Song - Singer', 0, 9999, true]]);
  assert.equal(withNoLyricsLine([], { title: 'Song' })[0].text, 'Song');
  assert.deepEqual(withNoLyricsLine([], { title: '' }), []);
  const real = parseLrc('[00:00.00]纯音乐，请欣赏！\n[00:05.00]words');
  assert.equal(withNoLyricsLine(real, title).length, 2);
});

test('custom text: LRC wins, else plain lines spread by the track length', () => {
  const lrc = parseCustomLyrics('[00:02.00]one\n[00:04.00]two', 200);
  assert.deepEqual(lrc.map((l) => [l.t, l.source]), [[2, 'custom-lrc'], [4, 'custom-lrc']]);

  const twelve = Array.from({ length: 12 }, (_, i) => `line ${i}`).join('\n');
  for (const [duration, step] of [[60, 5], [300, 7.2], [20, 2.8], [NaN, 4.8], [8, 4.8]]) {
    const lines = parseCustomLyrics(twelve, duration);
    assert.equal(lines.length, 12);
    assert.ok(Math.abs(lines[1].t - step) < 1e-9, `duration ${duration}`);
    assert.ok(Math.abs(lines[11].t - 11 * step) < 1e-9);
    assert.equal(lines[0].source, 'custom-text');
  }
  assert.deepEqual(parseCustomLyrics('  \n ', 100), []);
  assert.deepEqual(parseCustomLyrics('暂无歌词\n\n纯音乐，请欣赏', 100), []);
  // A timed placeholder alone is not LRC worth showing: the text is read as one plain line.
  assert.deepEqual(parseCustomLyrics('[00:01.00]暂无歌词', 100).map((l) => l.text), ['[00:01.00]暂无歌词']);
});

test('timing source of a lyric answer', () => {
  const words = parseYrc('[0,1000](0,500,0)a');
  const noWords = parseYrc('[0,1000]a');
  const lrc = parseLrc('[00:01.00]a');
  assert.equal(timingSourceOf(words, lrc), 'yrc-word');
  assert.equal(timingSourceOf(noWords, lrc), 'yrc-line');
  assert.equal(timingSourceOf([], lrc), 'lrc-line');
  assert.equal(timingSourceOf([], []), 'fallback');
});

test('lyric route per service', () => {
  const cases = [
    [{ provider: 'qq', mid: 'M1', id: '123' }, '/api/qq/lyric?mid=M1&id=123'],
    [{ source: 'qq', songmid: 'S2', id: 'abc' }, '/api/qq/lyric?mid=S2&id='],
    [{ type: 'qq', id: '77', qqId: '88' }, '/api/qq/lyric?mid=77&id=88'],
    [{ provider: 'kugou', hash: 'H&1', duration: 215 }, '/api/kugou/lyric?hash=H%261&duration=215'],
    [{ provider: 'kugou', id: 'h2', duration: -3 }, '/api/kugou/lyric?hash=h2&duration=0'],
    [{ id: 42 }, '/api/lyric?id=42'],
  ];
  for (const [track, want] of cases) assert.equal(lyricRequestUrl(track), want);
});

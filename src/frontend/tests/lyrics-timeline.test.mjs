import test from 'node:test';
import assert from 'node:assert/strict';
import { parseLrc, parseYrc } from '../assets/lyrics/lyric-parse.js';
import { leadInSpan, lineProgress, lyricLineIndexAt } from '../assets/lyrics/lyric-timeline.js';

const lines = parseLrc('[00:05.00]a\n[00:10.00]b\n[00:15.00]c\n[00:20.00]d');

test('line look-up with a look-ahead, from any hint', () => {
  const cases = [
    // time, hint, want
    [0, 0, -1],
    [4.94, 0, -1],
    [4.96, 0, 0],
    [12, 0, 1],
    [12, 3, 1],
    [12, -5, 1],
    [12, 99, 1],
    [100, 0, 3],
    [3, 3, -1],
  ];
  for (const [time, hint, want] of cases) assert.equal(lyricLineIndexAt(lines, time, hint), want, `t=${time} hint=${hint}`);
  assert.equal(lyricLineIndexAt([], 3, 0), -1);
});

test('a playing track walks the list one step at a time from the last index', () => {
  let hint = 0;
  const seen = [];
  for (let t = 0; t < 25; t += 0.5) {
    hint = Math.max(0, lyricLineIndexAt(lines, t, hint));
    seen.push(hint);
  }
  for (let i = 1; i < seen.length; i += 1) assert.ok(seen[i] - seen[i - 1] <= 1);
  assert.equal(seen.at(-1), 3);
});

test('word progress: character ranges over the words, never going back', () => {
  const [line] = parseYrc('[10000,3000](0,500,0)Hel(500,500,0)lo');
  const at = (t) => lineProgress(line, undefined, t - 0.03);
  assert.equal(at(9.9), 0);
  assert.ok(Math.abs(at(10.25) - (1.5 / 5)) < 1e-9);
  assert.ok(Math.abs(at(10.5) - (3 / 5)) < 1e-9);
  assert.equal(at(11.2), 1);
  let last = 0;
  for (let t = 9.5; t < 11.5; t += 0.01) {
    const p = at(t);
    assert.ok(p >= last - 1e-12);
    last = p;
  }
});

test('line progress without words eases to the next line or the line end', () => {
  const [a, b] = lines;
  assert.equal(lineProgress(a, b, 5 - 0.02), 0);
  assert.ok(Math.abs(lineProgress(a, b, 7.5 - 0.02) - 0.5) < 1e-9);
  assert.equal(lineProgress(a, b, 20), 1);
  // The last line ends at the audio's end when that comes first; the span is at least 0.75 s.
  const d = lines[3];
  assert.ok(Math.abs(lineProgress(d, undefined, 21 - 0.02, 22) - 0.5) < 1e-9); // ends with the audio at 22
  assert.ok(Math.abs(lineProgress(d, undefined, 20.375 - 0.02, 20.1) - 0.5) < 1e-9); // 0.75 s at least
  assert.ok(Math.abs(lineProgress(d, undefined, 22.4 - 0.02, 300) - 0.5) < 1e-9); // its own 4.8 s
});

test('lead-in before the first line', () => {
  assert.equal(leadInSpan(lines, 200), 5);
  const atZero = parseLrc('[00:00.00]x');
  assert.equal(leadInSpan(atZero, 200), 4.8);
  assert.equal(leadInSpan(atZero, 3), 3);
  assert.equal(leadInSpan(atZero, NaN), 4.8);
});

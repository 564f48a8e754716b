import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pickerSwatches, loupePlacement, artPixel } from '../assets/stage/cover-color-picker.mjs';

test('suggested colours: palette first, then tint and accents; hex only, distinct, at most 5', () => {
  const cases = [
    [{ palette: { primary: '#AABBCC', secondary: '#aabbcc', highlight: 'rgba(1,2,3,0.5)' }, tint: '#abc', uiAccent: '#00f5d4', homeAccent: '#ffffff' },
      ['#aabbcc', '#00f5d4', '#ffffff']],
    [{ palette: { primary: '#111111', secondary: '#222222', highlight: '#333333' }, tint: '#444444', uiAccent: '#555555', homeAccent: '#666666' },
      ['#111111', '#222222', '#333333', '#444444', '#555555']],
    [{ palette: null, tint: 'not a colour', uiAccent: undefined, homeAccent: '#123456' }, ['#123456']],
  ];
  for (const [input, want] of cases) assert.deepEqual(pickerSwatches(input), want);
});

test('the loupe sits 18 px right of and below the pointer and stays inside the window', () => {
  for (const [x, y, want] of [[100, 100, { left: 118, top: 118 }], [790, 100, { left: 704, top: 118 }], [100, 590, { left: 118, top: 504 }]]) {
    assert.deepEqual(loupePlacement(x, y, 96, 800, 600), want);
  }
});

test('a point on the art maps to the cover pixel under it, clamped to the cover', () => {
  const rect = { left: 10, top: 20, width: 200, height: 200 };
  assert.deepEqual(artPixel(110, 120, rect, 512, 512), { x: 256, y: 256, fx: 0.5, fy: 0.5 });
  assert.deepEqual(artPixel(210, 220, rect, 512, 512), { x: 511, y: 511, fx: 1, fy: 1 });
  assert.deepEqual(artPixel(0, 0, rect, 512, 512), { x: 0, y: 0, fx: 0, fy: 0 });
});

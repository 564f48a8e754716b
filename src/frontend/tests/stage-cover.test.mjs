import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  computeCoverAnalysis, extractPalette, mergeAiDepth, shortHash, analysisCacheKey, coverKey, sizedCoverUrl,
  proxiedCoverUrl, centreSquare, isSquareImage, cropGeometry, easeValue, NEUTRAL_PALETTE,
} from '../assets/stage/cover-analysis.mjs';

function image(size, paint) {
  const px = new Uint8ClampedArray(size * size * 4);
  for (let y = 0; y < size; y += 1) for (let x = 0; x < size; x += 1) {
    const [r, g, b, a = 255] = paint(x, y);
    px.set([r, g, b, a], (y * size + x) * 4);
  }
  return px;
}
const px = (map, size, x, y) => Array.from(map.slice((y * size + x) * 4, (y * size + x) * 4 + 4));

test('analysis map: edges on the subject outline, depth bulging to the centre, luminance in alpha', () => {
  const size = 64;
  const rgba = image(size, (x, y) => (x >= 16 && x < 48 && y >= 16 && y < 48 ? [255, 255, 255] : [0, 0, 0]));
  const map = computeCoverAnalysis(rgba, size);
  const [dC, eC, mC, lC] = px(map, size, 32, 32);
  const [dK, , , lK] = px(map, size, 2, 2);
  const [, eEdge] = px(map, size, 16, 32);
  const [, eBorder] = px(map, size, 0, 32);
  assert.equal(lC, 255);
  assert.equal(lK, 0);
  assert.ok(dC > dK + 100, `depth centre ${dC} corner ${dK}`);
  assert.ok(eEdge > 200, `edge at outline ${eEdge}`);
  assert.equal(eC, 0, 'flat interior has no edge');
  assert.equal(eBorder, 0, 'the border is 0');
  assert.ok(mC >= Math.min(255, 0.6 * dC) - 1);
});

test('palette: neutral for dark, dark-red and transparent covers, vivid hue for coloured covers', () => {
  const size = 64;
  const dark = image(size, () => [10, 10, 12]);
  assert.deepEqual(extractPalette(dark, size, size), { ...NEUTRAL_PALETTE });
  const darkRed = image(size, () => [90, 20, 20]);
  assert.deepEqual(extractPalette(darkRed, size, size), { ...NEUTRAL_PALETTE }, 'dark reds stay neutral');
  const transparent = image(size, () => [200, 0, 0, 0]);
  assert.deepEqual(extractPalette(transparent, size, size), { ...NEUTRAL_PALETTE });
  const pale = image(size, (x) => (x < 48 ? [250, 250, 250] : [215, 218, 220]));
  assert.equal(extractPalette(pale, size, size).primary, '#064b5b');

  const blue = image(size, () => [40, 90, 220]);
  const pal = extractPalette(blue, size, size);
  assert.equal(pal.shadow, 'rgba(0,6,10,0.44)', 'mean luminance below 0.52 counts as dark');
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(pal.primary.slice(i, i + 2), 16));
  assert.ok(b > r && b > g, `primary keeps the blue hue: ${pal.primary}`);
  assert.match(pal.glow, /^rgba\(\d+,\d+,\d+,0\.24\)$/);
  const light = extractPalette(image(size, () => [250, 200, 120]), size, size);
  assert.equal(light.shadow, 'rgba(248,253,255,0.40)');
});

test('AI depth merge normalises and inverts a map whose centre is darker than its rim', () => {
  const size = 32;
  const far = image(size, (x, y) => { const r = Math.hypot(x - 16, y - 16); const v = Math.min(200, 50 + r * 8); return [v, v, v]; });
  const map = new Uint8ClampedArray(size * size * 4);
  mergeAiDepth(map, far, size);
  assert.equal(px(map, size, 16, 16)[0], 255, 'the centre becomes nearest');
  assert.equal(px(map, size, 0, 0)[0], 0);
  const near = image(size, (x, y) => { const r = Math.hypot(x - 16, y - 16); const v = Math.max(20, 220 - r * 8); return [v, v, v]; });
  mergeAiDepth(map, near, size);
  assert.equal(px(map, size, 16, 16)[0], 255);
});

test('cover keys, sized and proxied addresses', () => {
  assert.equal(shortHash(''), `0:${(0x811c9dc5).toString(36)}`);
  assert.equal(shortHash('a'), `1:${(0xe40c292c).toString(36)}`);
  assert.notEqual(analysisCacheKey('id:1', 512, 512), analysisCacheKey('id:1', 384, 384));
  const keys = [
    [{ customCoverKey: 'k', id: 1 }, 'k'],
    [{ provider: 'qq', mid: 'M1', id: 5 }, 'qq:M1'],
    [{ source: 'qq', songmid: 'S1' }, 'qq:S1'],
    [{ type: 'qq', name: '歌', artist: '人' }, 'qq:歌|人'],
    [{ type: 'local', localKey: 'abc' }, 'local:abc'],
    [{ title: ' t ', artist: ' a ' }, 'meta:t|a'],
    [{ type: 'podcast', programId: 77, id: 3 }, 'podcast:77'],
    [{ id: 42 }, 'id:42'],
    [{ name: 'n'.repeat(300), artist: 'a' }, `meta:${'n'.repeat(300)}`.slice(0, 220)],
    [{}, ''],
    [null, ''],
  ];
  for (const [track, want] of keys) assert.equal(coverKey(track), want, JSON.stringify(track));

  const sized = [
    ['https://p1.music.126.net/a.jpg', 'https://p1.music.126.net/a.jpg?param=400y400'],
    ['https://p1.music.126.net/a.jpg?x=1', 'https://p1.music.126.net/a.jpg?x=1&param=400y400'],
    ['https://p1.music.126.net/a.jpg?param=60y60&x=1', 'https://p1.music.126.net/a.jpg?param=400y400&x=1'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
  ];
  for (const [url, want] of sized) assert.equal(sizedCoverUrl(url, 400), want);
  assert.equal(proxiedCoverUrl('https://y.gtimg.cn/a b.jpg'), '/api/cover?url=https%3A%2F%2Fy.gtimg.cn%2Fa%20b.jpg');
  assert.equal(proxiedCoverUrl('blob:http://127.0.0.1/x'), 'blob:http://127.0.0.1/x');
  for (const bad of ['javascript:alert(1)', 'file:///etc/passwd', '/relative.png', 42]) assert.equal(proxiedCoverUrl(bad), '');
});

test('crop geometry: the square rule, the stage is never uncovered, zoom is clamped', () => {
  assert.equal(isSquareImage(300, 301), true);
  assert.equal(isSquareImage(300, 200), false);
  assert.deepEqual(centreSquare(300, 200), { sx: 50, sy: 0, side: 200 });
  const g = cropGeometry(300, 200, 0, 1, 0, 0);
  assert.equal(g.stage, 312);
  assert.deepEqual([g.sx, g.sy, g.side], [50, 0, 200]);
  const dragged = cropGeometry(300, 200, 300, 1, 10000, 10000);
  assert.equal(dragged.offsetY, 0, 'no vertical slack at zoom 1');
  assert.equal(dragged.sx, 0, 'dragged fully right shows the left edge');
  const zoomed = cropGeometry(300, 200, 100, 9, 0, 0);
  assert.equal(zoomed.stage, 220);
  assert.ok(Math.abs(zoomed.side - 200 / 3.2) < 1e-9);
  assert.ok(zoomed.sx >= 0 && zoomed.sx + zoomed.side <= 300);
  assert.equal(easeValue(0, 1, 50, 1), 1);
  assert.equal(easeValue(0, 1, 90, 180), 0.5);
});

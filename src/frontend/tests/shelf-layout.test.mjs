import assert from 'node:assert/strict';
import test from 'node:test';

import {
  accentRgb, createHoverZone, detailAnchor, flingSteps, hoverMove, hoverStep, inPlayButton, presenceTarget, rowRegion,
  sideCardPose, stageCardPose, viewKind,
} from '../assets/shelf/shelf-layout.mjs';
import { countLine, fitLines } from '../assets/shelf/shelf-draw.mjs';

const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} ≠ ${b}`);

test('view kinds: portrait above 1.08 × width, narrow landscape below 980 px', () => {
  const cases = [[390, 844, 0], [800, 800, 1], [979, 700, 1], [980, 700, 2], [1440, 900, 2], [1000, 1081, 0]];
  for (const [w, h, index] of cases) assert.equal(viewKind(w, h).index, index, `${w}×${h}`);
});

test('side column: centre card of each layout, steps down the column, skull and galaxy variants', () => {
  const wide = viewKind(1440, 900);
  const settings = { shelfSize: 1, shelfOpacity: 1, shelfAngleY: 0 };
  const centre = sideCardPose({ r: 0, view: wide, settings });
  assert.deepEqual([centre.x, centre.y, centre.z], [3.18, 0, 0.86]);
  near(centre.scale, 1.12, 'centre scale');
  near(centre.rotY, 0.28, 'wide yaw');
  assert.equal(centre.opacity, 1);

  const below = sideCardPose({ r: 2, view: wide, settings });
  near(below.x, 3.18 + 0.08, 'x steps out');
  near(below.y, -1.36, 'y steps down by 0.68');
  near(below.z, 0.86 - 0.34, 'z steps back');
  near(below.scale, 1.04 - 0.28, 'scale falls off');
  near(below.opacity, 0.4, 'opacity falls off');
  assert.ok(sideCardPose({ r: 9, view: wide, settings }).opacity >= 0.22, 'far cards keep a floor');

  const skull = sideCardPose({ r: 0, view: wide, preset: 6, settings });
  near(skull.x, 0.76, 'skull x');
  near(skull.scale, 1.22 * 1.04 * 1.12, 'skull scale');
  near(skull.rotY, -0.19, 'skull yaw');
  near(sideCardPose({ r: 0, view: wide, preset: 5, settings }).scale, 1.22 * 1.12, 'galaxy scale');

  // Offsets, size, angle (degrees) and opacity settings act through the layout.
  const moved = sideCardPose({ r: 0, view: wide, settings: { shelfOffsetX: -0.5, shelfSize: 0.8, shelfAngleY: -15, shelfOpacity: 0.5 } });
  near(moved.x, 2.68, 'offset x');
  near(moved.scale, 0.8 * 1.12, 'size');
  near(moved.rotY, 0.28 - 15 * Math.PI / 180, 'angle');
  near(moved.opacity, 0.5, 'opacity');

  // A card entering starts to the right and transparent; presence 0 hides it.
  const entering = sideCardPose({ r: 0, view: wide, settings, entrance: 0 });
  near(entering.x, 3.18 + 0.82, 'entrance offset');
  assert.equal(entering.opacity, 0);
  assert.equal(sideCardPose({ r: 0, view: wide, settings, presence: 0 }).opacity, 0);
});

test('stage row: spacing by layout, lowered off centre, detail list beside it', () => {
  const narrow = viewKind(900, 600);
  const settings = { shelfSize: 1, shelfOpacity: 1 };
  const right = stageCardPose({ r: 1, view: narrow, settings });
  near(right.x, 1.22, 'narrow spacing');
  near(right.y, -2.2, 'row height');
  near(right.z, 1 - 0.55, 'off-centre depth');
  near(right.rotY, -0.22, 'yaw');
  near(stageCardPose({ r: 4, view: narrow, settings }).z, 1 - 1.1, 'depth capped at two steps');
  const anchor = detailAnchor({ view: viewKind(1440, 900), settings: { shelfOffsetX: 1 } });
  near(anchor.x, 1.28 + 0.62, 'detail x follows 0.62 of the offset');
});

test('hover zone: armed on entry, shown after 260 ms, dropped when left or after 650 ms still; guide holds it', () => {
  const h = createHoverZone();
  hoverMove(h, 900, 300, true, 1000);
  hoverStep(h, 1200);
  assert.equal(h.target, 0, 'not before 260 ms');
  hoverStep(h, 1261);
  assert.equal(h.target, 1);
  for (let i = 0; i < 60; i += 1) hoverStep(h, 1262 + i);
  assert.ok(h.value > 0.99, 'the value follows');
  hoverStep(h, 1000 + 651);
  assert.equal(h.target, 0, 'a still pointer lets it go');
  hoverMove(h, 10, 300, false, 2010);
  hoverMove(h, 900, 300, true, 2020);
  hoverStep(h, 2300);
  assert.equal(h.target, 1);
  hoverMove(h, 10, 10, false, 2400);
  hoverStep(h, 2401);
  assert.equal(h.target, 0, 'leaving drops it');
  h.guide = true;
  hoverStep(h, 2402);
  assert.ok(h.target === 1 && h.value >= 0.72, 'the guide flag holds it up');
});

test('presence target by mode, pin and hover', () => {
  const cases = [
    [{ mode: 'off', pinned: true, always: true, hover: 1, hasItems: true }, 0],
    [{ mode: 'side', pinned: false, always: false, hover: 1, hasItems: false }, 0],
    [{ mode: 'stage', pinned: false, always: false, hover: 0, hasItems: true }, 1],
    [{ mode: 'side', pinned: true, always: false, hover: 0, hasItems: true }, 1],
    [{ mode: 'side', pinned: false, always: true, hover: 0, hasItems: true }, 1],
    [{ mode: 'side', pinned: false, always: false, hover: 0.005, hasItems: true }, 0],
    [{ mode: 'side', pinned: false, always: false, hover: 0.1, hasItems: true }, 0.16],
    [{ mode: 'side', pinned: false, always: false, hover: 1, hasItems: true }, 0.88],
  ];
  for (const [input, want] of cases) near(presenceTarget(input), want, JSON.stringify(input));
});

test('hit regions of the card play button and the centre row buttons', () => {
  assert.ok(inPlayButton(0.6, 0.25));
  assert.ok(!inPlayButton(0.8, 0.25), 'the detail button');
  assert.ok(!inPlayButton(0.6, 0.8), 'the title');
  const cases = [[0.3, 0.5, 'row'], [0.64, 0.5, 'like'], [0.7, 0.5, 'collect'], [0.78, 0.5, 'next'], [0.9, 0.5, 'play'],
    [0.9, 0.1, 'row']];
  for (const [u, v, want] of cases) assert.equal(rowRegion(u, v), want, `${u},${v}`);
  assert.deepEqual([0, 0.2, 1, 5].map(flingSteps), [0, 0, 1, 3]);
});

test('accent colours, count lines and text that overflows ends in "..."', () => {
  assert.deepEqual(accentRgb('#FF8000'), [255, 128, 0]);
  assert.deepEqual(accentRgb('#0f0'), [0, 255, 0]);
  for (const bad of ['', 'red', '#12345', null, 'url(x)']) assert.deepEqual(accentRgb(bad), [244, 210, 138], String(bad));

  assert.equal(countLine('playlist', 'loading', 0), '正在载入');
  assert.equal(countLine('playlist', 'ready', 12), '12 首歌曲');
  assert.equal(countLine('playlist', 'empty', 0), '暂无可播放歌曲');
  assert.equal(countLine('podcast', 'ready', 3), '3 项播客内容');
  assert.equal(countLine('podcast', 'error', 0), '暂无播客内容');

  const measure = (s) => [...s].length * 10; // 10 px a glyph
  assert.deepEqual(fitLines('短标题', 100, 2, measure), ['短标题']);
  assert.deepEqual(fitLines('一二三四五六七八九十', 50, 2, measure), ['一二三四五', '六七八九十']);
  assert.deepEqual(fitLines('一二三四五六七八九十甲乙', 50, 2, measure), ['一二三四五', '六七...']);
  assert.deepEqual(fitLines('  a   b  ', 100, 1, measure), ['a b'], 'runs of space fold');
  assert.deepEqual(fitLines('', 100, 2, measure), []);
  assert.deepEqual(fitLines('宽', 5, 1, measure), ['宽'], 'one glyph wider than the box still shows');
});

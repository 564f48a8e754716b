import assert from 'node:assert/strict';
import test from 'node:test';

import {
  barPointerVerdict, capsuleCornerHit, cursorIdleMs, fxFabCornerHit, fxFabPeek, readFlag, writeFlag,
} from '../assets/chrome/chrome-rules.mjs';
import {
  DIY_STEPS, SIMPLE_STEPS, cardPlacement, clampStep, diyFallbackRect, ringRect, scrimLight, shelfTargetRect,
  stageTargetRect, stepTexts, unionRect,
} from '../assets/chrome/guide-rules.mjs';

const r = (left, top, right, bottom) => ({ left, top, right, bottom });

test('the bar shows near its handle, its body or the open queue, and fades elsewhere', () => {
  const rects = { handle: r(470, 790, 530, 794), bar: r(100, 700, 900, 780), miniQueue: r(600, 500, 900, 690) };
  const cases = [
    [{ x: 500, y: 808 }, { kind: 'show', hold: 900, handle: true }], // 14 px below the handle
    [{ x: 452, y: 792 }, { kind: 'show', hold: 900, handle: true }], // 18 px left of the handle
    [{ x: 82, y: 740 }, { kind: 'show', hold: 520, handle: false }], // 18 px left of the bar
    [{ x: 500, y: 682 }, { kind: 'show', hold: 520, handle: false }], // 18 px above the bar
    [{ x: 590, y: 600 }, { kind: 'show', hold: 520, handle: false }], // inside the queue's margin
    [{ x: 300, y: 681 }, { kind: 'softHide', delay: 70 }], // above the bar, left of the queue
    [{ x: 81, y: 740 }, { kind: 'softHide', delay: 70 }],
  ];
  for (const [pointer, expected] of cases) {
    assert.deepEqual(barPointerVerdict({ ...pointer, autoHide: true, rects }), expected, JSON.stringify(pointer));
  }
  // Without the queue open its rectangle is not passed in.
  assert.equal(barPointerVerdict({ x: 700, y: 600, autoHide: true, rects: { ...rects, miniQueue: null } }).kind, 'softHide');
  // Auto-hide off: never a fade.
  assert.deepEqual(barPointerVerdict({ x: 0, y: 0, autoHide: false, rects }), { kind: 'reveal' });
  // DIY mode: the settings sheet and its button push the bar away quickly.
  assert.deepEqual(
    barPointerVerdict({ x: 505, y: 690, autoHide: true, diyMode: true, rects: { ...rects, fx: [r(520, 300, 900, 700)] } }),
    { kind: 'softHide', delay: 80 },
  );
  // An element without a size is never near.
  assert.equal(barPointerVerdict({ x: 0, y: 0, autoHide: true, rects: { bar: r(0, 0, 0, 0) } }).kind, 'softHide');
});

test('corner buttons peek in their corners; the settings button waits for the pointer to leave first', () => {
  assert.equal(capsuleCornerHit(1280 - 112, 126, 1280), true);
  assert.equal(capsuleCornerHit(1280 - 113, 10, 1280), false);
  assert.equal(capsuleCornerHit(1270, 127, 1280), false);
  assert.equal(fxFabCornerHit(1280 - 126, 800 - 158, 1280, 800), true);
  assert.equal(fxFabCornerHit(1280 - 127, 790, 1280, 800), false);

  // Turned on with the pointer resting in the corner: disarmed, so it stays hidden …
  let state = { peek: false, armed: false };
  const move = (inCorner, extra = {}) => {
    state = fxFabPeek({ enabled: true, diyMode: true, immersive: false, armed: state.armed, sheetOpen: false, inCorner, ...extra });
    return state.peek;
  };
  assert.equal(move(true), false);
  assert.equal(move(true), false);
  // … until the pointer has left once and comes back.
  assert.equal(move(false), false);
  assert.equal(move(true), true);
  // An open sheet keeps it shown anywhere; immersive mode and the simple mode never show it.
  assert.equal(move(false, { sheetOpen: true }), true);
  assert.equal(move(true, { immersive: true }), false);
  assert.equal(move(true, { diyMode: false }), false);
});

test('cursor idle times and stored flags', () => {
  assert.equal(cursorIdleMs(false), 2500);
  assert.equal(cursorIdleMs(true), 5000);
  const map = new Map();
  const storage = { getItem: (k) => map.get(k) ?? null, setItem: (k, v) => map.set(k, v) };
  assert.equal(readFlag(storage, 'k'), false);
  writeFlag(storage, 'k', true);
  assert.equal(readFlag(storage, 'k'), true);
  const broken = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('full'); } };
  assert.equal(readFlag(broken, 'k'), false);
  assert.doesNotThrow(() => writeFlag(broken, 'k', true));
});

test('guide tables: six steps each, texts of the last step', () => {
  assert.equal(SIMPLE_STEPS.length, 6);
  assert.equal(DIY_STEPS.length, 6);
  assert.equal(SIMPLE_STEPS[4].target, 'shelf');
  assert.equal(DIY_STEPS[0].selector, '#diy-mode-btn');
  assert.deepEqual(stepTexts(0, 6), { hint: '点击空白处也可以继续', progress: '1 / 6', next: '下一步' });
  assert.deepEqual(stepTexts(5, 6), { hint: '点击空白处完成引导', progress: '6 / 6', next: '完成' });
  assert.equal(clampStep(9, SIMPLE_STEPS), 5);
  assert.equal(clampStep(-2, SIMPLE_STEPS), 0);
});

test('guide placement: card width and margins, above a low target, ring and light', () => {
  const narrow = { width: 320, height: 640 };
  const card = cardPlacement({ left: 0, top: 100, width: 40, height: 40 }, narrow, 150);
  assert.deepEqual(card, { left: 16, top: 158, width: 288 });
  assert.equal(cardPlacement({ left: 300, top: 100, width: 20, height: 20 }, narrow, 150).left, 16);

  const win = { width: 1280, height: 800 };
  const low = { left: 600, top: 700, width: 80, height: 60 };
  assert.equal(cardPlacement(low, win, 170).top, 700 - 170 - 18);
  assert.equal(cardPlacement(low, win, 0).top, 700 - 170 - 18, 'an unknown height counts as 170');

  assert.deepEqual(ringRect({ left: 5, top: 5, width: 20, height: 10 }, 'element', win),
    { left: 12, top: 12, width: 44, height: 38, radius: 16 });
  assert.deepEqual(ringRect({ left: 100, top: 700, width: 800, height: 80 }, 'bar', win),
    { left: 90, top: 690, width: 820, height: 98, radius: 20 });
  assert.deepEqual(scrimLight({ left: 0, top: 0, width: 640, height: 200 }, win), { gx: '25.00%', gy: '12.50%' });

  const stage = stageTargetRect(win);
  assert.equal(stage.width, 620);
  assert.equal(Math.round(stage.height), 272);
  assert.equal(stage.left, 330);
  assert.equal(stageTargetRect({ width: 300, height: 400 }).width, 260);
  assert.deepEqual(diyFallbackRect({ width: 100, height: 600 }), { left: 28, top: 16, width: 88, height: 38, right: 116, bottom: 54 });
  const shelf = shelfTargetRect({ left: 1000, top: 130, right: 1280, bottom: 650 }, win);
  assert.equal(shelf.right, 1268);
  assert.equal(shelf.top, 104);
  assert.deepEqual(unionRect([null, { left: 0, top: 0, right: 0, bottom: 0 }, { left: 10, top: 20, right: 30, bottom: 40 }, { left: 5, top: 30, right: 20, bottom: 50 }]),
    { left: 5, top: 20, width: 25, height: 30, right: 30, bottom: 50 });
});

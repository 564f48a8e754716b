// The 3D lyric lines' DOM-free rules: colours, the mask fit, the flow resolver, warp anchors,
// the cascade stack and the stage timeline.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { liftColour, paletteFromColour, resolveLyricPalette, lyricSourcePalette, parseColour,
  DEFAULT_LYRIC_PALETTE } from '../assets/lyrics/stage-lines/lyric-palette.mjs';
import { fitLyricLine, lyricFontWeight, MIN_FONT_SIZE, MIN_SQUEEZE, MASK_USABLE_WIDTH } from '../assets/lyrics/stage-lines/lyric-text-fit.mjs';
import { LYRIC_MOTIONS, createAutoFlow, resolveLineMotion, warpAnchor, createWarpState, nextWarpAnchors,
  addOutgoing, cascadeExitPose, warpEntryTime, warpScreenTarget, holdPose, exitDrift } from '../assets/lyrics/stage-lines/lyric-flow.mjs';
import { createStageTimeline, stageTimelineStep, TITLE_INDEX } from '../assets/lyrics/stage-lines/lyric-stage-timeline.mjs';
import { rgbToHsl, hexToRgb } from '../assets/stage/colors.mjs';

function seeded(seed) {
  let x = seed >>> 0;
  return () => {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    return x / 4294967296;
  };
}

const lum = (hex) => { const [r, g, b] = hexToRgb(hex); return (0.299 * r + 0.587 * g + 0.114 * b) / 255; };
const saturation = (hex) => rgbToHsl(...hexToRgb(hex))[1];

test('liftColour reads hex and rgb texts and lifts dark colours to the minimum luminance', () => {
  const cases = [
    // colour, fallback, min, want
    ['#ffffff', '#000000', 0.5, '#ffffff'],
    ['#000000', '#ffffff', 0.38, '#616161'],
    ['rgba(143,233,255,0.34)', '#000000', 0.36, '#8fe9ff'],
    ['rgb(10, 20, 30)', '#000000', 0.2, null],
    ['not a colour', '#9cffdf', 0.36, '#9cffdf'],
    [undefined, '#fff0b8', 0.48, '#fff0b8'],
    ['#abc', '#000000', 0, '#aabbcc'],
  ];
  for (const [colour, fallback, min, want] of cases) {
    const got = liftColour(colour, fallback, min);
    if (want) assert.equal(got, want, `${colour}`);
    assert.ok(lum(got) >= min - 0.005, `${colour} → ${got} is below ${min}`);
  }
  assert.deepEqual(parseColour('rgb(255 0 0 / 50%)'), [1, 0, 0]);
  assert.equal(parseColour('rgb(,)'), null);
});

test('a palette from a neutral grey is all greys; a saturated colour keeps its hue', () => {
  for (const grey of ['#808080', '#aaaaaa', '#101010', '#f0f0f0']) {
    const p = paletteFromColour(grey);
    for (const key of ['primary', 'secondary', 'highlight']) assert.equal(saturation(p[key]), 0, `${grey} ${key} ${p[key]}`);
  }
  const red = paletteFromColour('#ff0000');
  assert.ok(saturation(red.primary) > 0.5);
  assert.match(red.glow, /^rgba\(\d+,\d+,\d+,0\.26\)$/);
  // Very dark and very bright inputs are pulled into a readable band.
  const [, , lDark] = rgbToHsl(...hexToRgb(paletteFromColour('#020202').primary));
  const [, , lBright] = rgbToHsl(...hexToRgb(paletteFromColour('#fefefe').primary));
  assert.ok(lDark >= 0.14 && lBright <= 0.84, `${lDark} ${lBright}`);
  assert.equal(paletteFromColour('#101010').shadow, 'rgba(0,6,10,0.46)');
  assert.equal(paletteFromColour('#f0f0f0').shadow, 'rgba(248,253,255,0.34)');
});

test('the line palette follows the colour, highlight and glow settings', () => {
  const cover = { primary: '#112233', secondary: '#445566', highlight: '#778899', shadow: 'x', glow: 'rgba(1,2,3,0.3)' };
  const hl = paletteFromColour('#fac900');
  const glow = paletteFromColour('#008aff');
  const cases = [
    [{}, { highlight: '#778899', glowColour: '#445566', glow: 'rgba(1,2,3,0.3)' }],
    [{ lyricHighlightMode: 'custom', lyricHighlightColor: '#fac900', lyricGlowLinked: true },
      { highlight: hl.primary, glowColour: hl.secondary, glow: hl.glow }],
    [{ lyricHighlightMode: 'custom', lyricHighlightColor: '#fac900', lyricGlowLinked: false, lyricGlowColor: '#008aff' },
      { highlight: hl.primary, glowColour: glow.primary, glow: glow.glow }],
    [{ lyricGlowLinked: false, lyricGlowColor: '#008aff' }, { highlight: '#778899', glowColour: glow.primary, glow: glow.glow }],
  ];
  for (const [settings, want] of cases) {
    const got = resolveLyricPalette(cover, settings);
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${JSON.stringify(settings)} ${k}`);
    assert.equal(got.primary, '#112233');
  }
  assert.equal(resolveLyricPalette(null).primary, DEFAULT_LYRIC_PALETTE.primary);
  assert.equal(lyricSourcePalette({ lyricColorMode: 'custom', lyricColor: '#808080' }, cover).primary,
    paletteFromColour('#808080').primary);
  assert.equal(lyricSourcePalette({ lyricColorMode: 'auto' }, cover), cover);
});

test('a line shrinks in steps of 4 down to 42 px, then squeezes to no less than 68%', () => {
  const measure = (text, size) => Array.from(text).length * size * 0.6;
  const cases = [
    // text length, want size, want squeeze
    [10, 128, 1],
    [30, 100, 1], // 30 × 0.6 × 104 > 1858 ≥ 30 × 0.6 × 100
    [73, 42, 1], // fits exactly at the smallest size
    [80, 42, MASK_USABLE_WIDTH / (80 * 0.6 * 42)],
    [400, 42, MIN_SQUEEZE],
  ];
  for (const [n, size, squeeze] of cases) {
    const fit = fitLyricLine('字'.repeat(n), measure);
    assert.equal(fit.size, size, `${n} chars`);
    assert.ok(Math.abs(fit.squeeze - squeeze) < 1e-9, `${n} chars squeeze ${fit.squeeze}`);
    assert.ok(fit.start >= 0 && fit.end <= 1 && Math.abs(fit.start + fit.end - 1) < 1e-9);
  }
  const long = fitLyricLine('很长的一句歌词 '.repeat(60), measure);
  assert.equal(long.size, MIN_FONT_SIZE);
  assert.ok(long.squeeze >= MIN_SQUEEZE);
  // Spaces collapse; letter spacing counts in the measure.
  assert.equal(fitLyricLine('  a \n\t b  ', measure).text, 'a b');
  const plain = fitLyricLine('abcdefghij'.repeat(2), measure);
  const spaced = fitLyricLine('abcdefghij'.repeat(2), measure, { letterSpacing: 0.18 });
  assert.ok(spaced.size < plain.size);
  assert.equal(fitLyricLine('', measure).size, 128);
});

test('font weight: stone print is always 900, else the setting rounded to 50 within 500..900', () => {
  for (const [settings, want] of [[{ lyricFont: 'stone-song', lyricWeight: 500 }, 900], [{ lyricWeight: 640 }, 650],
    [{ lyricWeight: 100 }, 500], [{ lyricWeight: 2000 }, 900], [{ lyricWeight: 'x' }, 900], [{}, 900]]) {
    assert.equal(lyricFontWeight(settings), want, JSON.stringify(settings));
  }
});

test('"auto" uses all 25 motions once before any repeats, never the same twice in a row', () => {
  for (const seed of [1, 7, 42, 1234]) {
    const random = seeded(seed);
    const auto = createAutoFlow();
    const seen = [];
    for (let i = 0; i < 100; i += 1) {
      seen.push(resolveLineMotion('auto', auto, random));
      // A rebuild of the current line keeps its motion and uses up nothing.
      if (i % 7 === 3) assert.equal(resolveLineMotion('auto', auto, random, { rebuild: true }), seen[i]);
    }
    for (let round = 0; round < 4; round += 1) {
      const part = seen.slice(round * 25, round * 25 + 25);
      assert.equal(new Set(part).size, 25, `seed ${seed} round ${round}`);
      assert.deepEqual([...part].sort(), [...LYRIC_MOTIONS].sort());
    }
    for (let i = 1; i < seen.length; i += 1) assert.notEqual(seen[i], seen[i - 1], `seed ${seed} line ${i}`);
    assert.notEqual(seen[0], 'float');
  }
  for (const mode of ['single', 'cascade', 'warp']) assert.equal(resolveLineMotion(mode, createAutoFlow(), Math.random), mode);
  assert.equal(resolveLineMotion('bogus', createAutoFlow(), Math.random), 'single');
});

test('ten warp lines in a row land on ten different cells, each anchor inside its cell', () => {
  for (const seed of [3, 99, 2024]) {
    const warp = createWarpState(seeded(seed));
    warp.entry = seed % 17; // any starting count
    const cells = [];
    for (let i = 0; i < 10; i += 1) {
      const { entry, exit } = nextWarpAnchors(warp);
      cells.push(entry.cell);
      for (const a of [entry, exit]) {
        assert.ok(a.x >= (a.cell % 6) / 6 && a.x < (a.cell % 6 + 1) / 6, `x ${a.x} cell ${a.cell}`);
        assert.ok(a.y >= Math.floor(a.cell / 6) / 4 && a.y < (Math.floor(a.cell / 6) + 1) / 4, `y ${a.y} cell ${a.cell}`);
      }
    }
    assert.equal(new Set(cells).size, 10, `seed ${seed}: ${cells}`);
  }
  assert.equal(warpAnchor(1, { x: 0, y: 0 }).cell, 0);
  assert.equal(warpAnchor(2, { x: 0, y: 0 }).cell, 5);
  // Big lines shrink to fit, but never below 0.72; the free range keeps them on screen.
  for (const [hw, hh, fit] of [[0.3, 0.1, 1], [1.2, 0.1, 0.92 / 1.2], [3, 0.1, 0.72]]) {
    const t = warpScreenTarget({ x: 1, y: 0 }, hw, hh);
    assert.ok(Math.abs(t.fit - fit) < 1e-9, `${hw}`);
    assert.ok(Math.abs(t.ndcX) + hw * t.fit <= 0.92 + 1e-9 || t.ndcX === 0);
  }
  for (const [left, want] of [[undefined, 0.72], [-1, 0.72], [0.001, 1 / 60], [0.5, 0.29], [10, 0.72]]) {
    assert.ok(Math.abs(warpEntryTime(left) - want) < 1e-9, `${left}`);
  }
});

test('the cascade stack keeps its newest five; other exits are not capped', () => {
  const list = [];
  const disposed = [];
  for (let i = 1; i <= 7; i += 1) disposed.push(...addOutgoing(list, { id: i, state: 'cascade' }, true));
  assert.deepEqual(list.map((l) => l.id), [3, 4, 5, 6, 7]);
  assert.deepEqual(disposed.map((l) => l.id), [1, 2]);
  const plain = [];
  for (let i = 1; i <= 7; i += 1) assert.deepEqual(addOutgoing(plain, { id: i, state: 'out' }, false), []);
  assert.equal(plain.length, 7);
  // A line's fade ends its life; the sixth place is done at once.
  assert.equal(cascadeExitPose('cascade', 6, 0, 1, 0, false).done, true);
  assert.equal(cascadeExitPose('cascade', 1, 0, 1, 0, false).done, false);
  assert.equal(cascadeExitPose('cascade', 1, 6.2, 1, 0, false).done, true);
  assert.ok(cascadeExitPose('cascade', 2, 0, 1, 0, false).y < cascadeExitPose('cascade', 1, 0, 1, 0, false).y);
});

test('every motion gives finite poses over a line life, and every exit drifts', () => {
  for (const motion of [...LYRIC_MOTIONS, 'single', 'cascade', 'flip']) {
    for (const a of [0, 0.5, 1]) {
      const pose = holdPose(motion, { u: 3.1, s: 42.5, a, bass: 0.4, beat: 0.6, bg: 0.3, glowBeat: true, direction: -1 });
      for (const k of ['ty', 'tz', 'sx', 'sy', 'rotZ', 'rotY']) assert.ok(Number.isFinite(pose[k]), `${motion} ${k}`);
      assert.ok(pose.sx > 0 && pose.sy > 0, motion);
      const exit = exitDrift(motion, a, 42.5);
      assert.ok(exit.sx > 0 && exit.sy > 0 && Number.isFinite(exit.dz), motion);
    }
  }
  assert.equal(holdPose('single', { u: 0, s: 0, a: 1, bass: 0, beat: 0, bg: 0 }).tx, null);
});

test('stage timeline: the title line fills until the first line at 12 s, then the lines follow the time', () => {
  const lines = [{ t: 12, duration: 3, text: 'first  line' }, { t: 15, duration: 3, text: 'second' }];
  const frame = (state, time, extra = {}) => stageTimelineStep(state, { on: true, playing: true, lines, time,
    title: 'Night', artist: 'Band', trackDuration: 30, ...extra });
  const state = createStageTimeline();
  const first = frame(state, 0);
  assert.deepEqual([first.kind, first.text, first.index, first.nextText], ['show', 'Night - Band', TITLE_INDEX, 'first line']);
  assert.ok(Math.abs(first.timeLeft - 12) < 1e-9);
  let last = first.progress;
  for (const time of [3, 6, 9, 11.9]) {
    const step = frame(state, time);
    assert.equal(step.kind, 'hold');
    assert.ok(step.progress > last, `progress at ${time}`);
    last = step.progress;
  }
  const at12 = frame(state, 12);
  assert.deepEqual([at12.kind, at12.text, at12.index, at12.nextText], ['show', 'first line', 0, 'second']);
  assert.ok(Math.abs(at12.timeLeft - 3) < 1e-9);
  assert.equal(frame(state, 13).kind, 'hold');
  const at15 = frame(state, 16);
  assert.deepEqual([at15.kind, at15.text, at15.nextText], ['show', 'second', '']);
  // Seeking back shows the title line again.
  assert.equal(frame(state, 1).text, 'Night - Band');

  const cases = [
    [{ title: 'Solo', artist: '' }, 'show', 'Solo'],
    [{ title: '', artist: 'Band' }, 'clear', ''],
    [{ playing: false }, 'retire', ''],
    [{ on: false }, 'clear', ''],
    [{ lines: [] }, 'retire', ''],
  ];
  for (const [extra, kind, text] of cases) {
    const step = frame(createStageTimeline(), 2, extra);
    assert.deepEqual([step.kind, step.text], [kind, text], JSON.stringify(extra));
  }
  // The title line of a starting track (a one-line fallback list) is kept when its lyrics arrive.
  const starting = createStageTimeline();
  const fallback = [{ t: 0, duration: 9999, text: 'Night - Band', fallback: true }];
  assert.equal(frame(starting, 0.2, { lines: fallback }).kind, 'show');
  assert.deepEqual([frame(starting, 0.3).kind, frame(starting, 0.3).index], ['hold', TITLE_INDEX]);
  assert.equal(frame(starting, 12).kind, 'show');
  // Another track's list with other words at the same index is a new line.
  const other = createStageTimeline();
  frame(other, 13);
  assert.equal(frame(other, 13, { lines: [{ t: 12, duration: 3, text: 'other words' }] }).kind, 'show');
  // A list starting at 0 never shows the title line.
  assert.equal(frame(createStageTimeline(), 0, { lines: [{ t: 0, duration: 2, text: 'go' }] }).text, 'go');
});

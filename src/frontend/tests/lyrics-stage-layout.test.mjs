// Where the 3D lyric block goes: the skull's mouth, the camera and galaxy locks, the shelf's side
// panel and content, the fit to the view, the dimmed profile and the snaps on preset changes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  lyricLayout, lyricFitScale, lyricProfile, lyricRenderOrder, lyricShelfView, presetChangeSnap, stepProfile,
  STAGE_PROFILE, DIMMED_PROFILE, DIMMED_SKULL_PROFILE, PROFILE_KEYS,
} from '../assets/lyrics/stage-lines/lyric-layout.mjs';
import { skullMouthPose } from '../assets/lyrics/stage-lines/lyric-flow.mjs';

const near = (got, want, what, eps = 1e-9) => assert.ok(Math.abs(got - want) <= eps, `${what}: ${got} ≠ ${want}`);
const closed = { sideOpen: false, contentOpen: false };
const side = { sideOpen: true, contentOpen: false };
const content = { sideOpen: true, contentOpen: true };

test('the layout per preset, lock and shelf state', () => {
  const lock = { lyricCameraLock: true };
  const cases = [
    // name, settings, ctx, want {placement, v, x, y, z, distance, fit, follow}
    ['field', {}, { preset: 0, shelf: closed }, ['field', 1, 0, 0, 0, 4.85, false, [0.24, 0.22]]],
    ['camera lock', lock, { preset: 0, shelf: closed }, ['camera', 1, 0, 0, 0, 4.85, true, [0.24, 0.22]]],
    ['camera lock, side open', lock, { preset: 0, shelf: side }, ['camera', 0.72, -1.36, 0.06, 0.72, 4.85, true, [0.24, 0.22]]],
    ['field, content open', {}, { preset: 0, shelf: content }, ['field', 0.56, -1.78, 0.18, 0.84, 4.85, false, [0.24, 0.22]]],
    ['galaxy lock', lock, { preset: 5, shelf: closed }, ['camera', 0.84, 0, 0.08, 1.15, 4.85, true, [0.34, 0.36]]],
    ['galaxy lock, side open', lock, { preset: 5, shelf: side }, ['camera', 0.6, -1.34, -0.04, 1.02, 5.58, true, [0.42, 0.44]]],
    ['galaxy lock, content open', lock, { preset: 5, shelf: content }, ['camera', 0.6, -1.34, -0.04, 1.02, 5.58, true, [0.42, 0.44]]],
    ['galaxy unlocked', {}, { preset: 5, shelf: closed }, ['field', 1, 0, 0, 0, 4.85, false, [0.24, 0.22]]],
    ['skull', {}, { preset: 6, skullVisible: true, shelf: closed }, ['skull', 0.66, 0, 0, 0, 4.85, true, [0.26, 0.3]]],
    ['skull beats the lock', lock, { preset: 6, skullVisible: true, shelf: closed }, ['skull', 0.66, 0, 0, 0, 4.85, true, [0.26, 0.3]]],
    ['skull, side open', {}, { preset: 6, skullVisible: true, shelf: side }, ['skull', 0.58, -0.36, 0.02, 0.18, 4.85, true, [0.26, 0.3]]],
    ['skull, content open', {}, { preset: 6, skullVisible: true, shelf: content }, ['skull', 0.52, -0.36, 0.02, 0.18, 4.85, true, [0.26, 0.3]]],
    // Preset 6 whose skull did not load keeps the milder content shift, and fits only once recentred.
    ['preset 6 without skull, content open', {}, { preset: 6, skullVisible: false, shelf: content }, ['field', 0.7, -1.58, 0.08, 0.84, 4.85, false, [0.24, 0.22]]],
    ['preset 6 without skull, recentred', {}, { preset: 6, skullVisible: false, recentred: true, shelf: closed }, ['field', 1, 0, 0, 0, 4.85, true, [0.24, 0.22]]],
    ['skull visible on another preset', {}, { preset: 0, skullVisible: true, shelf: closed }, ['field', 1, 0, 0, 0, 4.85, false, [0.24, 0.22]]],
    // The user's own offsets add up, then stay within their setting ranges.
    ['user offsets', { lyricScale: 1.5, lyricOffsetX: 0.5, lyricOffsetY: -0.3, lyricOffsetZ: 0.2 }, { preset: 0, shelf: content }, ['field', 0.84, -1.28, -0.12, 1.04, 4.85, false, [0.24, 0.22]]],
    ['clamped offsets', { lyricCameraLock: true, lyricOffsetX: -1.5, lyricOffsetY: 1.3, lyricOffsetZ: 1 }, { preset: 5, shelf: closed }, ['camera', 0.84, -1.5, 1.35, 1.6, 4.85, true, [0.34, 0.36]]],
    ['clamped x', { lyricOffsetX: -1.5 }, { preset: 0, shelf: content }, ['field', 0.56, -2, 0.18, 0.84, 4.85, false, [0.24, 0.22]]],
  ];
  for (const [name, settings, ctx, [placement, v, x, y, z, distance, fit, follow]] of cases) {
    const got = lyricLayout(settings, ctx);
    assert.equal(got.placement, placement, name);
    near(got.v, v, `${name} v`, 1e-12);
    near(got.x, x, `${name} x`, 1e-12);
    near(got.y, y, `${name} y`, 1e-12);
    near(got.z, z, `${name} z`, 1e-12);
    assert.equal(got.distance, distance, name);
    assert.equal(got.fit, fit, name);
    assert.deepEqual(got.follow, follow, name);
    assert.equal(got.galaxySide, name.startsWith('galaxy lock, '), name);
  }
});

test('the fit keeps the block inside the view, with the skull\'s tighter frame and floor', () => {
  const wide = { fov: 45, aspect: 16 / 9 };
  const tall = { fov: 45, aspect: 9 / 16 };
  const camera = lyricLayout({ lyricCameraLock: true }, { preset: 0, shelf: closed });
  const skull = lyricLayout({}, { preset: 6, skullVisible: true, shelf: closed });
  const galaxySide = lyricLayout({ lyricCameraLock: true }, { preset: 5, shelf: side });
  const cases = [
    // name, layout, view, block width, height, want
    // No line yet: a 5.4 by 0.78 block; at scale 1 the camera's cap of 0.8 / v holds.
    ['camera, no line', camera, wide, 0, 0, 0.8],
    // Skull: W = 2 tan(22.5°) × 4.4 × 16/9, the block may take 0.7 W.
    ['skull, no line', skull, wide, 0, 0, (0.7 * 2 * Math.tan(Math.PI / 8) * 4.4 * (16 / 9)) / (5.4 * 0.66)],
    ['camera, short line', camera, wide, 2, 0.5, 0.8],
    ['skull, short line', skull, wide, 2, 0.5, 1],
    // Portrait: a full-width line would need more than the floor allows.
    ['camera, portrait, wide line', camera, tall, 6.1, 0.6, 0.42],
    ['skull, portrait, wide line', skull, tall, 6.1, 0.6, 0.36],
    // The galaxy side variant measures from 5.58 and leaves room for the panel on the right.
    ['galaxy side', galaxySide, wide, 6.1, 0.6,
      (0.84 * 2 * Math.tan(Math.PI / 8) * (5.58 + 1.02) * (16 / 9) - 1.22 * 1.34) / (6.1 * 0.6)],
  ];
  for (const [name, layout, view, bw, bh, want] of cases) {
    near(lyricFitScale(layout, view, bw, bh), Math.min(1, want), name, 1e-9);
  }
  // A tall block is limited by the height share, never below the floor.
  const tallBlock = lyricFitScale(camera, wide, 1, 3);
  near(tallBlock, Math.max(0.42, (0.44 * 2 * Math.tan(Math.PI / 8) * 4.85) / 3), 'tall block');
});

test('shelf content open dims the lines (more on preset 6) and draws them under the shelf', () => {
  const cases = [
    // shelf state, preset, want view, profile, order
    [{ mode: 'side', pinned: false, contentOpen: false }, 0, closed, STAGE_PROFILE, 38],
    [{ mode: 'side', pinned: true, contentOpen: false }, 0, side, STAGE_PROFILE, 38],
    [{ mode: 'side', pinned: true, contentOpen: true }, 0, content, DIMMED_PROFILE, 24],
    [{ mode: 'side', pinned: false, contentOpen: true }, 6, content, DIMMED_SKULL_PROFILE, 24],
    [{ mode: 'stage', pinned: false, contentOpen: true }, 3, { sideOpen: false, contentOpen: true }, DIMMED_PROFILE, 24],
    [{ mode: 'off', pinned: true, contentOpen: true }, 0, closed, STAGE_PROFILE, 38],
    [null, 0, closed, STAGE_PROFILE, 38],
  ];
  for (const [state, preset, view, profile, order] of cases) {
    const got = lyricShelfView(state);
    assert.deepEqual(got, view, JSON.stringify(state));
    assert.equal(lyricProfile(got.contentOpen, preset), profile, JSON.stringify(state));
    assert.equal(lyricRenderOrder(got.contentOpen), order, JSON.stringify(state));
  }
  assert.deepEqual(DIMMED_PROFILE, { opacity: 0.38, readability: 0.26, bloom: 0.24, glowCap: 0.07, outgoing: 0.42, easeDown: 0.34 });
  assert.deepEqual(DIMMED_SKULL_PROFILE, { opacity: 0.3, readability: 0.2, bloom: 0.2, glowCap: 0.05, outgoing: 0.34, easeDown: 0.34 });

  // The drawn profile dims quickly (0.34 a frame) and recovers gently (0.16), landing exactly.
  const frame = (k) => k;
  const cur = { ...STAGE_PROFILE };
  stepProfile(cur, DIMMED_PROFILE, frame);
  near(cur.opacity, 0.96 + (0.38 - 0.96) * 0.34, 'first dimmed frame');
  for (let i = 0; i < 80; i += 1) stepProfile(cur, DIMMED_PROFILE, frame);
  for (const key of PROFILE_KEYS) assert.equal(cur[key], DIMMED_PROFILE[key], key);
  stepProfile(cur, STAGE_PROFILE, frame);
  near(cur.opacity, 0.38 + (0.96 - 0.38) * 0.16, 'first recovering frame');
});

test('preset changes snap the lyrics for 10 frames around the galaxy and on arriving at the skull', () => {
  const cases = [[0, 5, 10], [5, 0, 10], [5, 6, 10], [0, 6, 10], [6, 0, 0], [1, 2, 0], [5, 5, 0], [6, 6, 0]];
  for (const [from, to, want] of cases) assert.equal(presetChangeSnap(from, to), want, `${from} → ${to}`);
});

test('in the skull\'s mouth every motion hangs just below the anchor', () => {
  const pose = skullMouthPose({ u: 0, s: 0, a: 1, bass: 0, beat: 0 });
  assert.deepEqual([pose.tx, pose.kx, pose.ky, pose.kz], [0, 0.18, 0.16, 0.18]);
  near(pose.ty, -0.07, 'y');
  near(pose.tz, 0.025, 'z');
  near(pose.sx, 1.12, 'scale');
  assert.equal(pose.sx, pose.sy);
  // Over time it breathes by a few hundredths only.
  for (let u = 0; u < 60; u += 0.7) {
    const p = skullMouthPose({ u, s: 3, a: 1, bass: 1, beat: 1 });
    assert.ok(Math.abs(p.ty + 0.07) <= 0.024 + 1e-12 && Math.abs(p.tz - 0.018) <= 0.007 + 1e-12, `u ${u}`);
    assert.ok(p.sx >= 1.08 + 0.04 - 0.12 * 0.078 && p.sx <= 1.12 + 0.12 * 0.078 + 0.038 + 1e-12, `scale ${p.sx}`);
    assert.ok(Math.abs(p.rotZ) <= 0.01);
  }
});

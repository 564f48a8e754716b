// Where the 3D lyric block sits and how bright it is, from the visual settings, the preset, the
// skull and the shelf. DOM-free: the stage code turns these numbers into transforms.
import { clamp } from '../../stage/colors.mjs';
import { presetById } from '../../stage/presets/index.mjs';

export const CAMERA_DISTANCE = 4.85;
export const GALAXY_SIDE_DISTANCE = 5.58;
// The skull's mouth in the point cloud's own space (front is +z).
export const SKULL_MOUTH = Object.freeze({ x: 0.025, y: -0.72, z: 0.62 });
export const SKULL_MOUTH_FRONT = 0.02;

export const RENDER_ORDER = 38;
export const RENDER_ORDER_UNDER_SHELF = 24;

// easeDown: the share per 1/60 s by which the drawn values fall towards a lower profile.
export const STAGE_PROFILE = Object.freeze({ opacity: 0.96, readability: 0.86, bloom: 1, glowCap: 1, outgoing: 1, easeDown: 0.16 });
export const DIMMED_PROFILE = Object.freeze({ opacity: 0.38, readability: 0.26, bloom: 0.24, glowCap: 0.07, outgoing: 0.42, easeDown: 0.34 });
export const DIMMED_SKULL_PROFILE = Object.freeze({ opacity: 0.3, readability: 0.2, bloom: 0.2, glowCap: 0.05, outgoing: 0.34, easeDown: 0.34 });
export const PROFILE_KEYS = Object.freeze(['opacity', 'readability', 'bloom', 'glowCap', 'outgoing']);

const OFFSET_RANGE = Object.freeze({ x: [-2, 2], y: [-1.2, 1.35], z: [-1.6, 1.6] });

/**
 * What the lyrics read of the shelf: the side panel is open while pinned (opening content pins it),
 * content is open while a playlist's detail list shows in any shelf mode but "off".
 */
export function lyricShelfView(state) {
  const mode = state?.mode ?? 'side';
  const contentOpen = mode !== 'off' && state?.contentOpen === true;
  const sideOpen = mode === 'side' && (state?.pinned === true || contentOpen);
  return { sideOpen, contentOpen };
}

export const lyricRenderOrder = (contentOpen) => (contentOpen ? RENDER_ORDER_UNDER_SHELF : RENDER_ORDER);

export function lyricProfile(contentOpen, preset) {
  if (!contentOpen) return STAGE_PROFILE;
  return presetById(preset).lyricLayout === 'skull' ? DIMMED_SKULL_PROFILE : DIMMED_PROFILE;
}

/** Moves the drawn profile `cur` towards `target`: down at the target's ease, up at 0.16 (per 1/60 s share `rate`). */
export function stepProfile(cur, target, rate) {
  for (const key of PROFILE_KEYS) {
    const k = rate(target[key] < cur[key] ? target.easeDown : STAGE_PROFILE.easeDown);
    cur[key] += (target[key] - cur[key]) * k;
    if (Math.abs(target[key] - cur[key]) < 1e-4) cur[key] = target[key];
  }
  return cur;
}

/**
 * The layout of the lyric group. ctx: {preset, skullVisible, shelf: lyricShelfView(), recentred}.
 * → {placement: "skull" | "camera" | "field", galaxy, galaxySide, v, x, y, z, distance, fit, follow: [position, rotation]}
 */
export function lyricLayout(settings, ctx, out = {}) {
  const layout = presetById(ctx.preset).lyricLayout;
  const shelf = ctx.shelf ?? { sideOpen: false, contentOpen: false };
  const skull = layout === 'skull' && ctx.skullVisible === true;
  const lock = settings.lyricCameraLock === true;
  const galaxy = !skull && lock && layout === 'galaxy';
  const galaxySide = galaxy && shelf.sideOpen;
  let v = Number(settings.lyricScale) || 1;
  let x = Number(settings.lyricOffsetX) || 0;
  let y = Number(settings.lyricOffsetY) || 0;
  let z = Number(settings.lyricOffsetZ) || 0;
  let distance = CAMERA_DISTANCE;
  let follow = [0.24, 0.22];
  if (galaxySide) {
    v *= 0.6; x -= 1.34; y -= 0.04; z += 1.02;
    distance = GALAXY_SIDE_DISTANCE;
    follow = [0.42, 0.44];
  } else if (galaxy) {
    v *= 0.84; y += 0.08; z += 1.15;
    follow = [0.34, 0.36];
  } else if (skull) {
    v *= shelf.contentOpen ? 0.52 : shelf.sideOpen ? 0.58 : 0.66;
    if (shelf.sideOpen) { x -= 0.36; y += 0.02; z += 0.18; }
    follow = [0.26, 0.3];
  } else if (shelf.sideOpen && lock) {
    v *= 0.72; x -= 1.36; y += 0.06; z += 0.72;
  } else if (shelf.contentOpen) {
    // The skull preset without its skull keeps the milder shift.
    const away = layout !== 'skull';
    v *= away ? 0.56 : 0.7;
    x -= away ? 1.78 : 1.58;
    y += away ? 0.18 : 0.08;
    z += 0.84;
  }
  out.placement = skull ? 'skull' : lock ? 'camera' : 'field';
  out.galaxy = galaxy;
  out.galaxySide = galaxySide;
  out.v = v;
  out.x = clamp(x, ...OFFSET_RANGE.x);
  out.y = clamp(y, ...OFFSET_RANGE.y);
  out.z = clamp(z, ...OFFSET_RANGE.z);
  out.distance = distance;
  out.fit = skull || lock || (layout === 'skull' && ctx.recentred === true);
  out.follow = follow;
  return out;
}

/**
 * The group scale factor that keeps the lyric block (its widest and tallest line, world units at
 * scale 1; 0 for none) inside the view. view: {fov (degrees), aspect}.
 */
export function lyricFitScale(layout, view, blockW, blockH) {
  const skull = layout.placement === 'skull';
  const { v, x, y, z } = layout;
  const d = skull ? Math.max(2.2, 4.4 + z) : layout.distance + z;
  const H = 2 * Math.tan((view.fov * Math.PI) / 360) * Math.max(1.4, d);
  const W = H * view.aspect;
  const availW = skull ? Math.max(0.36 * W, 0.7 * W - 1.36 * Math.abs(x)) : Math.max(0.42 * W, 0.84 * W - 1.22 * Math.abs(x));
  const availH = skull ? Math.max(0.16 * H, 0.34 * H - 0.98 * Math.abs(y)) : Math.max(0.18 * H, 0.44 * H - 0.82 * Math.abs(y));
  const bw = blockW > 0 ? blockW : 5.4;
  const bh = blockW > 0 ? blockH : 0.78;
  const fit = Math.min(1, availW / (bw * v), availH / (bh * v), (skull ? 0.94 : 0.8) / v);
  return clamp(fit, skull ? 0.36 : 0.42, skull ? 1.12 : 1);
}

/**
 * Frames the lyrics snap for when the preset changes: entering or leaving the galaxy's camera lock
 * jumps the target, and arriving at the skull releases the mouth lock.
 */
export function presetChangeSnap(from, to) {
  if (from === to) return 0;
  const was = presetById(from).lyricLayout, next = presetById(to).lyricLayout;
  return was === 'galaxy' || next === 'galaxy' || next === 'skull' ? 10 : 0;
}

// Where the shelf's cards and detail rows stand, without a scene: the side and stage layouts
// (with the skull and galaxy variants), the detail list's place, and the side zone's presence.
// Poses are plain numbers the controller copies onto its meshes.
import { presetById } from '../stage/presets/index.mjs';

export const clamp01 = (v) => Math.max(0, Math.min(1, v));
export const easeOutCubic = (p) => 1 - (1 - clamp01(p)) ** 3;
/** This frame's share of an ease that moves k of the way per 60 fps frame (dt in seconds). */
export const rate = (k, dt) => 1 - (1 - k) ** Math.max(0.25, Math.min(4, dt * 60));

/** 0 portrait, 1 narrow landscape (below 980 px), 2 wide. */
export function viewKind(width, height) {
  const portrait = height > 1.08 * width;
  return { portrait, index: portrait ? 0 : width < 980 ? 1 : 2 };
}

const pick = (values, index) => values[index];
// A smooth run from the centre value at o = 0 to the off-centre rule at o = 1.
const centreFalloff = (o, centre, rule) => (o < 1 ? centre + (rule(1) - centre) * o : rule(o));

const num = (v, fallback = 0) => (Number.isFinite(Number(v)) ? Number(v) : fallback);
const DEG = Math.PI / 180;

/**
 * One card of the side column. `r` is index minus the smoothed centre; the animation values
 * (0..1) come from the controller. Answers {x, y, z, scale, rotX, rotY, opacity}.
 */
export function sideCardPose({ r, view, preset = 0, settings = {}, entrance = 1, pulse = 0, idle = 0, float = 0,
  paneShift = 0, paneFade = 0, presence = 1 }) {
  const o = Math.abs(r);
  const layout = presetById(preset).shelfLayout;
  const skull = layout === 'skull';
  const galaxy = layout === 'galaxy';
  const { portrait, index } = view;
  let x = (skull ? pick([0.22, 0.46, 0.76], index) : pick([1.56, 2.48, 3.18], index)) + num(settings.shelfOffsetX);
  let y = (skull ? pick([-0.22, -0.3, -0.34], index) : 0) + num(settings.shelfOffsetY);
  let z = (skull ? (portrait ? 0.86 : 0.92) : (portrait ? 0.78 : 0.86)) + num(settings.shelfOffsetZ);
  x += o * (portrait ? 0.018 : skull ? 0.034 : 0.04);
  y -= r * (portrait ? (skull ? 0.46 : 0.52) : (skull ? 0.62 : 0.68));
  z -= o * (portrait ? (skull ? 0.108 : 0.118) : (skull ? 0.158 : 0.17));

  let base = (skull ? pick([0.84, 1.04, 1.22], index) : pick([0.7, 0.86, 1], index)) * num(settings.shelfSize, 1);
  if (galaxy) base *= 1.22;
  if (skull) base *= 1.04;
  const per = centreFalloff(o, 1.12, (d) => Math.max(0.55, 1.04 - 0.14 * d));
  const scale = base * per * (0.88 + 0.12 * entrance) * (1 + 0.056 * pulse + 0.026 * idle + 0.04 * float);

  let rotY = skull ? (portrait ? -0.085 : -0.19) : galaxy ? 0.12 : (portrait ? 0.12 : 0.28);
  rotY += num(settings.shelfAngleY) * DEG;
  const rotX = -r * (skull ? (portrait ? 0.018 : 0.03) : galaxy ? 0.02 : (portrait ? 0.022 : 0.042));

  // Entrance slides in from the right; the selected card floats towards the viewer.
  x += (1 - easeOutCubic(entrance)) * (0.82 + 0.075 * o) + paneShift;
  x -= float * (portrait ? 0.065 : skull ? 0.035 : 0.145);
  y += float * 0.105;
  z += float * 0.22;

  const fade = centreFalloff(o, 1, (d) => Math.max(0.22, 1 - 0.3 * d));
  const opacity = clamp01(fade * presence * entrance * (1 - 0.24 * paneFade) + 0.08 * pulse * presence)
    * num(settings.shelfOpacity, 1);
  return { x, y, z, scale, rotX, rotY, opacity };
}

/** One card of the stage row below the centre. */
export function stageCardPose({ r, view, settings = {}, entrance = 1, pulse = 0, paneShift = 0, paneFade = 0, presence = 1 }) {
  const o = Math.abs(r);
  const { portrait, index } = view;
  const x = num(settings.shelfOffsetX) + r * pick([0.92, 1.22, 1.55], index) + paneShift;
  const y = (portrait ? -2.46 : -2.2) + num(settings.shelfOffsetY) - (1 - easeOutCubic(entrance)) * 0.4;
  const z = (portrait ? 0.84 : 1) + num(settings.shelfOffsetZ) - 0.55 * Math.min(2, o);
  const per = centreFalloff(o, 1.2, (d) => Math.max(0.45, 1 - 0.22 * d));
  const scale = per * pick([0.72, 0.86, 1], index) * num(settings.shelfSize, 1) * (1 + 0.06 * pulse);
  const fade = centreFalloff(o, 1, (d) => Math.max(0.22, 1 - 0.3 * d));
  const opacity = clamp01(fade * presence * entrance * (1 - 0.24 * paneFade) + 0.08 * pulse) * num(settings.shelfOpacity, 1);
  return { x, y, z, scale, rotX: 0.1 - 0.04 * o, rotY: -0.22 * r, opacity };
}

/** Where the detail list's rows stand (the title panel sits to their left). */
export function detailAnchor({ view, preset = 0, settings = {}, mode = 'side' }) {
  const skull = presetById(preset).shelfLayout === 'skull';
  const { portrait, index } = view;
  const ox = num(settings.shelfOffsetX);
  const oy = num(settings.shelfOffsetY);
  const oz = num(settings.shelfOffsetZ);
  if (mode === 'stage') return { x: 0.62 * ox + (portrait ? 0 : 1.1), y: 0.2 + 0.55 * oy, z: 1.2 + 0.45 * oz };
  return {
    x: (skull ? pick([0.16, 0.4, 0.64], index) : pick([0.38, 0.96, 1.28], index)) + 0.62 * ox,
    y: (skull ? (portrait ? -0.4 : -0.68) : (portrait ? 0.1 : 0.18)) + 0.55 * oy,
    z: (skull ? (portrait ? 1.1 : 1.22) : (portrait ? 1.28 : 1.36)) + 0.45 * oz,
  };
}

/** The vertical step between detail rows. */
export function rowStep({ view, preset = 0 }) {
  if (presetById(preset).shelfLayout === 'skull') return view.portrait ? 0.36 : 0.42;
  return view.portrait ? 0.37 : 0.43;
}

/** One detail row at offset `r` from the rows' smoothed centre. */
export function rowPose(r, step) {
  const o = Math.abs(r);
  return {
    y: -r * step,
    scale: centreFalloff(o, 1, (d) => Math.max(0.66, 0.94 - 0.07 * d)),
    opacity: Math.max(0.34, 1 - 0.12 * o),
  };
}

/**
 * The side zone's hover value: entering arms it, 260 ms later the target becomes 1; leaving,
 * or 650 ms without pointer movement, sets it to 0. The guide flag holds it at 1.
 */
export function createHoverZone() {
  return { target: 0, value: 0, x: -1, y: -1, entered: -Infinity, lastMove: -Infinity, inZone: false, guide: false };
}

export function pointInZone(zone, x, y) {
  return x >= zone.left && x <= zone.right && y >= zone.top && y <= zone.bottom;
}

/** A pointer move (`inZone` measured against the zone the caller chose). */
export function hoverMove(h, x, y, inZone, now) {
  h.x = x;
  h.y = y;
  h.lastMove = now;
  if (inZone && !h.inZone) h.entered = now;
  h.inZone = inZone;
  if (!inZone) h.target = 0;
}

export function hoverReset(h) {
  h.inZone = false;
  h.target = 0;
  h.entered = -Infinity;
}

/** One frame: the target from the timers, then the value eased towards it (per 60 Hz frame). */
export function hoverStep(h, now, frames = 1) {
  if (h.guide) h.target = 1;
  else if (!h.inZone || now - h.lastMove > 650) h.target = 0;
  else if (now - h.entered >= 260) h.target = 1;
  const k = h.target > h.value ? 0.12 : 0.1;
  h.value += (h.target - h.value) * (1 - (1 - k) ** frames);
  if (h.guide) h.value = Math.max(h.value, 0.72);
  if (Math.abs(h.value - h.target) < 1e-4) h.value = h.target;
  return h.value;
}

/** The presence the cards aim for in side mode. */
export function presenceTarget({ mode, pinned, always, hover, hasItems }) {
  if (mode === 'off' || !hasItems) return 0;
  if (mode === 'stage' || pinned || always) return 1;
  return hover > 0.01 ? Math.max(0.16, 0.88 * hover) : 0;
}

/** Parses the accent colour ("#rrggbb" or "#rgb"); an unreadable one is the warm gold. */
export function accentRgb(text) {
  const s = String(text ?? '').trim();
  let m = /^#([0-9a-f]{6})$/i.exec(s);
  if (m) return [0, 2, 4].map((i) => parseInt(m[1].slice(i, i + 2), 16));
  m = /^#([0-9a-f]{3})$/i.exec(s);
  if (m) return [...m[1]].map((c) => parseInt(c + c, 16));
  return [244, 210, 138];
}

/** A card's play-button region (fractions of the card, y measured upwards). */
export const inPlayButton = (u, v) => u >= 0.49 && u <= 0.72 && v >= 0.13 && v <= 0.42;

/** The centre row's buttons by the hit's texture coordinates. */
export function rowRegion(u, v) {
  if (v < 0.2 || v > 0.82) return 'row';
  if (u >= 0.61 && u < 0.68) return 'like';
  if (u >= 0.68 && u < 0.75) return 'collect';
  if (u >= 0.75 && u < 0.82) return 'next';
  if (u >= 0.82) return 'play';
  return 'row';
}

/** The fling after a swipe: up to three more steps from the release velocity (px per ms). */
export const flingSteps = (velocity) => Math.min(3, Math.floor(1.7 * Math.abs(velocity)));

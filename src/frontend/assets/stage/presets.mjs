// The presets on the stage: names, camera poses, field size and the switch transition, read from
// the preset registry (presets/index.mjs).
import { clamp } from './colors.mjs';
import { PRESETS_BY_ID, PRESET_COUNT, presetById } from './presets/index.mjs';

// By id: {id, name, description}.
export const PRESETS = Object.freeze(PRESETS_BY_ID.map((p) => Object.freeze({ id: p.id, name: p.label, description: p.description })));
// Presets drawn by the particle field (the others draw their own objects).
export const FIELD_PRESETS = Object.freeze(PRESETS_BY_ID.filter((p) => p.drawsField).map((p) => p.id));

export function clampPreset(index) {
  const n = Math.round(Number(index));
  return Number.isFinite(n) ? clamp(n, 0, PRESET_COUNT - 1) : 0;
}

export function presetCameraPose(preset) {
  const [radius, elevation, azimuth] = presetById(clampPreset(preset)).camera;
  return { radius, elevation, azimuth };
}

export function coverGridSize(resolution) {
  let n = clamp(Math.round(118 * resolution), 88, 183);
  if (n % 2 === 0) n += 1;
  return n;
}

export function coverTextureSize(resolution) {
  if (resolution >= 1.32) return 512;
  if (resolution >= 1.1) return 384;
  return 256;
}

// Field visibility rules for a preset and the bloom settings (written into `out`: no allocation per frame).
export function fieldVisibility(preset, settings, out = {}) {
  const p = presetById(preset);
  const field = p.drawsField;
  out.field = field;
  out.bloom = !!settings.bloom && settings.bloomStrength > 0.01 && field && p.fieldBloom;
  out.backCover = field;
  return out;
}

export function transitionFor(target) {
  const p = presetById(target);
  return { target, duration: p.transitionSeconds, ...p.transition };
}

// Starts a transition at uTime `time`: the instant raises. Returns the running transition.
export function startTransition(target, time, settings, u, camera) {
  const tr = { ...transitionFor(target), start: time, done: false };
  u.scatter = Math.max(u.scatter, settings.scatter + tr.s0);
  u.burst = Math.max(u.burst, tr.b0);
  if (camera) camera.cameraPunch = Math.max(camera.cameraPunch, tr.c0);
  return tr;
}

// One frame of a running transition; at progress 1 the uniforms return to the record's values.
export function stepTransition(tr, time, settings, u) {
  if (!tr || tr.done) return true;
  const progress = Math.min(1, Math.max(0, (time - tr.start) / tr.duration));
  if (progress >= 1) {
    u.scatter = settings.scatter;
    u.pointScale = settings.point;
    tr.done = true;
    return true;
  }
  const e = Math.sin(Math.PI * progress);
  u.scatter = Math.max(u.scatter, settings.scatter + e * tr.s1);
  u.burst = Math.max(u.burst, e * tr.b1);
  u.pointScale = settings.point * (1 + e * tr.k1);
  return false;
}

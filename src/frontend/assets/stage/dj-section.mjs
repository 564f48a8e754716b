// The DJ section state the stage and the camera read in DJ mode (section energy, section low, section
// change), derived from the active DJ map around the playing time. Written into the DJ mode record
// (the live detector also raises its section change). DOM-free and allocation-free per frame.
import { beatTime, cameraBeatsOf } from '../beats/beat-map.js';
import { clamp01 } from './colors.mjs';

// Beats of the last WINDOW seconds make the section; at FULL_RATE beats a second it counts as dense.
export const DJ_SECTION = Object.freeze({ window: 8, fullRate: 1.6, energyScale: 0.445, lowScale: 0.35,
  changeHalfLife: 1, stepShare: 8, jumpShare: 2.5 });

export function createDjSection() {
  return { map: null, tail: 0, lastTime: -1, section: -1, step: 0, slowEnergy: 0, energy: 0, low: 0,
    at: { index: 0, step: 0 } };
}

// The grid step of the section holding `t` (DJ maps: 96 s sections above 3,600 s of audio, else 72 s).
export function sectionAt(map, t, out = { index: 0, step: 0 }) {
  const steps = map?.sectionSteps;
  if (!Array.isArray(steps) || !steps.length) {
    out.index = 0;
    out.step = Number(map?.gridStep) || 0;
    return out;
  }
  const length = (Number(map.duration) || 0) > 3600 ? 96 : 72;
  out.index = Math.min(steps.length - 1, Math.max(0, Math.floor(t / length)));
  out.step = Number(steps[out.index]) || 0;
  return out;
}

function firstAtOrAfter(beats, time) {
  let lo = 0, hi = beats.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (beatTime(beats[mid]) < time) lo = mid + 1; else hi = mid;
  }
  return lo;
}

/**
 * One playing frame: `record` ({sectionEnergy, sectionLow, sectionChange}) gets the state for time `t`
 * (seconds) over `map`; dt in seconds. Returns the record.
 */
export function updateDjSection(sec, map, t, dt, record) {
  const beats = map ? cameraBeatsOf(map) : null;
  const from = t - DJ_SECTION.window;
  if (map !== sec.map || t < sec.lastTime || t - sec.lastTime > DJ_SECTION.window) {
    sec.map = map;
    sec.tail = beats ? firstAtOrAfter(beats, from) : 0;
    sec.section = -1;
  }
  sec.lastTime = t;
  let count = 0, impact = 0, low = 0;
  if (beats) {
    while (sec.tail < beats.length && beatTime(beats[sec.tail]) < from) sec.tail += 1;
    for (let k = sec.tail; k < beats.length; k += 1) {
      const b = beats[k];
      if (beatTime(b) > t) break;
      if (typeof b === 'object' && b) {
        impact += Math.max(Number(b.impact) || 0, Number(b.strength) || 0);
        low += Number(b.low) || 0;
      } else {
        impact += 0.5;
        low += 0.5;
      }
      count += 1;
    }
  }
  const density = clamp01(count / (DJ_SECTION.window * DJ_SECTION.fullRate));
  sec.energy = count ? DJ_SECTION.energyScale * (impact / count) * density : 0;
  sec.low = count ? DJ_SECTION.lowScale * (low / count) * density : 0;

  let change = (Number(record.sectionChange) || 0) * 0.5 ** (Math.max(0, dt) / DJ_SECTION.changeHalfLife);
  if (map) {
    const { index, step } = sectionAt(map, t, sec.at);
    if (sec.section >= 0 && index !== sec.section && sec.step > 0 && step > 0) {
      change = Math.max(change, clamp01(DJ_SECTION.stepShare * Math.abs(step - sec.step) / sec.step));
    }
    sec.section = index;
    sec.step = step;
  }
  // A jump of the section's energy against its slow average also reads as a change.
  sec.slowEnergy += (sec.energy - sec.slowEnergy) * clamp01(0.4 * dt);
  change = Math.max(change, clamp01(DJ_SECTION.jumpShare * Math.abs(sec.energy - sec.slowEnergy) - 0.1));
  record.sectionEnergy = sec.energy;
  record.sectionLow = sec.low;
  record.sectionChange = change;
  return record;
}

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shapeDjMapBeat, createBeatCamera, scheduleCameraBeat } from '../assets/stage/beat-camera.mjs';
import { createDjSection, updateDjSection, sectionAt } from '../assets/stage/dj-section.mjs';

const base = () => ({ w: 0.3, Z: 0.2, E: 0.004, T: 0.002, X: 0.002, attack: 0.017, release: 0.2 });
const shape = (o) => shapeDjMapBeat(base(), { r: 0.7, H: 0.5, G: 0.3, L: 0.2, mode: 'deep', combo: 'push', ...o });

test('DJ map beats: impact drives the move, very strong impacts are tamed, quiet passages shrink', () => {
  // Stronger impact, bigger punch (below the taming range).
  const weak = shape({ i: 0.3 }), strong = shape({ i: 0.7 });
  assert.ok(strong.w > weak.w && strong.Z > weak.Z && strong.release > weak.release);
  // Taming starts above 0.76: at i = 1 a push loses 9.9 % of w against the untamed value.
  const top = shape({ i: 1 });
  const y = 1, drive = 0.72 + 0.94 * y + 0.14 * 0.7 ** 1.22, weight = 0.68 + 0.16 * y;
  assert.ok(Math.abs(top.w - 0.3 * drive * weight * 1.38 * (1 - (0.07 + 0.05 * 0.58))) < 1e-9);
  // Quiet: low impact in a quiet section is scaled down; the same beat in a loud section is not.
  const quiet = shape({ i: 0.1, sectionLow: 0, sectionEnergy: 0 });
  const loud = shape({ i: 0.1, sectionLow: 0.35, sectionEnergy: 0.445 });
  assert.ok(quiet.w < loud.w * 0.85, `${quiet.w} vs ${loud.w}`);
  assert.equal(quiet.attack, loud.attack);
  // Mode terms: a snap beat attacks sooner and rolls more; a downbeat deep beat zooms more than a push.
  const snap = shape({ i: 0.5, mode: 'snap' });
  assert.ok(Math.abs(snap.attack - 0.017 * 0.92) < 1e-12);
  assert.ok(shape({ i: 0.5, combo: 'downbeat' }).Z > shape({ i: 0.5 }).Z);
});

test('the camera shapes DJ map beats only in DJ mode, and caps them at 0.92', () => {
  const beat = { time: 10, strength: 0.9, impact: 0.9, low: 0.9, body: 0.1, snap: 0.05, combo: 'downbeat', dj: true };
  const dj = createBeatCamera();
  dj.dj = true;
  const ev = scheduleCameraBeat(dj, beat, 'djmap', { now: 10, cinema: true });
  assert.equal(ev.source, 'djmap');
  assert.ok(ev.amp <= 0.92 && ev.amp > 0.34, `shaped amp ${ev.amp}`);
  const plain = createBeatCamera();
  const mapEv = scheduleCameraBeat(plain, beat, 'map', { now: 10, cinema: true });
  assert.ok(mapEv.amp <= 0.68);
});

test('DJ section state from the map: density and impact make energy, a step change marks a section change', () => {
  // 2 beats a second for 200 s; the grid step changes from 0.5 to 0.55 at the second 72 s section.
  const beats = [];
  for (let t = 0; t < 200; t += 0.5) beats.push({ time: t, impact: t < 100 ? 0.8 : 0.2, low: 0.6 });
  const map = { cameraBeats: beats, sectionSteps: [0.5, 0.55, 0.55], duration: 200 };
  const sec = createDjSection();
  const rec = { sectionEnergy: 0, sectionLow: 0, sectionChange: 0 };
  updateDjSection(sec, map, 50, 1 / 60, rec);
  assert.ok(Math.abs(rec.sectionEnergy - 0.445 * 0.8) < 1e-9, `dense strong: ${rec.sectionEnergy}`);
  assert.ok(Math.abs(rec.sectionLow - 0.35 * 0.6) < 1e-9);
  // Crossing into section 1 (72 s) with a 10 % step change.
  for (let t = 71.9; t < 72.1; t += 0.05) updateDjSection(sec, map, t, 0.05, rec);
  assert.ok(rec.sectionChange > 0.7, `change ${rec.sectionChange}`);
  const at = rec.sectionChange;
  updateDjSection(sec, map, 73.1, 1, rec);
  assert.ok(rec.sectionChange <= at / 2 + 0.05, 'the change halves within a second');
  // A seek back to the start: the window is found again.
  updateDjSection(sec, map, 4, 1 / 60, rec);
  assert.ok(Math.abs(rec.sectionEnergy - 0.445 * 0.8 * (9 / 12.8)) < 1e-9, `4 s window: ${rec.sectionEnergy}`);
  // No map: nothing in the section.
  updateDjSection(sec, null, 10, 1 / 60, rec);
  assert.deepEqual([rec.sectionEnergy, rec.sectionLow], [0, 0]);
  assert.deepEqual(sectionAt({ sectionSteps: [0.5, 0.6], duration: 4000 }, 100), { index: 1, step: 0.6 });
  assert.deepEqual(sectionAt({ gridStep: 0.48 }, 100), { index: 0, step: 0.48 });
});

import test from 'node:test';
import assert from 'node:assert/strict';
import {
  beatTime, cursorsAfterSeek, firstBeatAtOrAfter, fromCompactBeatMap, toCompactBeatMap,
} from '../assets/beats/beat-map.js';

const DEFAULT_ROW = (t) => [t, 0.42, 0.72, 0.42, 0.62, 0.22, 0.16, 0, 7, 0.62, 0.12, 0];

test('writing: kicks only, flags and combos, NaN values, counts and defaults of the map', () => {
  const kicksOnly = toCompactBeatMap({ kicks: [1.2346, 2.5] }, 99);
  assert.deepEqual(kicksOnly.cameraBeats, [DEFAULT_ROW(1.235), DEFAULT_ROW(2.5)]);
  assert.deepEqual(kicksOnly.pulseBeats, kicksOnly.cameraBeats);
  assert.deepEqual(
    { ...kicksOnly, cameraBeats: undefined, pulseBeats: undefined },
    { v: 1, duration: 0, gridStep: 0, sectionSteps: [], tempoSource: 'local', visualBeatCount: 2, analyzedAt: 99,
      partial: false, partialUntilSec: 0, cameraBeats: undefined, pulseBeats: undefined },
  );

  const accent = toCompactBeatMap({ cameraBeats: [{ time: 3, primary: false, dj: true, combo: 'accent' }] });
  assert.equal(accent.cameraBeats[0][8], 14);
  assert.equal(accent.cameraBeats[0][7], 5);

  const odd = toCompactBeatMap({
    cameraBeats: [{ time: 1, strength: NaN, combo: 'nonsense', grid: true, kickOnly: true, step: 0.5004 }],
    pulseBeats: [], beats: [{ time: 9 }], duration: 61.23456, sectionSteps: [0.4999, NaN], visualBeatCount: 7,
  });
  const row = odd.cameraBeats[0];
  assert.equal(row[1], 0); // NaN strength
  assert.equal(row[3], 0); // impact follows the (NaN) strength
  assert.equal(row[7], 0);
  assert.equal(row[8], 1 | 2 | 4 | 16 | 32);
  assert.equal(row[11], 0.5);
  assert.deepEqual(odd.pulseBeats, []);
  assert.equal(odd.duration, 61.235);
  assert.deepEqual(odd.sectionSteps, [0.5, 0]);
  assert.equal(odd.visualBeatCount, 7);
  assert.equal(toCompactBeatMap(null), undefined);
});

test('reading: versions, malformed members and short arrays', () => {
  for (const [v, ok] of [[undefined, true], [0, true], [1, true], [2, true], ['2', true], [3, false], [-1, false]]) {
    assert.equal(fromCompactBeatMap({ v, cameraBeats: [] }) !== undefined, ok, `v=${v}`);
  }
  for (const bad of [null, 5, 'x', [1, 2]]) assert.equal(fromCompactBeatMap(bad), undefined);

  const map = fromCompactBeatMap({
    cameraBeats: [[4.5], 2, 'drop me', { time: 1 }, [1, 0.9, null, undefined, 0.5, 0.5, 0.5, 9, 2]],
    pulseBeats: 'not a list', sectionSteps: [0.5, 'x', Infinity], tempoSource: 5, analyzedAt: 'x',
  }, 1234);
  const [short, bare, full] = map.cameraBeats;
  assert.deepEqual(short, {
    time: 4.5, strength: 0.42, confidence: 0.72, impact: 0.42, low: 0.62, body: 0.22, snap: 0.16, mass: 0.62,
    sharpness: 0.12, step: 0, primary: false, camera: false, pulse: false, dj: false, grid: false, kickOnly: false,
  });
  assert.equal(bare, 2);
  assert.equal(map.cameraBeats.length, 3);
  assert.equal(full.confidence, 0); // null reads as 0
  assert.equal(full.impact, 0); // present (as null → 0): no fallback to strength
  assert.equal(full.combo, undefined); // index 9 is outside the list
  assert.equal(full.camera, true);
  assert.equal(full.primary, false);
  assert.deepEqual(map.kicks, [4.5, 2, 1]);
  assert.strictEqual(map.beats, map.cameraBeats);
  assert.deepEqual(map.pulseBeats, []);
  assert.deepEqual(map.sectionSteps, [0.5]);
  assert.equal(map.tempoSource, 'local');
  assert.equal(map.analyzedAt, 1234);
  assert.equal(map.visualBeatCount, 3);

  const impactFromStrength = fromCompactBeatMap({ cameraBeats: [[1, 0.8]] }).cameraBeats[0];
  assert.equal(impactFromStrength.impact, 0.8);
});

test('a written map reads back with the same beats', () => {
  const original = {
    cameraBeats: [
      { time: 0.5, strength: 0.9, confidence: 0.8, impact: 1, low: 0.7, body: 0.2, snap: 0.1, combo: 'downbeat', mass: 0.8,
        sharpness: 0.3, step: 0.5 },
      { time: 3, primary: false, dj: true, combo: 'accent' },
    ],
    pulseBeats: [1.25],
    gridStep: 0.5, duration: 200, tempoSource: 'music-tempo', analyzedAt: 5, partial: true, partialUntilSec: 60,
  };
  const wire = JSON.parse(JSON.stringify(toCompactBeatMap(original)));
  const back = fromCompactBeatMap(wire);
  assert.equal(back.cameraBeats[0].combo, 'downbeat');
  assert.equal(back.cameraBeats[0].impact, 1);
  assert.equal(back.cameraBeats[0].step, 0.5);
  assert.deepEqual([back.cameraBeats[1].primary, back.cameraBeats[1].camera, back.cameraBeats[1].pulse,
    back.cameraBeats[1].dj, back.cameraBeats[1].combo], [false, true, true, true, 'accent']);
  assert.deepEqual(back.pulseBeats.map(beatTime), [1.25]);
  assert.deepEqual([back.gridStep, back.duration, back.tempoSource, back.analyzedAt, back.partial, back.partialUntilSec],
    [0.5, 200, 'music-tempo', 5, true, 60]);
  assert.deepEqual(toCompactBeatMap(back), wire);
});

test('beat times and the cursors after a seek', () => {
  assert.equal(beatTime(2), 2);
  assert.equal(beatTime({ time: 3 }), 3);
  assert.equal(beatTime({ time: 'x' }), Infinity);
  const beats = [0.5, { time: 1 }, 1.5, { time: 2 }, {}];
  assert.equal(firstBeatAtOrAfter(beats, 1), 1);
  assert.equal(firstBeatAtOrAfter(beats, 1.01), 2);
  assert.equal(firstBeatAtOrAfter(beats, 9), 4); // the timeless beat sorts last and is never reached
  // Ordinary maps look 75 ms ahead for the camera; DJ maps step back 25 ms (camera) and 35 ms (pulse).
  const map = { cameraBeats: [0.98, 1.05, 1.1], pulseBeats: [0.96, 0.97, 1.04] };
  assert.deepEqual(cursorsAfterSeek(map, 1), { camera: 2, pulse: 2 });
  assert.deepEqual(cursorsAfterSeek(map, 1, { dj: true }), { camera: 0, pulse: 1 });
});

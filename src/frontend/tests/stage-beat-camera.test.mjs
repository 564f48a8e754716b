import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createBeatCamera, scheduleCameraBeat, planMapBeats, updateBeatEnvelope, resetBeatCamera, applyBeatPulse,
  acceptLiveHit, setTrackCameraProfile, applyMapDensity, cameraNameFactor, feedTrackIntensity,
} from '../assets/stage/beat-camera.mjs';
import { createAudioFeatures } from '../assets/stage/audio-features.mjs';

// A recording stand-in for the beat-map hand-off: a map built from plain beat objects.
function beatMap(beats, extra = {}) {
  return { cameraBeats: beats, pulseBeats: beats, tempoSource: 'music-tempo', duration: 180, ...extra };
}

// Plays `map` from `from` to `to` seconds at 60 fps; returns the planned events in order.
function play(cam, map, from, to, ctxExtra = {}) {
  const features = createAudioFeatures();
  const planned = [];
  const origPush = cam.events.push.bind(cam.events);
  cam.events.push = (ev) => { planned.push(ev); return origPush(ev); };
  for (let t = from; t <= to + 1e-9; t += 1 / 60) {
    planMapBeats(cam, map, { now: t, cinema: true, features, ...ctxExtra });
    updateBeatEnvelope(cam, 1 / 60, t, true);
  }
  return { planned, features };
}

test('map spacing: two beats 0.3 s apart are kept or dropped by strength', () => {
  const cases = [
    // [strength, planned count]
    [0.7, 1],
    [0.9, 2],
  ];
  for (const [strength, want] of cases) {
    const cam = createBeatCamera();
    const map = beatMap([{ time: 1, strength }, { time: 1.3, strength }, { time: 1.31, strength: 0.1, impact: 0.1 }, { time: 2.5, strength }]);
    const { planned } = play(cam, map, 0, 2);
    assert.equal(planned.length, want, `strength ${strength}`);
    assert.ok(planned.every((e) => e.source === 'map'));
  }
});

test('planned events peak on the beat: the event starts one attack before the map time, lookahead 75 ms', () => {
  const cam = createBeatCamera();
  const map = beatMap([{ time: 1, strength: 0.8, low: 0.7, body: 0.2, snap: 0.1 }]);
  const { planned } = play(cam, map, 0, 0.95);
  assert.equal(planned.length, 1, 'planned within the lookahead');
  const ev = planned[0];
  assert.ok(Math.abs(ev.start - (1 - ev.attack)) < 1e-12);
  assert.equal(ev.mode, 'deep');
  assert.equal(ev.combo, 'drop', 'floor(2.7 × 1) mod 4 = 2');
  assert.ok(ev.amp >= 0.08 && ev.amp <= 0.68);
  // At the hit the envelope holds at its peak; after the release the event is gone and the kicks settle.
  const cam2 = createBeatCamera();
  const { planned: p2 } = play(cam2, map, 0, 1.005);
  assert.equal(p2.length, 1);
  assert.ok(cam2.punch > 0.5 * p2[0].amp, `punch ${cam2.punch}`);
  assert.ok(cam2.radiusKick > 0);
  for (let t = 1.02; t < 2; t += 1 / 60) updateBeatEnvelope(cam2, 1 / 60, t, true);
  assert.equal(cam2.events.length, 0);
  assert.ok(cam2.punch < 0.01);
});

test('a seek of 10 s clears events and resumes with the first camera beat after the new time + 0.075 s', () => {
  const beats = [];
  for (let t = 0.5; t < 30; t += 0.5) beats.push({ time: t, strength: 0.8 });
  const map = beatMap(beats);
  const cam = createBeatCamera();
  const features = createAudioFeatures();
  for (let t = 0; t < 2; t += 1 / 60) planMapBeats(cam, map, { now: t, cinema: true, features });
  assert.ok(cam.events.length > 0);
  planMapBeats(cam, map, { now: 12, cinema: true, features });
  assert.equal(cam.events.length, 0, 'the jump cleared the planned events');
  assert.equal(beats[cam.mapIndex].time, 12.5, 'next camera beat at or after 12.075');
  planMapBeats(cam, map, { now: 12.43, cinema: true, features });
  assert.equal(cam.events.length, 1);
  assert.equal(cam.events[0].time, 12.5);
});

test('a live hit 0.1 s before a planned map beat merges into a hybrid event', () => {
  const cam = createBeatCamera();
  const map = beatMap([{ time: 3, strength: 0.8 }], { tempoSource: 'local' });
  for (let t = 2; t <= 2.93; t += 0.01) planMapBeats(cam, map, { now: t, cinema: true, features: createAudioFeatures() });
  assert.equal(cam.events.length, 1);
  const ev = scheduleCameraBeat(cam, { time: 2.9, strength: 0.85, confidence: 0.9, low: 0.8, body: 0.1, snap: 0.1 }, 'live', { now: 2.93, cinema: true });
  assert.equal(cam.events.length, 1);
  assert.equal(ev.source, 'hybrid');
  assert.equal(ev.hit, 2.9);
  assert.ok(ev.amp <= 0.62);
  // A live beat far from any map event plans its own event; a second one 0.2 s later is blocked.
  const own = scheduleCameraBeat(cam, { time: 5, strength: 0.75 }, 'live', { now: 5, cinema: true });
  assert.equal(own.source, 'live');
  assert.equal(scheduleCameraBeat(cam, { time: 5.2, strength: 0.75 }, 'live', { now: 5.2, cinema: true }), null);
  assert.equal(cam.counters.liveBlocked, 1);
  assert.ok(scheduleCameraBeat(cam, { time: 5.3, strength: 0.8 }, 'live', { now: 5.3, cinema: true }), 'strong hits pass');
});

test('cinema off plans nothing, yet map pulses still raise the beat level', () => {
  const cam = createBeatCamera();
  const map = beatMap([{ time: 1, strength: 0.8 }, { time: 2, strength: 0.8 }]);
  const features = createAudioFeatures();
  for (let t = 0; t < 2.1; t += 1 / 60) planMapBeats(cam, map, { now: t, cinema: false, features });
  assert.equal(cam.events.length, 0);
  assert.equal(cam.counters.map, 0);
  assert.ok(features.mapPulse > 0.3, `pulse ${features.mapPulse}`);
});

test('map drops: non-primary, weak and unsure beats; at most 8 events', () => {
  const ctx = { now: 0, cinema: true };
  for (const beat of [{ time: 1, primary: false }, { time: 1, impact: 0.1, strength: 0.5 }, { time: 1, confidence: 0.2, strength: 0.6 }]) {
    assert.equal(scheduleCameraBeat(createBeatCamera(), beat, 'map', ctx), null, JSON.stringify(beat));
  }
  const cam = createBeatCamera();
  for (let i = 0; i < 12; i += 1) scheduleCameraBeat(cam, { time: i, strength: 0.9 }, 'map', ctx);
  assert.equal(cam.events.length, 8);
  assert.equal(cam.events[0].time, 4, 'the oldest went first');
});

test('a calm-listed track moves with less than half the usual zoom', () => {
  assert.equal(cameraNameFactor('Lullaby for Ada', 'x'), 0.46);
  assert.equal(cameraNameFactor('Song', 'Band'), 1);
  const beat = { time: 1, strength: 0.8, low: 0.7 };
  const usual = createBeatCamera();
  setTrackCameraProfile(usual, { name: 'Song', artist: 'Band' });
  applyMapDensity(usual, beatMap([beat], { duration: 60 }));
  const calm = createBeatCamera();
  setTrackCameraProfile(calm, { name: 'Lullaby', artist: 'Band' });
  applyMapDensity(calm, beatMap([beat], { duration: 60 }));
  for (let i = 0; i < 400; i += 1) {
    feedTrackIntensity(usual, 0.5, 0.5, 0.2, 0.3, 0.05, 0.02);
    feedTrackIntensity(calm, 0.5, 0.5, 0.2, 0.3, 0.05, 0.02);
  }
  const a = scheduleCameraBeat(usual, beat, 'live', { now: 1, cinema: true });
  const b = scheduleCameraBeat(calm, { ...beat, strength: 0.9 }, 'live', { now: 1, cinema: true });
  assert.ok(a && b);
  assert.ok(b.amp * b.zoomAmp < 0.5 * a.amp * a.zoomAmp, `${b.amp * b.zoomAmp} vs ${a.amp * a.zoomAmp}`);
  // The podcast profile.
  setTrackCameraProfile(calm, { type: 'podcast', name: 'x' });
  assert.deepEqual([calm.track.scale, calm.track.target, calm.track.nameHint], [1.08, 1.1, 1.12]);
});

test('beat pulses and live-hit acceptance', () => {
  const cam = createBeatCamera();
  const f = createAudioFeatures();
  assert.equal(applyBeatPulse(cam, { strength: 0.4, impact: 0.1 }, f), 0, 'weak pulses are ignored');
  const level = applyBeatPulse(cam, { strength: 0.9, combo: 'downbeat' }, f);
  assert.ok(level > 0 && level <= 0.78);
  assert.equal(f.mapPulse, level);

  const strongFrame = { low: 0.6, lowOnset: 0.1, energyOnset: 0.03 };
  const hit = { strength: 0.85, confidence: 0.9, score: 0.7, low: 0.6 };
  const cases = [
    [hit, strongFrame, { preview: false }, true],
    [hit, strongFrame, { mapUsable: true }, false],
    [{ ...hit, strength: 0.75 }, strongFrame, { preview: false }, false],
    [{ ...hit, strength: 0.75 }, strongFrame, { preview: true }, true],
    [{ ...hit, score: 0.5 }, { low: 0.3, lowOnset: 0.01, energyOnset: 0 }, { preview: false }, false],
    [{ strength: 0.7, confidence: 0.85, score: 0.1, low: 0.55, tempoAssisted: true }, { low: 0.2, lowOnset: 0.06, energyOnset: 0 }, { preview: true }, true],
  ];
  for (const [h, frame, ctx, want] of cases) assert.equal(!!acceptLiveHit(h, frame, ctx), want, JSON.stringify([h, ctx]));
  const acc = acceptLiveHit(hit, strongFrame, { preview: true });
  assert.ok(Math.abs(acc.beatLevel - Math.min(0.46, 0.85 * 0.68) * 0.68) < 1e-12);
  // Pause: kicks decay to zero within a second.
  Object.assign(cam, { punch: 0.8, radiusKick: 0.3 });
  for (let i = 0; i < 60; i += 1) updateBeatEnvelope(cam, 1 / 60, 0, false);
  assert.ok(cam.punch < 0.1 && cam.radiusKick < 0.02);
  resetBeatCamera(cam, null, 0);
  assert.equal(cam.punch, 0);
});

// The beat map: the in-memory record every beat consumer reads, and its compact wire form
// (version 1), in which each beat is an array of 12 numbers. The server's cache stores the
// compact form as sent and returns it unchanged.

export const COMBOS = ['', 'downbeat', 'push', 'drop', 'rebound', 'accent'];
export const COMPACT_VERSION = 1;

// Defaults of the beat array's positions, also the readers' defaults for absent members.
export const BEAT_DEFAULTS = Object.freeze({
  strength: 0.42, confidence: 0.72, impact: 0.42, low: 0.62, body: 0.22, snap: 0.16, mass: 0.62, sharpness: 0.12,
});

const FLAG = { primary: 1, camera: 2, pulse: 4, dj: 8, grid: 16, kickOnly: 32 };

/** Nearest thousandth; anything that is not a finite number is 0. */
export function round3(value) {
  return Number.isFinite(value) ? Math.round(value * 1000) / 1000 : 0;
}

/** A beat's time: a bare number is its time; a beat without a finite time sorts last. */
export function beatTime(beat) {
  if (typeof beat === 'number') return beat;
  if (beat && Number.isFinite(beat.time)) return beat.time;
  return Infinity;
}

/** A member or the beat default; a present non-number is written as 0 (NaN → 0 by rounding). */
const member = (beat, key, fallback) => round3(beat[key] === undefined ? fallback : beat[key]);

function beatArray(beat) {
  if (typeof beat === 'number') {
    return [round3(beat), 0.42, 0.72, 0.42, 0.62, 0.22, 0.16, 0, FLAG.primary | FLAG.camera | FLAG.pulse, 0.62, 0.12, 0];
  }
  const b = beat && typeof beat === 'object' ? beat : {};
  const comboIndex = typeof b.combo === 'string' ? Math.max(0, COMBOS.indexOf(b.combo)) : 0;
  let flags = 0;
  if (b.primary !== false) flags |= FLAG.primary;
  if (b.camera !== false) flags |= FLAG.camera;
  if (b.pulse !== false) flags |= FLAG.pulse;
  if (b.dj === true) flags |= FLAG.dj;
  if (b.grid === true) flags |= FLAG.grid;
  if (b.kickOnly === true) flags |= FLAG.kickOnly;
  const impact = b.impact !== undefined ? b.impact : (b.strength !== undefined ? b.strength : BEAT_DEFAULTS.impact);
  return [
    round3(b.time),
    member(b, 'strength', BEAT_DEFAULTS.strength),
    member(b, 'confidence', BEAT_DEFAULTS.confidence),
    round3(impact),
    member(b, 'low', BEAT_DEFAULTS.low),
    member(b, 'body', BEAT_DEFAULTS.body),
    member(b, 'snap', BEAT_DEFAULTS.snap),
    comboIndex,
    flags,
    member(b, 'mass', BEAT_DEFAULTS.mass),
    member(b, 'sharpness', BEAT_DEFAULTS.sharpness),
    member(b, 'step', 0),
  ];
}

const listOf = (...candidates) => candidates.find((c) => Array.isArray(c)) ?? [];

/** The compact form of a map, or undefined for no map. */
export function toCompactBeatMap(map, now = Date.now()) {
  if (!map || typeof map !== 'object') return undefined;
  const camera = listOf(map.cameraBeats, map.beats, map.kicks).map(beatArray);
  const pulse = listOf(map.pulseBeats, map.kicks).map(beatArray);
  return {
    v: COMPACT_VERSION,
    duration: round3(map.duration),
    gridStep: round3(map.gridStep),
    sectionSteps: Array.isArray(map.sectionSteps) ? map.sectionSteps.map(round3) : [],
    tempoSource: typeof map.tempoSource === 'string' ? map.tempoSource : 'local',
    visualBeatCount: Number.isFinite(map.visualBeatCount) ? map.visualBeatCount : camera.length,
    analyzedAt: Number.isFinite(map.analyzedAt) ? map.analyzedAt : now,
    partial: Boolean(map.partial),
    partialUntilSec: Number.isFinite(map.partialUntilSec) ? map.partialUntilSec : 0,
    cameraBeats: camera,
    pulseBeats: pulse,
  };
}

function num(value) {
  if (value === null) return 0;
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

function readBeat(list) {
  const at = (i, fallback) => (i < list.length ? num(list[i]) : fallback);
  const flags = at(8, 0);
  const beat = {
    time: at(0, 0),
    strength: at(1, BEAT_DEFAULTS.strength),
    confidence: at(2, BEAT_DEFAULTS.confidence),
    impact: list.length > 3 ? num(list[3]) : at(1, BEAT_DEFAULTS.impact),
    low: at(4, BEAT_DEFAULTS.low),
    body: at(5, BEAT_DEFAULTS.body),
    snap: at(6, BEAT_DEFAULTS.snap),
    mass: at(9, BEAT_DEFAULTS.mass),
    sharpness: at(10, BEAT_DEFAULTS.sharpness),
    step: at(11, 0),
    primary: Boolean(flags & FLAG.primary),
    camera: Boolean(flags & FLAG.camera),
    pulse: Boolean(flags & FLAG.pulse),
    dj: Boolean(flags & FLAG.dj),
    grid: Boolean(flags & FLAG.grid),
    kickOnly: Boolean(flags & FLAG.kickOnly),
  };
  const combo = COMBOS[at(7, 0)];
  if (combo) beat.combo = combo;
  return beat;
}

function readBeats(value) {
  if (!Array.isArray(value)) return [];
  const out = [];
  for (const item of value) {
    if (typeof item === 'number') out.push(item);
    else if (Array.isArray(item)) out.push(readBeat(item));
  }
  return out;
}

/** A `BeatMap` from its compact form, or undefined when the object is refused. */
export function fromCompactBeatMap(object, now = Date.now()) {
  if (!object || typeof object !== 'object' || Array.isArray(object)) return undefined;
  const version = Number(object.v);
  if (Number.isFinite(version) && version !== 0 && version !== 1 && version !== 2) return undefined;
  const camera = readBeats(object.cameraBeats);
  const finite = (v, fallback) => (Number.isFinite(v) ? v : fallback);
  return {
    cameraBeats: camera,
    beats: camera,
    kicks: camera.map(beatTime),
    pulseBeats: readBeats(object.pulseBeats),
    gridStep: finite(object.gridStep, 0),
    sectionSteps: Array.isArray(object.sectionSteps) ? object.sectionSteps.filter(Number.isFinite) : [],
    tempoSource: typeof object.tempoSource === 'string' ? object.tempoSource : 'local',
    duration: finite(object.duration, 0),
    visualBeatCount: finite(object.visualBeatCount, camera.length),
    analyzedAt: finite(object.analyzedAt, now),
    partial: Boolean(object.partial),
    partialUntilSec: finite(object.partialUntilSec, 0),
  };
}

/** The camera list of any map (page, compact-read or the analyser's object form). */
export const cameraBeatsOf = (map) => listOf(map?.cameraBeats, map?.beats, map?.kicks);
/** The pulse list of any map. */
export const pulseBeatsOf = (map) => listOf(map?.pulseBeats, map?.kicks);

export const CAMERA_LOOK_AHEAD = 0.075;
const DJ_CAMERA_BACK = 0.025;
const DJ_PULSE_BACK = 0.035;

/** Index of the first beat not earlier than `time` (binary search; lists are in time order). */
export function firstBeatAtOrAfter(beats, time) {
  let lo = 0;
  let hi = beats.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (beatTime(beats[mid]) < time) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Where the camera and pulse cursors stand after a seek or when a map is applied. */
export function cursorsAfterSeek(map, time, { dj = false } = {}) {
  const camera = cameraBeatsOf(map);
  const pulse = pulseBeatsOf(map);
  return dj
    ? { camera: firstBeatAtOrAfter(camera, time - DJ_CAMERA_BACK), pulse: firstBeatAtOrAfter(pulse, time - DJ_PULSE_BACK) }
    : { camera: firstBeatAtOrAfter(camera, time + CAMERA_LOOK_AHEAD), pulse: firstBeatAtOrAfter(pulse, time) };
}

// Beat camera: plans camera events from the beat map and live hits, and turns them into kicks.
// The clock is the audio element's time, so events stay on the beat when frames drop.
//
// Beat-map hand-off (what this module reads of a map): {cameraBeats?, beats?, kicks?, pulseBeats?,
// tempoSource?, duration?, partial?, partialUntilSec?}; a beat is a number (its time) or an object
// {time, strength?, confidence?, impact?, low?, body?, snap?, mass?, sharpness?, combo?, index?, step?,
// primary?, preview?, dj?, camera?}.
import { clamp, clamp01, smoothstep01 } from './colors.mjs';
import { beatTime, cameraBeatsOf, pulseBeatsOf, cursorsAfterSeek, CAMERA_LOOK_AHEAD } from '../beats/beat-map.js';

export const BEAT_CAMERA = Object.freeze({
  lookahead: CAMERA_LOOK_AHEAD, minMapInterval: 0.5, liveMinInterval: 0.46, mergeWindow: 0.135,
  attack: 0.028, hold: 0.03, release: 0.185,
});

// Per-track factor rows: the first row with a keyword found in "name artist" (lower case, no white space).
export const CAMERA_NAME_FACTORS = [
  { keywords: ['摇篮曲', 'lullaby'], factor: 0.46 },
  { keywords: ['remix', '混音'], factor: 1.08 },
];

const COMBOS = ['downbeat', 'push', 'drop', 'rebound'];
const COMBO_FACTORS = {
  downbeat: { w: 1.1, Z: 1.18, E: 0.72, X: 1 },
  push: { w: 0.84, Z: 0.88, E: 0.62, X: 1 },
  drop: { w: 0.96, Z: 0.72, E: 1.22, X: 1 },
  rebound: { w: 0.74, Z: 0.62, E: 0.78, X: 1 },
  accent: { w: 1.14, Z: 1.08, E: 1, X: 1.35 },
};

function djComboFactors(combo, mode) {
  switch (combo) {
    case 'downbeat': return { w: 1.12, Z: mode === 'deep' ? 1.28 : 1.06, E: 0.76, T: 1, X: 1 };
    case 'push': return { w: mode === 'deep' ? 0.76 : 0.68, Z: 0.62, E: 1, T: 1.15, X: 1 };
    case 'drop': return { w: 0.82, Z: 0.5, E: 1.38, T: 1, X: 1 };
    case 'rebound': return { w: 0.62, Z: 0.4, E: 0.7, T: 1, X: 1 };
    default: return { w: mode === 'snap' ? 0.78 : 0.94, Z: mode === 'snap' ? 0.42 : 0.78, E: 1, T: 1, X: 1.58 };
  }
}

export function createBeatCamera() {
  return {
    events: [],
    punch: 0, thetaKick: 0, phiKick: 0, radiusKick: 0, rollKick: 0, cameraPunch: 0,
    mapIndex: 0, pulseIndex: 0, lastTriggerTime: -Infinity, lastLiveTime: -Infinity, prevAudioTime: null,
    counters: { map: 0, live: 0, merged: 0, liveBlocked: 0 },
    dj: false,
    // DJ section state (the DJ mode record's sectionLow, sectionEnergy, tempoConfidence), read in DJ mode.
    section: { sectionLow: 0, sectionEnergy: 0, tempoConfidence: 0 },
    track: { scale: 1, target: 1, nameHint: 1, frames: 0, energy: 0, low: 0, vocal: 0, melody: 0, punchPeak: 0.1, density: 0 },
    pulse: { avg: 0, lowAvg: 0, peak: 0.3, scale: 0.82 },
  };
}

export function cameraNameFactor(name, artist, rows = CAMERA_NAME_FACTORS) {
  const text = `${name || ''} ${artist || ''}`.toLowerCase().replace(/\s+/g, '');
  for (const row of rows) if (row.keywords.some((k) => k && text.includes(k.toLowerCase().replace(/\s+/g, '')))) return row.factor;
  return 1;
}

export function setTrackCameraProfile(cam, track) {
  const t = cam.track;
  t.frames = 0;
  t.density = 0;
  const podcast = track && (track.type === 'podcast' || track.source === 'podcast');
  if (podcast) {
    t.scale = 1.08; t.target = 1.1; t.nameHint = 1.12;
  } else {
    t.scale = 1; t.target = 1; t.nameHint = cameraNameFactor(track?.name, track?.artist);
  }
}

function asBeat(b) { return typeof b === 'number' ? { time: b } : (b || {}); }


export function applyMapDensity(cam, map) {
  const duration = Number(map?.duration);
  if (!(duration > 0)) return;
  const beats = cameraBeatsOf(map).filter((b) => b && typeof b === 'object' && b.camera !== false);
  if (!beats.length) return;
  let n = 0, l = 0, p = 0;
  for (const b of beats) {
    n += Math.max(b.impact ?? b.strength ?? 0, b.strength ?? 0);
    l += b.low ?? 0;
    if (b.primary) p += 1;
  }
  n /= beats.length; l /= beats.length; p /= beats.length;
  const density = beats.length / Math.max(20, duration);
  const t = cam.track;
  t.density = density;
  t.target = clamp((0.44 + 0.38 * clamp01((n - 0.2) / 0.55) + 0.18 * clamp01((l - 0.24) / 0.48)
    + 0.2 * clamp01((density - 0.45) / 1.65) + 0.08 * p) * t.nameHint, 0.28, 1.12);
  t.scale += (t.target - t.scale) * (t.target < t.scale ? 0.55 : 0.22);
}

// Per playing frame: the running means that make calm songs move less.
export function feedTrackIntensity(cam, energy, low, vocal, melody, lowOnset, energyOnset) {
  const t = cam.track;
  const dj = cam.dj;
  const rate = t.frames < 360 ? 0.02 : 0.006;
  t.frames += 1;
  t.energy += (energy - t.energy) * rate;
  t.low += (low - t.low) * rate;
  t.vocal += (vocal - t.vocal) * rate * 0.8;
  t.melody += (melody - t.melody) * rate * 0.8;
  t.punchPeak = Math.max(0.1, 0.9975 * t.punchPeak, clamp01(2.4 * lowOnset + 1.5 * energyOnset + 0.16 * low));
  const i = clamp01((t.low - 0.2) / 0.42);
  const u = clamp01((t.energy - 0.18) / 0.4);
  const k = clamp01((t.punchPeak - 0.13) / 0.36);
  const v = clamp01((0.72 * t.vocal + 0.42 * t.melody - 0.34 * t.low - 0.08) / 0.42);
  const q = clamp01((0.24 - t.energy) / 0.18);
  let target = dj ? 0.72 + 0.34 * i + 0.18 * u + 0.42 * k - 0.12 * v - 0.06 * q
    : 0.54 + 0.28 * i + 0.22 * u + 0.34 * k - 0.34 * v - 0.18 * q;
  if (t.density > 0) target += 0.14 * clamp01((t.density - 0.55) / 1.6);
  target = dj ? clamp(target * t.nameHint, 0.68, 1.26) : clamp(target * t.nameHint, 0.28, 1.12);
  t.target = target;
  const up = dj ? 0.045 : 0.03, down = dj ? 0.03 : 0.045;
  t.scale += (target - t.scale) * (target > t.scale ? up : down);
}

export function feedPulseScale(cam, e, l, sectionChange = 0) {
  const p = cam.pulse;
  const dj = cam.dj;
  const n = clamp01(dj ? 0.52 * e + 0.48 * l : 0.62 * e + 0.38 * l);
  p.avg += (n - p.avg) * (n > p.avg ? (dj ? 0.018 : 0.01) : (dj ? 0.006 : 0.004));
  p.lowAvg += (l - p.lowAvg) * (l > p.lowAvg ? (dj ? 0.022 : 0.012) : (dj ? 0.007 : 0.005));
  p.peak = Math.max(dj ? 0.36 : 0.3, p.peak * (dj ? 0.998 : 0.9988), n);
  const s = Math.max(0.1, 0.82 * p.avg);
  const f = smoothstep01(clamp01((n - s) / Math.max(0.18, p.peak - s)));
  let target = dj
    ? 0.5 + 0.66 * f + 0.18 * clamp01((l - p.lowAvg) / 0.3) + 0.08 * clamp01(2.4 * sectionChange)
    : 0.42 + 0.56 * f + 0.12 * clamp01((l - p.lowAvg) / 0.36);
  if (p.avg < 0.18 && l < 0.32) target *= dj ? 0.88 : 0.78;
  if (e > 0.48 && l > 0.46) target = Math.max(target, dj ? 1.02 : 0.92);
  target = dj ? clamp(target, 0.42, 1.24) : clamp(target, 0.34, 1.08);
  p.scale += (target - p.scale) * (target > p.scale ? (dj ? 0.07 : 0.045) : (dj ? 0.03 : 0.022));
}

// DJ boost of the combined scale from the section state.
export function djSectionBoost(cam) {
  const sec = cam.section;
  return 1.06 + 0.16 * clamp01(Number(sec?.sectionLow) || 0) + 0.08 * clamp01(Number(sec?.tempoConfidence) || 0);
}

export function cameraScale(cam, x, djBoost = cam.dj ? djSectionBoost(cam) : 1) {
  const v = cam.pulse.scale * cam.track.scale * x * (cam.dj ? djBoost : 1);
  return cam.dj ? clamp(v, 0.24, 1.42) : clamp(v, 0.18, 1.18);
}

const DJ_COMBO_WEIGHT = { downbeat: [0.96, 0.38], drop: [0.8, 0.26], accent: [0.74, 0.3], push: [0.68, 0.16], rebound: [0.52, 0.12] };

// DJ map beats shaped by their impact and the section state; `m` holds w, Z, E, T, X, attack, release
// and is changed in place. i: impact, r: strength, H/G/L: the tone terms of the DJ amplitude table.
export function shapeDjMapBeat(m, { i, r, H, G, L, mode, combo, sectionLow = 0, sectionEnergy = 0 }) {
  const y = clamp01((i - 0.16) / 0.72) ** 1.06;
  const drive = 0.72 + 0.94 * y + 0.14 * r ** 1.22;
  const j = Math.max(0.58 * clamp01((sectionLow - 0.03) / 0.32) + 0.34 * clamp01((sectionEnergy - 0.045) / 0.4), 0.82 * i);
  const [w0, wy] = DJ_COMBO_WEIGHT[combo] || DJ_COMBO_WEIGHT.push;
  const weight = w0 + wy * y;
  if (mode === 'deep') {
    m.w *= drive * weight * 1.38; m.Z *= 1.14 + 0.68 * y + 0.2 * H; m.E *= 0.72 + 0.22 * y; m.T *= 0.72 + 0.2 * y;
    m.release *= 0.98 + 0.2 * y;
  } else if (mode === 'body') {
    m.w *= drive * weight * 1.24; m.Z *= 0.9 + 0.32 * y; m.E *= 1 + 0.42 * y + 0.18 * G; m.T *= 0.98 + 0.36 * y + 0.14 * G;
    m.release *= 0.96 + 0.12 * y;
  } else {
    m.w *= drive * weight * 0.94; m.Z *= 0.52 + 0.24 * y; m.E *= 0.84 + 0.28 * y; m.T *= 0.86 + 0.3 * y;
    m.X *= 1.02 + 0.76 * y + 0.22 * L; m.attack *= 0.92; m.release *= 0.78 + 0.14 * y;
  }
  if (combo === 'downbeat') m.Z *= mode === 'deep' ? 1.04 + 0.18 * y : 0.96 + 0.12 * y;
  else if (combo === 'drop') m.E *= 0.96 + 0.28 * y;
  else if (combo === 'accent') { m.X *= 1.02 + 0.34 * y; m.Z *= 0.72 + 0.2 * y; }
  // Very strong impacts are tamed.
  const J = clamp01((i - 0.76) / 0.24) ** 1.35;
  const tw = combo === 'downbeat' ? 1 : 0.58;
  m.w *= 1 - J * (0.07 + 0.05 * tw);
  m.Z *= 1 - J * (0.06 + 0.05 * tw);
  m.E *= 1 - 0.035 * J;
  m.release *= 1 - 0.045 * J;
  // Quiet passages.
  if (i < 0.12 && j < 0.18) {
    const q = Math.min(1, (0.54 + 0.46 * j ** 0.78) * (0.72 + 1.1 * i));
    m.w *= q; m.Z *= 0.58 + 0.34 * q; m.E *= 0.62 + 0.3 * q; m.T *= 0.62 + 0.28 * q; m.X *= 0.66 + 0.24 * q;
    m.release *= 0.86 + 0.16 * q;
  }
  return m;
}

// Raises the map pulse (features.mapPulse) for one pulse beat. Returns the level or 0 when ignored.
export function applyBeatPulse(cam, beat, features, onStrobeBeat) {
  const b = asBeat(beat);
  const t = b.strength ?? 0.42;
  const a = b.impact ?? t;
  if ((a < 0.18 && t < 0.52) || (cam.track.scale < 0.52 && a < 0.46 && t < 0.74)) return 0;
  const r = b.body ?? 0;
  const bonus = b.combo === 'downbeat' ? 0.08 : (b.combo === 'drop' ? 0.04 : 0);
  const i = cameraScale(cam, 0.88 + 0.16 * a);
  const dj = cam.dj && b.dj;
  const level = dj ? Math.min(0.92, (0.12 + 0.5 * t + 0.28 * a + 0.7 * bonus) * clamp(i, 0.78, 1.18))
    : Math.min(0.78, (0.14 + 0.46 * t + 0.18 * a + 0.08 * r + bonus) * i);
  features.mapPulse = Math.max(features.mapPulse, level);
  if (onStrobeBeat) onStrobeBeat(level);
  return level;
}

// Plans one camera event. ctx: {now (audio s), cinema, tempoGap?}. Returns the event, or null when dropped.
export function scheduleCameraBeat(cam, beat, source, ctx) {
  if (!ctx.cinema) return null;
  const b = asBeat(beat);
  const a = beatTime(beat);
  if (!Number.isFinite(a)) return null;
  const r = b.strength ?? 0.72;
  const o = b.confidence ?? 0.72;
  const primary = b.primary !== false;
  const i = b.impact ?? r;
  const isMap = source === 'map' || !source;
  const isLive = source === 'live' || source === 'fallback';
  const preview = isLive && !!b.preview;
  const dj = cam.dj && (isLive || source === 'djmap' || !!b.dj);
  const p = cam.track.scale;

  if (isMap && (!primary || (i < 0.18 && r < 0.56) || (o < 0.3 && r < 0.68))) return null;
  if (p < 0.58 && isMap && r < 0.72 && i < 0.46) return null;
  if (p < 0.5 && isLive && r < (dj ? 0.58 : 0.84) && i < (dj ? 0.42 : 0.56)) return null;

  const g = b.low ?? 0.62, bd = b.body ?? 0.22, h = b.snap ?? 0.16;
  const sum = g + bd + h || 1;
  const v = g / sum, m = bd / sum, c = h / sum;
  const k = b.sharpness ?? c;
  const P = clamp01(b.mass ?? (0.72 * v + 0.36 * m + 0.2 * r));

  let mode;
  if (dj) mode = h > 0.58 && h > 0.86 * g && h > 1.08 * bd ? 'snap' : (bd > 0.36 && bd > 0.56 * g ? 'body' : 'deep');
  else mode = c > 0.42 && c > 1.18 * v && c > 1.08 * m ? 'snap' : (m > 0.46 && m > 1.12 * v ? 'body' : 'deep');

  const H = clamp01((g - 0.42) / 0.54), G = clamp01((bd - 0.24) / 0.58), L = clamp01((h - 0.3) / 0.6);
  let w;
  if (dj) w = mode === 'deep' ? 0.16 + 0.2 * r + 0.25 * H + 0.05 * o : (mode === 'body' ? 0.12 + 0.15 * r + 0.18 * G + 0.06 * H : 0.08 + 0.11 * r + 0.13 * L);
  else w = clamp(0.15 + 0.34 * r + 0.06 * o + 0.13 * P + 0.04 * c, 0.18, 0.72);
  if (isMap) w *= 0.68 + 0.46 * i;
  if (!primary) w *= 0.62;
  if (source === 'fallback') w *= 0.74;
  if (source === 'live') w *= dj ? 0.62 : (preview ? 0.78 : 0.92);
  if (mode === 'deep' && !dj) w = Math.min(0.62, 1.12 * w);
  let R = cameraScale(cam, 0.92 + 0.12 * i + 0.08 * P);
  if (dj) R = clamp(R, 0.72, 1.16);
  w *= R;

  let attack, hold, release;
  if (dj) {
    const idx = mode === 'snap' ? 0 : (mode === 'body' ? 1 : 2);
    attack = [0.01, 0.015, 0.017][idx];
    hold = [0.014, 0.026, 0.038][idx] + 0.014 * v;
    release = [0.104, 0.14, 0.178][idx] + 0.04 * P;
  } else {
    attack = clamp(BEAT_CAMERA.attack * (1.18 - 0.55 * k), 0.014, 0.038);
    hold = clamp(BEAT_CAMERA.hold * (0.62 + 0.55 * v + 0.25 * m), 0.014, 0.052);
    release = clamp(BEAT_CAMERA.release * (0.76 + 0.56 * P + 0.18 * m - 0.18 * k), 0.11, 0.255);
  }

  const index = Number.isFinite(b.index) ? b.index : Math.floor(2.7 * a);
  const combo = typeof b.combo === 'string' && COMBO_FACTORS[b.combo] ? b.combo : COMBOS[((index % 4) + 4) % 4];

  let Z, T, E, X;
  if (dj) {
    if (mode === 'deep') { Z = 0.115 + 0.17 * H + 0.036 * r; E = 0.0016 + 0.0022 * G; T = 0.0006 + 0.0012 * G; X = 0.0006 + 0.0016 * L; }
    else if (mode === 'body') { Z = 0.052 + 0.052 * H; E = 0.0075 + 0.018 * G; T = 0.0018 + 0.0046 * G; X = 0.0014 + 0.0022 * L; }
    else { Z = 0.026 + 0.024 * H; E = 0.0024 + 0.004 * G; T = 0.0009 + 0.0018 * L; X = 0.0048 + 0.0095 * L; }
    const f = djComboFactors(combo, mode);
    w *= f.w; Z *= f.Z; E *= f.E; T *= f.T; X *= f.X;
  } else {
    Z = 0.07 + 0.19 * P + (mode === 'deep' ? 0.095 : 0.018) + 0.045 * r;
    T = 0.00035;
    E = 0.002 + (mode === 'body' ? 0.012 : (mode === 'snap' ? 0.005 : 0.002));
    X = mode === 'snap' ? 0.003 + 0.004 * c : 0.0008;
    Z *= 0.76 + 0.28 * R; E *= 0.82 + 0.2 * R; X *= 0.78 + 0.24 * R;
    const f = COMBO_FACTORS[combo];
    w *= f.w; Z *= f.Z; E *= f.E; X *= f.X;
  }
  const djMap = dj && source === 'djmap';
  if (djMap) {
    const m = { w, Z, E, T, X, attack, release };
    shapeDjMapBeat(m, { i, r, H, G, L, mode, combo, sectionLow: Number(cam.section?.sectionLow) || 0,
      sectionEnergy: Number(cam.section?.sectionEnergy) || 0 });
    ({ w, Z, E, T, X, attack, release } = m);
  }
  if (preview && !dj) {
    const s = clamp01(0.54 * i + 0.22 * g + 0.18 * o + 0.06 * r);
    w *= 0.72 + 0.16 * s; Z *= 0.62 + 0.18 * s; E *= 0.7 + 0.12 * s; T *= 0.7 + 0.12 * s; X *= 0.54 + 0.16 * s;
    release *= 1.08 + 0.08 * s;
  }
  if (djMap) {
    if (w > 0.74) w = 0.74 + 0.56 * (w - 0.74);
    if (Z > 0.3) Z = 0.3 + 0.52 * (Z - 0.3);
    w = clamp(w, 0.018, 0.92);
  } else {
    w = dj ? clamp(w, 0.04, 0.34) : clamp(w, 0.08, 0.68);
  }

  const now = ctx.now;
  const tone = { low: v, body: m, snap: c, mass: P, mode };
  if (isLive) {
    const minGap = dj ? (ctx.tempoGap > 0 ? clamp(0.62 * ctx.tempoGap, 0.315, 0.5) : 0.36) : BEAT_CAMERA.liveMinInterval;
    if (a - cam.lastLiveTime < minGap && r < (dj ? 0.74 : 0.78)) {
      cam.counters.liveBlocked += 1;
      return null;
    }
    cam.lastLiveTime = a;
    const near = cam.events.find((ev) => (ev.source === 'map' || ev.source === 'djmap') && Math.abs(ev.hit - a) <= BEAT_CAMERA.mergeWindow);
    if (near) {
      near.hit = a;
      near.start = now - 0.42 * near.attack;
      near.amp = Math.min(0.62, Math.max(near.amp, w));
      near.zoomAmp = Math.max(near.zoomAmp, Z);
      near.thetaAmp = Math.max(near.thetaAmp, T);
      near.phiAmp = Math.max(near.phiAmp, E);
      near.rollAmp = Math.max(near.rollAmp, X);
      Object.assign(near, tone);
      near.source = 'hybrid';
      cam.counters.merged += 1;
      return near;
    }
    cam.events = cam.events.filter((ev) => !((ev.source === 'map' || ev.source === 'djmap') && ev.hit > a && ev.hit - a <= BEAT_CAMERA.mergeWindow));
  } else {
    const minGap = djMap ? (b.step > 0 ? clamp(0.52 * b.step, 0.255, 0.47) : 0.32) : (primary ? 0.41 : BEAT_CAMERA.minMapInterval);
    if (a - cam.lastTriggerTime < minGap && r < (djMap ? 0.86 : 0.88)) return null;
    cam.lastTriggerTime = a;
  }

  const event = {
    time: a, hit: a, start: isLive ? now - 0.42 * attack : a - attack, amp: w, attack, hold, release,
    zoomAmp: Z, thetaAmp: T, phiAmp: E, rollAmp: X, combo, phase: 2.399963 * index + 1.4 * (c - v),
    ...tone, source: source || 'map', dj,
  };
  cam.events.push(event);
  const cap = cam.dj ? 12 : 8;
  while (cam.events.length > cap) cam.events.shift();
  cam.counters[isLive ? 'live' : 'map'] += 1;
  return event;
}

export function reseekBeatCamera(cam, map, audioTime) {
  const cursors = cursorsAfterSeek(map, audioTime, { dj: cam.dj });
  cam.mapIndex = cursors.camera;
  cam.pulseIndex = cursors.pulse;
  cam.events.length = 0;
  cam.prevAudioTime = audioTime;
}

export function resetBeatCamera(cam, map, audioTime) {
  cam.events.length = 0;
  cam.punch = cam.thetaKick = cam.phiKick = cam.radiusKick = cam.rollKick = 0;
  cam.lastTriggerTime = -Infinity;
  cam.lastLiveTime = -Infinity;
  cam.counters = { map: 0, live: 0, merged: 0, liveBlocked: 0 };
  reseekBeatCamera(cam, map, audioTime);
}

// Per playing frame: takes the map's camera beats up to now + lookahead and its pulses up to now.
// ctx: {now, cinema, tempoGap?, features, onStrobeBeat?}.
export function planMapBeats(cam, map, ctx) {
  const now = ctx.now;
  if (cam.prevAudioTime === null || Math.abs(now - cam.prevAudioTime) > 0.55) reseekBeatCamera(cam, map, now);
  cam.prevAudioTime = now;
  if (!map) return;
  const source = cam.dj ? 'djmap' : 'map';
  if (cam.dj && map.partial && now > (Number(map.partialUntilSec) || 0) + BEAT_CAMERA.lookahead) return;
  const camBeats = cameraBeatsOf(map);
  const pulses = pulseBeatsOf(map);
  const trusted = cam.dj || (map.tempoSource === 'music-tempo' && camBeats.length >= 4);
  const liveRecent = !cam.dj && now - cam.lastLiveTime < Math.max(0.5, 1.18 * (ctx.tempoGap || 0));
  const allowed = trusted || !liveRecent;
  while (cam.mapIndex < camBeats.length && beatTime(camBeats[cam.mapIndex]) <= now + BEAT_CAMERA.lookahead) {
    const beat = camBeats[cam.mapIndex];
    cam.mapIndex += 1;
    if (allowed && (typeof beat !== 'object' || beat.camera !== false)) scheduleCameraBeat(cam, beat, source, ctx);
  }
  while (cam.pulseIndex < pulses.length && beatTime(pulses[cam.pulseIndex]) <= now) {
    const beat = pulses[cam.pulseIndex];
    cam.pulseIndex += 1;
    if (allowed && ctx.features) applyBeatPulse(cam, beat, ctx.features, ctx.onStrobeBeat);
  }
}

function followKick(cur, target, up, down) {
  return cur + (target - cur) * (Math.abs(target) > Math.abs(cur) ? up : down);
}

const FOLLOW = { punch: [0.72, 0.38, 0.82, 0.44], angle: [0.7, 0.36, 0.8, 0.42], dolly: [0.72, 0.34, 0.82, 0.4], roll: [0.72, 0.38, 0.82, 0.44] };

function eventEnvelope(ev, t) {
  const x = t - ev.start;
  if (x < 0) return 0;
  if (x < ev.attack) return smoothstep01(x / ev.attack);
  if (x < ev.attack + ev.hold) return 1;
  return 1 - smoothstep01((x - ev.attack - ev.hold) / ev.release);
}

// Per frame before the cameras. t: audio time.
export function updateBeatEnvelope(cam, dt, t, playing) {
  if (!playing) {
    cam.punch *= 0.08 ** dt;
    const f = 0.05 ** dt;
    cam.thetaKick *= f; cam.phiKick *= f; cam.radiusKick *= f; cam.rollKick *= f;
    cam.events.length = 0;
    return;
  }
  let lead = null, a = 0, e = 0;
  // Finished events are dropped in place (a splice would allocate its result on the frame).
  const events = cam.events;
  let kept = 0;
  for (let n = 0; n < events.length; n += 1) {
    const ev = events[n];
    if (t - ev.start > ev.attack + ev.hold + ev.release) continue;
    events[kept] = ev;
    kept += 1;
    const env = eventEnvelope(ev, t);
    const value = env * ev.amp;
    if (value > a) { a = value; lead = ev; e = env; }
  }
  events.length = kept;
  let dolly = 0, elev = 0, azim = 0, roll = 0;
  if (lead) {
    const l = a;
    const A = Math.sin(lead.phase) < 0 ? -1 : 1;
    const k = 1 - Math.min(1, Math.max(0, e - 0.25) / 0.75);
    const Z = lead.zoomAmp, E = lead.phiAmp, X = lead.rollAmp;
    switch (lead.combo) {
      case 'downbeat': dolly = l * Z; elev = -0.0032 * l; break;
      case 'push': dolly = 0.72 * l * Z; elev = -0.0014 * l; break;
      case 'drop': dolly = 0.46 * l * Z; elev = 0.92 * l * E; break;
      case 'rebound': dolly = 0.3 * l * Z; elev = -0.22 * l * E; break;
      case 'accent': dolly = 0.9 * l * Z; elev = -0.0022 * l; roll = A * l * X * (0.45 + 0.3 * k); break;
      default: dolly = l * Z; elev = -0.003 * l;
    }
    if (lead.dj) {
      azim = A * l * (lead.thetaAmp || 0.0012) * (0.7 + 0.65 * lead.body + 0.35 * lead.snap);
      if (lead.mode === 'snap' || lead.combo === 'accent') roll = A * l * (lead.rollAmp || 0.003) * (0.52 + 0.34 * k);
      if (lead.combo === 'downbeat') dolly *= 1.06;
      if (lead.combo === 'drop') elev *= 1.18;
      a = Math.min(0.9, a * (1.04 + 0.1 * lead.mass));
    }
  }
  const d = cam.dj ? 2 : 0;
  cam.punch = followKick(cam.punch, a, FOLLOW.punch[d], FOLLOW.punch[d + 1]);
  cam.thetaKick = followKick(cam.thetaKick, azim, FOLLOW.angle[d], FOLLOW.angle[d + 1]);
  cam.phiKick = followKick(cam.phiKick, elev, FOLLOW.angle[d], FOLLOW.angle[d + 1]);
  cam.radiusKick = followKick(cam.radiusKick, dolly, FOLLOW.dolly[d], FOLLOW.dolly[d + 1]);
  cam.rollKick = followKick(cam.rollKick, roll, FOLLOW.roll[d], FOLLOW.roll[d + 1]);
}

// Decides whether a live detector hit drives the camera. hit: {strength, confidence, score, low,
// lowDominance?, tempoAssisted?}; frame: {low, lowOnset, energyOnset}; ctx: {mapUsable, preview, dj}.
// Returns {impact, beatLevel, preview} or null.
export function acceptLiveHit(hit, frame, ctx) {
  if (!hit || ctx.mapUsable) return null;
  const dj = !!ctx.dj;
  const lowConfirmed = hit.low > (dj ? 0.48 : 0.5) && frame.low > (dj ? 0.38 : 0.42)
    && frame.lowOnset > (dj ? 0.055 : 0.07) && frame.energyOnset > (dj ? 0.01 : 0.016)
    && (!dj || (hit.lowDominance ?? 0) > 0.82);
  let ok;
  if (dj || ctx.preview) {
    const [c, s, sc, tc, ts, tl] = dj ? [0.6, 0.56, 0.5, 0.62, 0.52, 0.48] : [0.76, 0.7, 0.56, 0.8, 0.66, 0.5];
    ok = (hit.confidence > c && hit.strength > s && hit.score > sc && lowConfirmed)
      || (hit.tempoAssisted && hit.confidence > tc && hit.strength > ts && hit.low > tl && frame.lowOnset > 0.052);
  } else {
    ok = hit.confidence > 0.84 && hit.strength > 0.8 && hit.low > 0.54 && (lowConfirmed || hit.score > 0.68);
  }
  if (!ok) return null;
  const preview = !dj && !!ctx.preview;
  const cap = dj ? 0.34 : (preview ? 0.46 : 0.62);
  const gain = dj ? (hit.tempoAssisted ? 0.42 : 0.48) : (hit.tempoAssisted ? 0.62 : 0.68);
  const beatLevel = Math.min(cap, hit.strength * gain) * (preview ? 0.68 : 1);
  return { impact: clamp01(0.46 * hit.strength + 0.2 * hit.confidence + 0.28 * hit.low), beatLevel, preview };
}

// The song ("QV") analysis after decoding: band references, onsets on the low band, the kick
// grid, the tracker's beats cleaned, phase-corrected against the onsets and graded into the
// camera's beats, and the pulse beats. Works on 10 ms band envelopes; waits come in as
// parameters (`frameYield`, `isStale`) so node tests run it on synthetic signals.

import { clamp, clamp01, percentile, medianInterval } from './dsp.js';
import { bandHelpers, DEFAULT_PROFILE } from './soft-groove.js';

export const FRAME = 0.01;
export const BAND_FILTERS = [
  ['energy', 38, 155], ['bodyEnergy', 130, 420], ['vocalEnergy', 420, 2600], ['snapEnergy', 1800, 9000],
];
export const BAND_Q = { highpass: 0.85, lowpass: 0.9 };

const positiveDiff = (env, n) => {
  const out = new Float32Array(n);
  for (let i = 1; i < n; i += 1) out[i] = Math.max(0, env[i] - env[i - 1]);
  return out;
};

/** `bandAt`: (previous + 2 × this + next) / 4, neighbours clamped, missing values 0. */
export function bandAt(env, frame) {
  const n = env.length;
  if (!n) return 0;
  const i = clamp(frame, 0, n - 1);
  const v = (k) => (Number.isFinite(env[k]) ? env[k] : 0);
  return (v(Math.max(0, i - 1)) + 2 * v(i) + v(Math.min(n - 1, i + 1))) / 4;
}

/** The band set from four envelopes (RMS per 10 ms frame); `profile` arms the soft-groove helpers. */
export function buildBandSet(envelopes, extras = {}, profile = DEFAULT_PROFILE) {
  const nFrames = Math.min(...BAND_FILTERS.map(([name]) => envelopes[name].length));
  const set = { ...extras, nFrames, percentile, bandAt };
  for (const [name] of BAND_FILTERS) set[name] = envelopes[name].subarray ? envelopes[name].subarray(0, nFrames) : envelopes[name].slice(0, nFrames);
  set.onset = positiveDiff(set.energy, nFrames);
  set.bodyOnset = positiveDiff(set.bodyEnergy, nFrames);
  set.vocalOnset = positiveDiff(set.vocalEnergy, nFrames);
  set.snapOnset = positiveDiff(set.snapEnergy, nFrames);
  set.lowRef = Math.max(0.0008, percentile(set.energy, 0.86));
  set.bodyRef = Math.max(0.0008, percentile(set.bodyEnergy, 0.86));
  set.vocalRef = Math.max(0.0008, percentile(set.vocalEnergy, 0.86));
  set.snapRef = Math.max(0.0008, percentile(set.snapEnergy, 0.86));
  // A band that stays far below the loudest one (a bare kick has next to nothing above the
  // body band) must not read as loud whenever a kick's attack leaks into it: its reference is
  // at least a tenth of the loudest band's.
  const floor = 0.1 * Math.max(set.lowRef, set.bodyRef, set.vocalRef, set.snapRef);
  set.lowRef = Math.max(set.lowRef, floor);
  set.bodyRef = Math.max(set.bodyRef, floor);
  set.vocalRef = Math.max(set.vocalRef, floor);
  set.snapRef = Math.max(set.snapRef, floor);
  set.lowOnsetRef = Math.max(0.00025, percentile(set.onset, 0.88));
  set.bodyOnsetRef = Math.max(0.00025, percentile(set.bodyOnset, 0.88));
  set.vocalOnsetRef = Math.max(0.00025, percentile(set.vocalOnset, 0.88));
  set.snapOnsetRef = Math.max(0.00025, percentile(set.snapOnset, 0.88));
  Object.assign(set, bandHelpers(set, profile));
  return set;
}

/** Tone ratios and the low/body/snap mix at a frame (shared by onsets, ghosts and tracker beats). */
export function frameTones(bands, frame) {
  const lowTone = Math.min(2, bandAt(bands.energy, frame) / bands.lowRef);
  const bodyTone = Math.min(2, bandAt(bands.bodyEnergy, frame) / bands.bodyRef);
  const vocalTone = Math.min(2, bandAt(bands.vocalEnergy, frame) / bands.vocalRef);
  const snapTone = Math.min(2, bandAt(bands.snapEnergy, frame) / bands.snapRef);
  const lowDominance = lowTone / Math.max(0.001, 0.84 * vocalTone + 0.36 * bodyTone + 0.1 * snapTone);
  const total = Math.max(0.001, lowTone + 0.72 * bodyTone + 0.58 * snapTone);
  const low = lowTone / total;
  const body = (0.72 * bodyTone) / total;
  const snap = (0.58 * snapTone) / total;
  const kickLike = lowTone > 0.38 && (low > 0.42 || lowDominance > 0.72);
  return { lowTone, bodyTone, vocalTone, snapTone, lowDominance, low, body, snap, kickLike };
}

const noWait = { frameYield: async () => {}, isStale: () => false };

/** Onsets, their classification, the kick step and (when it fits) the kick grid. Null when stale. */
export async function findOnsets(bands, duration, waits = noWait) {
  const x = bands.onset;
  const n = bands.nFrames;
  const W = 50;
  const peaks = [];
  let sum = 0; let sq = 0;
  for (let i = 0; i < Math.min(W, n); i += 1) { sum += x[i]; sq += x[i] * x[i]; }
  let last = -Infinity;
  for (let A = W; A <= n - 6; A += 1) {
    if (A > W) {
      const drop = x[A - W - 1]; const add = x[A - 1];
      sum += add - drop; sq += add * add - drop * drop;
    }
    if ((A - W) % 900 === 899) {
      await waits.frameYield();
      if (waits.isStale()) return null;
    }
    const m = sum / W;
    const d = Math.sqrt(Math.max(0, sq / W - m * m));
    const threshold = m + 2.35 * d + 0.0045;
    const v = x[A];
    if (v > threshold && v > x[A - 1] && v >= x[A + 1] && A - last >= 12) {
      last = A;
      peaks.push({ frame: A, score: (v - threshold) / Math.max(0.006, d + 0.35 * m), tones: frameTones(bands, A) });
    }
  }
  const scores = peaks.map((p) => p.score);
  const p75 = scores.length ? percentile(scores, 0.75) : 1;
  const p92 = scores.length ? percentile(scores, 0.92) : Math.max(1, p75);
  const kicks = [];
  const beats = peaks.map((p, index) => {
    const t = p.tones;
    const strength = clamp((p.score - 0.36 * p75) / Math.max(0.001, p92 - 0.36 * p75), 0.18, 1);
    const tone = t.snap > 0.34 && t.snapTone > 0.55 ? 'snap'
      : (t.body > 0.36 && t.bodyTone > 0.55 ? 'body' : (t.low > 0.55 ? 'deep' : 'mixed'));
    const time = p.frame * FRAME;
    if (t.kickLike && strength > 0.55) kicks.push(time);
    return {
      time, strength, confidence: clamp(p.score / Math.max(0.001, p92), 0.22, 1),
      primary: t.kickLike && strength >= 0.5, camera: t.kickLike && strength >= 0.42, pulse: true,
      tone, low: t.low, body: t.body, snap: t.snap,
      mass: clamp(0.72 * t.low + 0.36 * t.body + 0.2 * strength, 0.25, 1),
      sharpness: clamp(1.55 * t.snap + 0.1 * strength, 0.08, 1),
      index,
    };
  });
  const medianK = medianInterval(kicks, 0.26, 0.86);
  const line = medianK > 0 ? fitKickLine(kicks, medianK) : null;
  const K = line ? line.step : 0;
  let cameraBeats = beats.filter((b) => b.camera);
  if (K > 0) {
    for (let i = 0; i < beats.length; i += 1) {
      const b = beats[i];
      const prev = i > 0 ? b.time - beats[i - 1].time : K;
      const next = i + 1 < beats.length ? beats[i + 1].time - b.time : K;
      const near = Math.abs(prev - K) < 0.32 * K || Math.abs(next - K) < 0.32 * K;
      b.primary = b.camera && b.strength >= (near ? 0.42 : 0.58);
    }
    if (K >= 0.38 && K <= 0.88 && kicks.length >= 4) cameraBeats = kickGrid(bands, beats, line.start, K, duration);
  }
  return { beats, kicks: beats.map((b) => b.time), cameraBeats, gridStep: K };
}

/**
 * The kick grid's step and a time on it, finer than the 10 ms frames. Kick times fall on
 * frames, so the median interval is a whole number of frames (0.47 s for a 0.46875 s beat,
 * which walks off the kicks within a minute). The mean of the intervals within a frame and a
 * half of the median, then a least-squares line through the kicks on the grid (within a fifth
 * of a step) over a span that doubles until it holds them all, give the step and phase; the
 * step stays within 6 % of the median. `start` is the grid time nearest the first kick.
 */
export function fitKickLine(kicks, medianK) {
  let sum = 0; let count = 0;
  for (let i = 1; i < kicks.length; i += 1) {
    const gap = kicks[i] - kicks[i - 1];
    if (Math.abs(gap - medianK) <= 0.015) { sum += gap; count += 1; }
  }
  const coarse = count ? sum / count : medianK;
  let line = { start: kicks[0], step: coarse };
  const first = kicks[0];
  const last = kicks[kicks.length - 1];
  for (let span = 16 * coarse; ; span *= 2) {
    const whole = first + span >= last;
    for (let pass = 0; pass < (whole ? 3 : 1); pass += 1) {
      let n = 0; let sk = 0; let st = 0; let skk = 0; let skt = 0; let kMin = Infinity; let kMax = -Infinity;
      for (const t of kicks) {
        if (t > first + span) break;
        const k = Math.round((t - line.start) / line.step);
        if (Math.abs(t - (line.start + k * line.step)) > 0.2 * line.step) continue;
        n += 1; sk += k; st += t; skk += k * k; skt += k * t;
        kMin = Math.min(kMin, k); kMax = Math.max(kMax, k);
      }
      const den = n * skk - sk * sk;
      if (n < 4 || kMax === kMin || !(den > 0)) continue;
      const step = (n * skt - sk * st) / den;
      if (Math.abs(step - coarse) <= 0.06 * coarse) line = { start: (st - step * sk) / n, step };
    }
    if (whole) break;
  }
  const start = line.start + Math.round((first - line.start) / line.step) * line.step;
  return { start, step: line.step };
}

function kickGrid(bands, beats, firstKick, K, duration) {
  let start = firstKick;
  while (start - K > 0.2) start -= K;
  const reach = Math.min(0.18, 0.3 * K);
  const grid = [];
  let j = 0;
  // Each grid time from the start, not summed step by step.
  for (let position = 0, t = start; t <= duration - 0.05; position += 1, t = start + position * K) {
    while (j + 1 < beats.length && Math.abs(beats[j + 1].time - t) <= Math.abs(beats[j].time - t)) j += 1;
    const near = beats[j] && Math.abs(beats[j].time - t) < reach ? beats[j] : null;
    if (near && near.camera) {
      near.primary = true;
      near.strength = Math.max(near.strength, 0.54);
      near.confidence = Math.max(near.confidence, 0.58);
      grid.push(near);
      continue;
    }
    const tones = frameTones(bands, clamp(Math.round(t / FRAME), 0, bands.nFrames - 1));
    if (!tones.kickLike) continue;
    grid.push({
      time: t, strength: 0.53, confidence: 0.6, primary: true, ghost: true, tone: 'grid',
      low: tones.low, body: tones.body, snap: tones.snap,
      mass: clamp(0.72 * tones.low + 0.36 * tones.body + 0.16, 0.35, 0.82),
      sharpness: clamp(1.25 * tones.snap, 0.08, 0.65), index: position,
    });
  }
  return grid;
}

/** Finite tracker times inside the track, sorted, thinned to a minimum spacing. */
export function cleanTrackerBeats(times, duration) {
  const kept = (Array.isArray(times) ? times : [])
    .filter((t) => Number.isFinite(t) && t >= 0.05 && t < duration - 0.05).sort((a, b) => a - b);
  if (kept.length < 4) return kept;
  const r = medianInterval(kept, 0.2, 1.2);
  const spacing = r && r < 0.42 ? Math.min(0.44, 1.65 * r) : 0.36;
  const out = [kept[0]];
  for (let i = 1; i < kept.length; i += 1) if (kept[i] - out[out.length - 1] >= spacing) out.push(kept[i]);
  return out;
}

/** The shift that brings the tracker's beats into phase with the onsets (0 when unsure). */
export function phaseCorrection(tracker, onsets, step, duration) {
  if (tracker.length < 8 || onsets.length < 4 || !(step > 0)) return 0;
  const w = clamp(0.58 * step, 0.12, 0.26);
  const bins = new Map();
  const entries = [];
  let total = 0;
  let j = 0;
  for (const b of onsets) {
    if (!Number.isFinite(b.time)) continue;
    if (duration > 0 && (b.time < 1 || b.time > duration - 0.5)) continue;
    const p = clamp01(b.strength ?? 0);
    if (!b.camera && p < 0.54) continue;
    if (b.low !== undefined && b.low < 0.18 && p < 0.66) continue;
    while (j + 1 < tracker.length && Math.abs(tracker[j + 1] - b.time) <= Math.abs(tracker[j] - b.time)) j += 1;
    const offset = b.time - tracker[j];
    if (Math.abs(offset) > w) continue;
    let weight = 0.2 + 1.35 * p * p;
    if (b.primary) weight *= 1.35;
    if (b.camera) weight *= 1.18;
    if (b.mass !== undefined) weight *= 0.82 + 0.42 * clamp(b.mass, 0, 1);
    if (Math.abs(offset) < 0.025) weight *= 0.72;
    const bin = Math.round(offset / 0.025);
    bins.set(bin, (bins.get(bin) || 0) + weight);
    entries.push({ bin, offset, weight });
    total += weight;
  }
  if (entries.length < 4 || total <= 0) return 0;
  let best = null; let bestScore = -Infinity;
  for (const [bin, weight] of bins) {
    const score = weight + 0.72 * ((bins.get(bin - 1) || 0) + (bins.get(bin + 1) || 0));
    if (score > bestScore || (score === bestScore && bin < best)) { best = bin; bestScore = score; }
  }
  if (bestScore < 0.26 * total) return 0;
  let sum = 0; let wsum = 0;
  for (const e of entries) if (Math.abs(e.bin - best) <= 1) { sum += e.offset * e.weight; wsum += e.weight; }
  const correction = wsum ? sum / wsum : 0;
  return Math.abs(correction) < 0.045 ? 0 : clamp(correction, -w, w);
}

/** Shift times and drop those that leave [0.05, duration - 0.05). */
export const shiftTimes = (times, by, duration) => times.map((t) => t + by).filter((t) => t >= 0.05 && t < duration - 0.05);

function normaliser(values, lo, hi) {
  const low = Math.max(0.001, percentile(values, lo));
  const high = Math.max(low + 0.001, percentile(values, hi));
  return (x) => clamp01((x - low) / (high - low));
}

/** Grade the tracker's times into camera beats (bar position = index mod 4). */
export function buildTrackerBeats(times, onsets, step, bands, profile = DEFAULT_PROFILE) {
  const reach = Math.min(0.16, Math.max(0.095, 0.24 * (step || 0.6)));
  const soft = !!profile.softGroove;
  let j = 0;
  const cands = times.map((raw) => {
    const t = soft ? bands.refineSoftGrooveBeatTime(raw, step).time : raw;
    while (j + 1 < onsets.length && Math.abs(onsets[j + 1].time - t) <= Math.abs(onsets[j].time - t)) j += 1;
    const near = onsets[j] && Math.abs(onsets[j].time - t) < reach ? onsets[j] : null;
    const frame = clamp(Math.round(t / FRAME), 0, Math.max(0, bands.nFrames - 1));
    const tones = frameTones(bands, frame);
    const rise = (list, ref) => Math.min(2.5, (list[frame] || 0) / ref);
    const lowRise = rise(bands.onset, bands.lowOnsetRef);
    const bodyRise = rise(bands.bodyOnset, bands.bodyOnsetRef);
    const vocalRise = rise(bands.vocalOnset, bands.vocalOnsetRef);
    const snapRise = rise(bands.snapOnset, bands.snapOnsetRef);
    const ns = near ? near.strength : 0;
    const power = soft
      ? 0.26 * tones.lowTone + 0.24 * tones.bodyTone + 0.34 * lowRise + 0.32 * bodyRise + 0.06 * snapRise
        + 0.1 * Math.min(1.7, tones.lowDominance) + 0.3 * ns
        - 0.16 * Math.max(0, vocalRise + 0.22 * tones.vocalTone - 0.5 * (lowRise + bodyRise) - 0.14)
      : 0.44 * tones.lowTone + 0.16 * tones.bodyTone + 0.08 * tones.snapTone + 0.16 * Math.min(1.8, tones.lowDominance) + 0.46 * ns;
    return { t, near, tones, lowRise, bodyRise, snapRise, power };
  });
  const pick = (key) => cands.map((c) => c[key] ?? c.tones[key]);
  const nPower = normaliser(pick('power'), 0.25, 0.9);
  const nLow = normaliser(pick('lowTone'), 0.25, 0.88);
  const nBody = normaliser(pick('bodyTone'), 0.25, 0.9);
  const nSnap = normaliser(pick('snapTone'), 0.25, 0.9);
  const nLowRise = normaliser(pick('lowRise'), 0.25, 0.9);
  const nBodyRise = normaliser(pick('bodyRise'), 0.25, 0.9);
  const nSnapRise = normaliser(pick('snapRise'), 0.25, 0.9);
  return cands.map((c, i) => {
    const bar = i % 4;
    const { tones, near } = c;
    const np = nPower(c.power); const nl = nLow(tones.lowTone); const nb = nBody(tones.bodyTone);
    const nsn = nSnap(tones.snapTone); const nlr = nLowRise(c.lowRise); const nbr = nBodyRise(c.bodyRise);
    const groove = 0.52 * nlr + 0.48 * nbr + 0.2 * nl + 0.18 * nb;
    let impact; let main; let pulse; let strength;
    const bonus = (m) => (m ? (bar === 0 ? 0.14 : (bar === 2 ? 0.06 : 0)) : 0);
    if (soft) {
      impact = clamp01(0.34 * np + 0.18 * nl + 0.18 * nb + 0.24 * nlr + 0.24 * nbr + 0.04 * nSnapRise(c.snapRise));
      if (near) impact = Math.max(impact, Math.min(0.72, 0.42 * near.strength + (near.primary ? 0.06 : 0)));
      main = impact >= 0.19 || (bar === 0 && impact >= 0.135 && groove >= 0.32);
      pulse = impact >= 0.23 || (bar === 0 && impact >= 0.165 && groove >= 0.28);
      strength = 0.24 + 0.18 * np + 0.08 * nl + 0.08 * nb + 0.13 * nlr + 0.12 * nbr + 0.9 * bonus(main);
      if (near) strength = Math.max(strength, 0.36 + 0.22 * near.strength);
      if (main && bar === 0) strength = Math.max(strength, 0.5 + 0.15 * impact);
      if (main && bar === 2) strength = Math.max(strength, 0.43 + 0.1 * impact);
      if (!main) strength = Math.min(strength, 0.34);
      strength = clamp(strength, 0.28, 0.76);
    } else {
      impact = clamp01(0.5 * np + 0.24 * nl + 0.18 * nb + 0.08 * nsn);
      if (near) impact = Math.max(impact, Math.min(1, 0.58 * near.strength + (near.primary ? 0.08 : 0)));
      main = impact >= 0.2 || (bar === 0 && impact >= 0.15 && (nl > 0.2 || nb > 0.26));
      pulse = impact >= 0.24 || (bar === 0 && impact >= 0.18);
      strength = 0.26 + 0.23 * np + 0.1 * nl + 0.08 * nb + 0.04 * nsn + bonus(main);
      if (near) strength = Math.max(strength, 0.42 + 0.28 * near.strength);
      if (main && bar === 0) strength = Math.max(strength, 0.54 + 0.16 * impact);
      if (!main) strength = Math.min(strength, 0.36);
      strength = clamp(strength, 0.3, 0.82);
    }
    const low = clamp(0.82 * tones.low + 0.18 * nl, 0.22, 0.78);
    return {
      time: c.t, strength,
      confidence: near ? Math.max(0.6, near.confidence) : Math.max(0.52, 0.48 + 0.28 * np),
      primary: main, camera: main, pulse, impact, tone: 'music-tempo', grooveEvidence: groove,
      low, body: tones.body, snap: tones.snap,
      mass: clamp(0.68 * low + 0.24 * tones.body + 0.16 * strength, 0.35, 0.86),
      sharpness: clamp(1.18 * tones.snap, 0.08, 0.65),
      combo: ['downbeat', 'push', 'drop', 'rebound'][bar], index: i,
    };
  });
}

/** Pulse beats from the camera beats, and the count of main beats. */
export function pulseFromCamera(cameraBeats) {
  const pulseBeats = [];
  let visualBeatCount = 0;
  for (const b of cameraBeats) {
    if (typeof b === 'number') {
      visualBeatCount += 1;
      pulseBeats.push({ time: b, strength: 0.42, impact: 0.42 });
      continue;
    }
    if (!b || b.primary === false || b.camera === false || b.pulse === false) continue;
    visualBeatCount += 1;
    const strength = b.strength ?? 0.42;
    const impact = b.impact ?? strength;
    if (strength < 0.38 && impact < 0.2) continue;
    pulseBeats.push({ time: b.time, strength, impact, combo: b.combo, low: b.low, body: b.body, snap: b.snap });
  }
  return { pulseBeats, visualBeatCount };
}

/**
 * Steps 6–10 of an analysis: the onsets, the tracker's reply (beat times or null) and the
 * profile give the map. `log` receives the console lines. Null when stale.
 */
export async function assembleQvMap({ bands, duration, trackerBeats, tempo = 0, profile = DEFAULT_PROFILE,
  waits = noWait, log = () => {}, now = Date.now() }) {
  const onsets = await findOnsets(bands, duration, waits);
  if (!onsets) return null;
  let cameraBeats = onsets.cameraBeats;
  let gridStep = onsets.gridStep;
  let cleaned = [];
  if (trackerBeats && trackerBeats.length) {
    cleaned = cleanTrackerBeats(trackerBeats, duration);
    const step = medianInterval(cleaned, 0.36, 1);
    log('music-tempo worker:', tempo, cleaned.length, step);
    if (cleaned.length >= 4) {
      let times = cleaned;
      const shift = phaseCorrection(times, onsets.beats, step, duration);
      if (shift) {
        times = shiftTimes(times, shift, duration);
        log('music-tempo phase correction:', `${shift.toFixed(3)}s`);
      }
      if (profile.phaseScan) {
        const more = bands.estimateSoftGrooveTempoOffset(times, step);
        if (more) {
          times = shiftTimes(times, more, duration);
          log('soft-groove phase correction:', `${more.toFixed(3)}s`);
        }
      }
      let tracked = buildTrackerBeats(times, onsets.beats, step, bands, profile);
      await waits.frameYield();
      if (waits.isStale()) return null;
      if (tracked.length >= 4) {
        if (profile.sparseCamera) tracked = bands.sparseSoftGrooveCamera(tracked, step, duration, log);
        cameraBeats = tracked;
        gridStep = step || onsets.gridStep;
      }
    }
  }
  const { pulseBeats, visualBeatCount } = pulseFromCamera(cameraBeats);
  await waits.frameYield();
  if (waits.isStale()) return null;
  return {
    kicks: onsets.kicks, beats: onsets.beats, pulseBeats, cameraBeats, gridStep,
    tempoSource: cleaned.length >= 4 ? 'music-tempo' : 'local',
    analysisProfile: profile.id, duration, visualBeatCount, analyzedAt: now,
  };
}

// The soft-groove profile: for tracks matched by title, the tracker's grid is re-aligned with
// kick and snare, each beat is refined locally, and the camera is thinned to a slow
// alternating pattern (about one hit every 1.4–2.1 s), learnt from the first 34 s when it can.

import { clamp, medianInterval } from './dsp.js';

export const DEFAULT_PROFILE = Object.freeze({
  id: 'default', softGroove: false, phaseScan: false, localRefine: false, sparseCamera: false, introPattern: false,
});
export const SOFT_GROOVE_PROFILE = Object.freeze({
  id: 'soft-groove', softGroove: true, phaseScan: true, localRefine: true, sparseCamera: true, introPattern: true,
});
// Titles that switch the profile on, each in its own characters and in Latin letters.
export const SOFT_GROOVE_TITLES = ['晴天', 'qingtian'];

const squash = (text) => String(text ?? '').toLowerCase().replace(/\s+/g, '');

export function analysisProfileFor(record, titles = SOFT_GROOVE_TITLES) {
  if (!record || typeof record !== 'object') return DEFAULT_PROFILE;
  const text = `${squash(record.name || record.title)} ${squash(record.artist)}`;
  return titles.some((t) => t && text.includes(squash(t))) ? SOFT_GROOVE_PROFILE : DEFAULT_PROFILE;
}

export const grooveScore = (b) => 0.56 * (b.grooveEvidence || 0) + 0.34 * (b.impact || 0) + 0.18 * (b.strength || 0)
  + 0.1 * (b.low || 0) + 0.08 * (b.body || 0);

const median = (list) => {
  if (!list.length) return 0;
  const s = [...list].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

function sparseBeat(b, s, accent, tone) {
  return {
    ...b, primary: true, camera: true, pulse: true, sparse: true, tone,
    impact: clamp((b.impact ?? b.strength ?? 0.3) * (accent ? 0.76 : 0.66) + 0.07 * s, 0.18, accent ? 0.58 : 0.5),
    strength: clamp((b.strength ?? 0.34) * (accent ? 0.76 : 0.68) + 0.055 * s, 0.3, accent ? 0.64 : 0.56),
    mass: clamp((b.mass ?? 0.48) * 0.78, 0.28, 0.6),
    sharpness: clamp((b.sharpness ?? 0.1) * 0.66, 0.05, 0.32),
  };
}

/** The soft-groove helpers of a band set; inert (identity) without the profile's flags. */
export function bandHelpers(set, profile = DEFAULT_PROFILE) {
  const at = (list, f) => (Number.isFinite(list?.[f]) ? list[f] : 0);
  const duration = () => set.duration || set.nFrames * 0.01;
  function frameScore(f) {
    const lvl = (list, ref) => Math.min(2.2, at(list, f) / ref);
    const rise = (list, ref) => Math.min(2.6, at(list, f) / ref);
    const low = lvl(set.energy, set.lowRef); const body = lvl(set.bodyEnergy, set.bodyRef);
    const snap = lvl(set.snapEnergy, set.snapRef); const vocal = lvl(set.vocalEnergy, set.vocalRef);
    const lowRise = rise(set.onset, set.lowOnsetRef); const bodyRise = rise(set.bodyOnset, set.bodyOnsetRef);
    const snapRise = rise(set.snapOnset, set.snapOnsetRef); const vocalRise = rise(set.vocalOnset, set.vocalOnsetRef);
    const kick = 0.52 * lowRise + 0.42 * bodyRise + 0.08 * snapRise;
    const tone = 0.24 * low + 0.22 * body + 0.05 * snap;
    const penalty = Math.max(0, vocalRise + 0.3 * vocal - 0.54 * (lowRise + bodyRise) - 0.18);
    return Math.max(0, kick + tone - 0.18 * penalty);
  }
  function bestSoftGrooveFrameNear(time, window = 0.04) {
    const last = Math.max(0, set.nFrames - 1);
    const centre = clamp(Math.round(time / 0.01), 0, last);
    const span = Math.max(1, Math.round(Math.max(0.01, window) / 0.01));
    const base = frameScore(centre);
    let frame = centre; let score = base; let weighted = base;
    for (let f = Math.max(0, centre - span); f <= Math.min(last, centre + span); f += 1) {
      const s = frameScore(f);
      const w = s * (1 - (0.16 * Math.abs(f - centre)) / span);
      if (w > weighted) { weighted = w; frame = f; score = s; }
    }
    return { frame, time: frame * 0.01, score, base };
  }
  function gridFit(times, offset, step) {
    const window = clamp(0.045 * (step || 0.55), 0.014, 0.026);
    const every = times.length > 720 ? 2 : 1;
    let sum = 0; let weights = 0;
    for (let i = 0; i < times.length; i += every) {
      const t = times[i] + offset;
      if (t < 1 || t > duration() - 0.4) continue;
      const w = i % 4 === 0 ? 1.22 : (i % 4 === 2 ? 1.06 : 0.88);
      sum += bestSoftGrooveFrameNear(t, window).score * w;
      weights += w;
    }
    return weights ? sum / weights : 0;
  }
  function estimateSoftGrooveTempoOffset(times, step) {
    if (!profile.softGroove || times.length < 8 || !(step > 0)) return 0;
    const u = clamp(0.32 * step, 0.075, 0.2);
    const base = gridFit(times, 0, step);
    let best = 0; let bestFit = -Infinity;
    for (let k = Math.ceil(-u / 0.01); k * 0.01 <= u + 1e-9; k += 1) {
      const fit = gridFit(times, k * 0.01, step);
      if (fit > bestFit) { bestFit = fit; best = k * 0.01; }
    }
    if (Math.abs(best) < 0.014) return 0;
    return bestFit > 1.055 * base ? clamp(best, -u, u) : 0;
  }
  function refineSoftGrooveBeatTime(time, step) {
    if (!profile.softGroove || !profile.localRefine) return { time, score: 0 };
    const best = bestSoftGrooveFrameNear(time, clamp(0.095 * (step || 0.55), 0.024, 0.058));
    if (Math.abs(best.time - time) <= 0.011 || best.score < 1.045 * best.base) return { time, score: best.score };
    return { time: best.time, score: best.score };
  }
  function synthBeat(t, s, tone) {
    const f = clamp(Math.round(t / 0.01), 0, Math.max(0, set.nFrames - 1));
    const low = Math.min(2, at(set.energy, f) / set.lowRef);
    const body = Math.min(2, at(set.bodyEnergy, f) / set.bodyRef);
    const snap = Math.min(2, at(set.snapEnergy, f) / set.snapRef);
    const total = Math.max(0.001, low + 0.72 * body + 0.58 * snap);
    const ls = low / total; const bs = (0.72 * body) / total; const ss = (0.58 * snap) / total;
    return {
      time: t, strength: clamp(0.3 + 0.055 * s, 0.3, 0.52), confidence: clamp(0.46 + 0.08 * s, 0.46, 0.66),
      primary: true, camera: true, pulse: true, sparse: true, tone, impact: clamp(0.18 + 0.06 * s, 0.18, 0.48),
      low: clamp(ls, 0.22, 0.74), body: bs, snap: ss,
      mass: clamp(0.58 * ls + 0.2 * bs, 0.3, 0.58), sharpness: clamp(0.72 * ss, 0.05, 0.28),
    };
  }
  function introPattern(beats, dur, log) {
    const end = Math.min(dur || 34, 34);
    const cands = beats.filter((b) => b.time >= 1.2 && b.time <= end).map((b) => ({ b, s: grooveScore(b) }));
    if (cands.length < 6) return null;
    const sorted = cands.map((c) => c.s).sort((a, b) => a - b);
    const thr = Math.max(0.34, sorted[Math.floor(0.58 * sorted.length)]);
    const hits = [];
    for (const c of cands) {
      if (!(c.s >= thr || (c.b.low > 0.42 && c.s > 0.78 * thr))) continue;
      const prev = hits[hits.length - 1];
      if (prev && c.b.time - prev.b.time < 1.08) {
        if (c.s > prev.s) hits[hits.length - 1] = c;
      } else hits.push(c);
    }
    if (hits.length < 5) return null;
    const gaps = [];
    for (let i = 1; i < hits.length; i += 1) {
      const g = hits[i].b.time - hits[i - 1].b.time;
      if (g >= 1.18 && g <= 2.45) gaps.push(g);
    }
    if (gaps.length < 4) return null;
    const first = gaps.slice(0, 8);
    const even = median(first.filter((_, i) => i % 2 === 0));
    const odd = median(first.filter((_, i) => i % 2 === 1));
    const pattern = even && odd && Math.abs(even - odd) > 0.16
      ? [clamp(even, 1.3, 2.22), clamp(odd, 1.3, 2.22)] : [clamp(median(first), 1.42, 2.12)];
    const ref = Math.max(0.35, median(hits.map((h) => h.s)));
    const anchor = hits[0].b.time;
    const a = pattern.reduce((x, y) => x + y, 0) / pattern.length;
    const snapW = clamp(0.1 * a, 0.14, 0.22);
    const matchW = clamp(0.13 * a, 0.18, 0.26);
    const limit = (dur || end) - 0.55;
    const out = [];
    for (let x = anchor, i = 0; x < limit && i < 801; x += pattern[i % pattern.length], i += 1) {
      const frame = bestSoftGrooveFrameNear(x, snapW);
      const y = Math.abs(frame.time - x) <= snapW ? frame.time : x;
      const match = (centre) => {
        let best = null; let bestW = -Infinity;
        for (const c of beats) {
          const d = Math.abs(c.time - centre);
          if (d > matchW) continue;
          const s = grooveScore(c);
          const w = s * (1 - (0.18 * d) / matchW);
          if (w > bestW) { bestW = w; best = { b: c, s }; }
        }
        return best;
      };
      const found = match(y) || match(x);
      const downbeat = i % pattern.length === 0;
      const beat = found
        ? sparseBeat(found.b, found.s, downbeat, 'soft-groove-intro')
        : synthBeat(y, Math.max(0.26, frame.score / Math.max(1, 2.2 * ref)), 'soft-groove-intro');
      Object.assign(beat, { time: y, index: i, combo: downbeat ? 'downbeat' : 'rebound', introPattern: true });
      out.push(beat);
    }
    log('soft-groove intro pattern camera:', out.length, pattern.map((g) => g.toFixed(2)).join('/'), anchor, hits.length);
    return out.length >= 8 ? out : null;
  }
  function sparseSoftGrooveCamera(beats, step, dur = duration(), log = () => {}) {
    if (!profile.sparseCamera || beats.length < 6) return beats;
    const t = Math.max(0.001, step || medianInterval(beats.map((b) => b.time), 0.3, 1.2) || 0.82);
    if (profile.introPattern) {
      const intro = introPattern(beats, dur, log);
      if (intro) return intro;
    }
    let rail = t;
    while (rail < 1.35) rail *= 2;
    rail = clamp(rail, 1.42, 2.12);
    let w = Math.max(1, Math.round(rail / t));
    if (w < 2 && t < 1.2) w = 2;
    const phases = new Array(w).fill(0);
    beats.forEach((b, pos) => {
      if (b.time < 1 || (dur > 0 && b.time > dur - 0.65)) return;
      const factor = b.time < 70 ? 1.18 : (b.time < 205 ? 1 : 0.94);
      phases[Math.abs((Number.isInteger(b.index) ? b.index : pos) % w)] += grooveScore(b) * factor;
    });
    let phase = 0;
    for (let k = 1; k < w; k += 1) if (phases[k] > phases[phase]) phase = k;
    const spacing = Math.max(1.12, 0.68 * rail);
    let out = [];
    const add = (b, s, accent) => {
      if (s < 0.28) return;
      const last = out[out.length - 1];
      if (last && b.time - last.time < spacing) {
        if (s > last.groove + 0.05) {
          out[out.length - 1] = { ...sparseBeat(b, s, accent, 'soft-groove-sparse'), groove: s, combo: (out.length - 1) % 2 === 0 ? 'downbeat' : 'rebound' };
        }
        return;
      }
      out.push({ ...sparseBeat(b, s, accent, 'soft-groove-sparse'), groove: s, combo: out.length % 2 === 0 ? 'downbeat' : 'rebound' });
    };
    beats.forEach((b, pos) => {
      const s = grooveScore(b);
      if (Math.abs((Number.isInteger(b.index) ? b.index : pos) % w) === phase) add(b, s, false);
      else if (s >= 0.82 && (!out.length || b.time - out[out.length - 1].time >= 1.18 * spacing)) add(b, s, true);
    });
    const minimum = dur > 0 ? Math.max(16, Math.floor(dur / 3.2)) : 16;
    if (out.length < minimum) {
      out = [];
      for (const b of beats) if (b.camera !== false && b.pulse !== false) add(b, grooveScore(b), false);
    }
    for (const b of out) delete b.groove;
    log('soft-groove sparse camera:', out.length, beats.length, rail.toFixed(2), phase);
    return out.length >= 4 ? out : beats.filter((b) => b.camera !== false);
  }
  return { bestSoftGrooveFrameNear, estimateSoftGrooveTempoOffset, refineSoftGrooveBeatTime, sparseSoftGrooveCamera };
}

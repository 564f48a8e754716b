// The DJ low-band kick grid: a scan of the low band (32–178 Hz) with a hand-written filter,
// kick candidates from an adaptive novelty threshold, a beat step from candidate pairs, the
// grid's phase from the first three minutes, a slow per-section drift, and a walk that snaps
// each grid beat towards a nearby kick and grades it. Waits come in as parameters.

import { clamp, clamp01, biquad } from './dsp.js';

const noWait = { frameYield: async () => {}, isStale: () => false, chip: () => {}, log: () => {} };

/**
 * Low energy (RMS) and hit energy (largest |sample|) of the filtered low band per frame.
 * Frame times follow the real frame size (at low sample rates the 256-sample minimum is
 * longer than the nominal hop, and a nominal hop would stretch every beat time).
 */
export async function scanLowBand(buffer, waits = noWait) {
  const rate = buffer.sampleRate || 44100;
  const length = buffer.length;
  const duration = Number.isFinite(buffer.duration) ? buffer.duration : length / rate;
  const hop = duration > 4200 ? 0.0125 : 0.01;
  const frameSize = Math.max(256, Math.floor(rate * hop));
  const frames = Math.max(1, Math.floor(length / frameSize));
  const hopSec = frameSize / rate;
  const channels = [];
  for (let c = 0; c < (buffer.numberOfChannels || 1); c += 1) channels.push(buffer.getChannelData(c));
  const nc = channels.length;
  const hp = biquad('highpass', 32, 0.72, rate);
  const lp = biquad('lowpass', 178, 0.82, rate);
  let hx1 = 0; let hx2 = 0; let hy1 = 0; let hy2 = 0;
  let lx1 = 0; let lx2 = 0; let ly1 = 0; let ly2 = 0;
  const lowEnergy = new Float32Array(frames);
  const hitEnergy = new Float32Array(frames);
  const [c0, c1] = channels;
  waits.chip('DJ kick scan 0%');
  for (let f = 0; f < frames; f += 1) {
    if (f > 0 && f % 720 === 0) {
      if (f % 4320 === 0) waits.chip(`DJ kick scan ${Math.min(99, Math.round((f / frames) * 100))}%`);
      await waits.frameYield();
      if (waits.isStale()) return null;
    }
    let sum = 0; let peak = 0;
    const base = f * frameSize;
    for (let i = base; i < base + frameSize; i += 1) {
      let x;
      if (nc === 1) x = c0[i];
      else if (nc === 2) x = (c0[i] + c1[i]) / 2;
      else { x = 0; for (let c = 0; c < nc; c += 1) x += channels[c][i]; x /= nc; }
      const y = hp.b0 * x + hp.b1 * hx1 + hp.b2 * hx2 - hp.a1 * hy1 - hp.a2 * hy2;
      hx2 = hx1; hx1 = x; hy2 = hy1; hy1 = y;
      const z = lp.b0 * y + lp.b1 * lx1 + lp.b2 * lx2 - lp.a1 * ly1 - lp.a2 * ly2;
      lx2 = lx1; lx1 = y; ly2 = ly1; ly1 = z;
      sum += z * z;
      const a = z < 0 ? -z : z;
      if (a > peak) peak = a;
    }
    lowEnergy[f] = Math.sqrt(sum / frameSize);
    hitEnergy[f] = peak;
  }
  return { duration, hitEnergy, hopSec, lowEnergy, nFrames: frames };
}

/** Percentile on at most 14,000 evenly spaced samples; 0.001 when empty or when it picks 0. */
export function samplePercentile(list, q) {
  const n = list.length;
  if (!n) return 0.001;
  const take = Math.min(n, 14000);
  const sample = new Float64Array(take);
  for (let i = 0; i < take; i += 1) sample[i] = list[Math.floor((i * n) / take)];
  sample.sort();
  const v = sample[Math.min(take - 1, Math.floor(take * q))];
  return v || 0.001;
}

/**
 * The beat step that candidate pairs agree on (0 for fewer than 3 candidates). The winning
 * 6 ms bin is refined to the weighted mean of the steps within two bins of it (frame times are
 * quantised, and a grid walked with a bin centre 3 ms off drifts by a beat within minutes).
 */
export function estimateStep(cands) {
  if (cands.length < 3) return 0;
  const bins = new Map();
  const sums = new Map();
  const steps = [];
  for (let i = 0; i < cands.length; i += 1) {
    for (let j = i + 1; j < cands.length && j < i + 10; j += 1) {
      const gap = cands[j].time - cands[i].time;
      if (gap < 0.24) continue;
      if (gap > 2.55) break;
      for (let n = 1; n <= 6; n += 1) {
        const step = gap / n;
        if (step < 0.31) break;
        if (step > 0.86) continue;
        const w = Math.sqrt(Math.max(0.001, cands[i].power * cands[j].power)) / Math.sqrt((j - i) * n);
        const bin = Math.round(step / 0.006);
        bins.set(bin, (bins.get(bin) || 0) + w);
        sums.set(bin, (sums.get(bin) || 0) + w * step);
        steps.push(step);
      }
    }
  }
  let best = null; let bestScore = -Infinity;
  for (const [bin, w] of bins) {
    const score = w + 0.72 * ((bins.get(bin - 1) || 0) + (bins.get(bin + 1) || 0));
    if (score > bestScore || (score === bestScore && bin < best)) { best = bin; bestScore = score; }
  }
  if (best !== null) {
    let ws = 0; let ss = 0;
    for (let k = best - 2; k <= best + 2; k += 1) { ws += bins.get(k) || 0; ss += sums.get(k) || 0; }
    return ws > 0 ? ss / ws : best * 0.006;
  }
  if (!steps.length) return 0;
  steps.sort((a, b) => a - b);
  return steps[Math.floor(steps.length / 2)];
}

// Index of the candidate nearest to t (candidates in time order), -1 for none.
function nearestIndex(cands, t) {
  let lo = 0; let hi = cands.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (cands[mid].time < t) lo = mid + 1; else hi = mid;
  }
  if (!cands.length) return -1;
  if (lo === 0) return 0;
  if (lo === cands.length) return lo - 1;
  return t - cands[lo - 1].time <= cands[lo].time - t ? lo - 1 : lo;
}

// Best candidate by power × (1 - k × distance / w) within w of t.
function bestNear(cands, t, w, k) {
  const i = nearestIndex(cands, t);
  if (i < 0) return null;
  let best = null; let bestValue = -Infinity;
  for (let j = i; j >= 0 && t - cands[j].time <= w; j -= 1) {
    const d = Math.abs(cands[j].time - t);
    if (d > w) continue;
    const v = cands[j].power * (1 - (k * d) / w);
    if (v > bestValue) { bestValue = v; best = { c: cands[j], d, value: v }; }
  }
  for (let j = i + 1; j < cands.length && cands[j].time - t <= w; j += 1) {
    const d = Math.abs(cands[j].time - t);
    const v = cands[j].power * (1 - (k * d) / w);
    if (v > bestValue) { bestValue = v; best = { c: cands[j], d, value: v }; }
  }
  return best;
}

/**
 * The step refined by a least-squares line through the candidates that sit on the grid
 * (anchor + k × step, within a quarter step) in [from, to). The histogram's answer is only as
 * fine as the frame times, and a grid walked for an hour must not drift; fewer than 8
 * matches keep the step as it is.
 */
export function fitStep(cands, anchor, step, from, to) {
  let n = 0; let sk = 0; let st = 0; let skk = 0; let skt = 0;
  for (const c of cands) {
    if (c.time < from || c.time >= to) continue;
    const k = Math.round((c.time - anchor) / step);
    if (Math.abs(c.time - (anchor + k * step)) > 0.25 * step) continue;
    n += 1; sk += k; st += c.time; skk += k * k; skt += k * c.time;
  }
  const den = n * skk - sk * sk;
  if (n < 8 || den <= 0) return step;
  const slope = (n * skt - sk * st) / den;
  return Math.abs(slope - step) < 0.06 * step ? slope : step;
}

const walkBack = (anchor, step) => {
  let start = anchor;
  const jump = step > 0 ? Math.ceil((anchor - 0.05) / step) - 1 : 0;
  if (jump > 0) start -= jump * step;
  while (start - step > 0.05) start -= step;
  return start;
};

export function gridScore(cands, anchor, step, until, r30) {
  const w = clamp(0.18 * step, 0.055, 0.125);
  let sum = 0; let points = 0;
  for (let t = walkBack(anchor, step); t < until; t += step) {
    const best = bestNear(cands, t, w, 0.44);
    sum += best ? best.value : -0.08 * r30;
    points += 1;
  }
  return points ? sum / points : -Infinity;
}

/** The grid on a scan; null when stale. */
export async function kickGridFromScan(scan, waits = noWait, now = Date.now()) {
  const { lowEnergy: L, hitEnergy: H, hopSec: hop, nFrames: frames, duration } = scan;
  const s = (x, i) => (x[Math.max(0, i - 1)] + 2 * x[i] + x[Math.min(frames - 1, i + 1)]) / 4;
  const f = Math.max(0.0004, samplePercentile(L, 0.22));
  const p = Math.max(f + 0.0002, samplePercentile(L, 0.58));
  const v = Math.max(p + 0.0002, samplePercentile(L, 0.86));
  const m = Math.max(v + 0.0004, samplePercentile(L, 0.96));
  const hr = Math.max(0.0004, samplePercentile(H, 0.86));
  waits.chip('DJ locking kick grid...');
  const g = new Float32Array(frames);
  for (let i = 4; i < frames; i += 1) {
    g[i] = 1.72 * Math.max(0, L[i] - (0.62 * L[i - 1] + 0.28 * L[i - 2] + 0.1 * L[i - 3]))
      + 0.86 * Math.max(0, (L[i] + L[i - 1]) / 2 - (L[i - 3] + L[i - 4]) / 2)
      + 0.1 * Math.max(0, H[i] - 0.84 * H[i - 2]);
  }
  const N = Math.max(52, Math.round(0.82 / hop));
  const S = Math.max(18, Math.round(0.215 / hop));
  const cands = [];
  let sum = 0; let sq = 0;
  for (let i = 4; i < Math.min(frames, N + 4); i += 1) { sum += g[i]; sq += g[i] * g[i]; }
  for (let z = N + 4; z <= frames - 5; z += 1) {
    if (z > N + 4) {
      const drop = g[z - N - 1]; const add = g[z - 1];
      sum += add - drop; sq += add * add - drop * drop;
    }
    if ((z - N - 4) % 3600 === 3599) {
      await waits.frameYield();
      if (waits.isStale()) return null;
    }
    const a = sum / N;
    const d = Math.sqrt(Math.max(0, sq / N - a * a));
    const T = a + 1.66 * d + 0.0038 * v;
    if (!(g[z] > T && g[z] >= g[z - 1] && g[z] > g[z + 1])) continue;
    let e = z; let eBest = g[z] + 0.1 * L[z];
    for (let k = z - 2; k <= Math.min(frames - 1, z + 3); k += 1) {
      const val = g[k] + 0.1 * L[k];
      if (val > eBest) { eBest = val; e = k; }
    }
    const lowTone = Math.min(2.6, s(L, e) / v);
    const hitTone = Math.min(2.6, s(H, e) / hr);
    const lowRel = clamp01((s(L, e) - f) / Math.max(0.0001, m - f));
    const score = (g[z] - T) / Math.max(0.0006, d + 0.38 * a + 0.012 * v);
    if (!(score > 0.16 && (lowTone > 0.32 || lowRel > 0.22 || hitTone > 0.52))) continue;
    const power = 0.56 * score + 0.34 * clamp01((lowTone - 0.22) / 1.42) ** 0.82 + 0.08 * Math.min(1.5, hitTone) + 0.1 * lowRel;
    const cand = { frame: e, time: e * hop, lowTone, hitTone, lowRel, score, power };
    const prev = cands[cands.length - 1];
    if (prev && e - prev.frame < S) {
      if (power > prev.power) cands[cands.length - 1] = cand;
    } else cands.push(cand);
  }
  if (!cands.length) {
    return { kicks: [], beats: [], pulseBeats: [], cameraBeats: [], duration, visualBeatCount: 0,
      tempoSource: 'podcast-dj-low-empty', analyzedAt: now };
  }
  const powers = cands.map((c) => c.power);
  const r30 = samplePercentile(powers, 0.3);
  const r50 = samplePercentile(powers, 0.5);
  const r90 = Math.max(r50 + 0.001, samplePercentile(powers, 0.9));
  const r965 = Math.max(r90 + 0.001, samplePercentile(powers, 0.965));
  let strong = cands.filter((c) => c.power >= r50 && c.lowTone > 0.34);
  if (strong.length < 16) strong = cands;
  let B = clamp(estimateStep(strong) || estimateStep(cands) || 0.5, 0.32, 0.86);
  const until = Math.min(duration, 180);
  const early = strong.filter((c) => c.time < until).slice(0, 72);
  let anchor = (early[0] || strong[0]).time;
  let bestScore = -Infinity;
  for (const c of early) {
    const sc = gridScore(cands, c.time, B, until, r30);
    if (sc > bestScore) { bestScore = sc; anchor = c.time; }
  }
  if (!early.length) bestScore = gridScore(cands, anchor, B, until, r30);
  if (B / 2 >= 0.31 && gridScore(cands, anchor, B / 2, until, r30) > 1.04 * bestScore) B /= 2;
  B = clamp(fitStep(cands, anchor, B, 0, until), 0.32, 0.86);
  const start = walkBack(anchor, B);
  const sectionLength = duration > 3600 ? 96 : 72;
  const sections = Math.max(1, Math.ceil(duration / sectionLength));
  const sectionSteps = [];
  for (let k = 0, P = B; k < sections; k += 1) {
    const inside = strong.filter((c) => c.time >= k * sectionLength && c.time < (k + 1) * sectionLength);
    let q = estimateStep(inside);
    q = q && inside.length ? fitStep(inside, inside[0].time, q, -Infinity, Infinity) : (P || B);
    q = clamp(clamp(q, 0.94 * P, 1.06 * P), 0.86 * B, 1.14 * B);
    P = 0.3 * q + 0.7 * P;
    sectionSteps.push(P);
  }
  const beats = [];
  const combos = ['downbeat', 'push', 'drop', 'rebound'];
  for (let t = start, k = 0; t < duration - 0.04; k += 1) {
    const q = sectionSteps[Math.min(sections - 1, Math.floor(t / sectionLength))];
    const b = clamp(0.2 * q, 0.06, 0.135);
    const near = bestNear(cands, t, b, 0.42);
    const fr = clamp(Math.round(t / hop), 0, frames - 1);
    const lowTone0 = Math.min(2.6, s(L, fr) / v);
    const hitTone0 = Math.min(2.6, s(H, fr) / hr);
    const lowTone = near ? Math.max(0.62 * lowTone0, near.c.lowTone) : lowTone0;
    const hitTone = near ? Math.max(0.62 * hitTone0, near.c.hitTone) : hitTone0;
    const raw = near ? near.c.power * (1 - 0.26 * Math.min(1, near.d / b)) : 0.25 * lowTone0 + 0.06 * hitTone0;
    const level = clamp01((raw - 0.78 * r30) / Math.max(0.001, r965 - 0.78 * r30));
    const lowRel = clamp01((s(L, fr) - f) / Math.max(0.0001, m - f));
    const kr = clamp01(0.74 * level + 0.22 * lowRel + 0.04 * clamp01((hitTone - 0.26) / 1.7));
    const weak = (!near && lowRel < 0.2) || kr < 0.16;
    let combo = combos[k % 4];
    if (combo !== 'downbeat' && kr > 0.84) combo = 'accent';
    const down = combo === 'downbeat';
    const e = kr > 0.76 ? 0.76 + 0.52 * (kr - 0.76) : kr;
    const extra = down ? (e > 0.18 ? 0.016 + 0.036 * e : 0.028 * e) : 0;
    let impact = clamp(0.022 + 0.86 * e ** 1.62 + extra, 0.02, 0.88);
    let strength = clamp(0.13 + 0.68 * e ** 1.12 + 0.7 * extra, 0.12, 0.93);
    if (weak) {
      impact *= down ? 0.48 : 0.3;
      strength *= 0.58 + 0.22 * clamp01((kr - 0.1) / 0.58);
    }
    const time = near ? t + (near.c.time - t) * (0.24 + 0.46 * clamp01((kr - 0.25) / 0.65)) : t;
    const main = impact >= 0.13 || (down && kr >= 0.14) || (!!near && kr >= 0.18);
    const pulse = impact > 0.16 || (down && kr >= 0.18);
    const accent = combo === 'accent';
    const low = clamp(0.52 + 0.32 * e + 0.035 * lowTone - (accent ? 0.1 : 0), 0.42, 0.9);
    const body = clamp(0.06 + 0.12 * e + (combo === 'push' ? 0.18 : 0) + (combo === 'drop' ? 0.24 : 0), 0.035, 0.54);
    const snap = clamp(0.026 + (accent ? 0.4 : 0) + (combo === 'rebound' ? 0.08 : 0) + 0.038 * e, 0.015, 0.62);
    beats.push({
      time, strength, confidence: clamp(0.46 + 0.43 * kr + (near ? 0.08 : -0.03), 0.44, 0.99), impact,
      primary: main, camera: main, pulse, tone: 'podcast-dj-low-grid', low, body, snap,
      mass: clamp(0.72 * low + 0.24 * e ** 1.22, 0.36, 0.94), sharpness: clamp(1.18 * snap, 0.03, 0.28),
      combo, step: q, index: k, dj: true, grid: true, kickOnly: true,
    });
    t += q;
    if (beats.length % 1800 === 0) {
      await waits.frameYield();
      if (waits.isStale()) return null;
    }
  }
  const cameraBeats = beats.filter((b) => b.camera !== false);
  const pulseBeats = beats.filter((b) => b.pulse !== false && (b.impact >= 0.16 || b.combo === 'downbeat'))
    .map((b) => ({ time: b.time, strength: b.strength, impact: b.impact, combo: b.combo, low: b.low, body: b.body, snap: b.snap, dj: true }));
  waits.log('podcast DJ low-only beatmap:', `${Math.round(duration)}s`, B, cands.length, beats.length);
  return {
    kicks: beats.map((b) => b.time), beats, pulseBeats, cameraBeats, gridStep: B, sectionSteps,
    tempoSource: 'podcast-dj-low-offline', duration, visualBeatCount: cameraBeats.length, analyzedAt: now,
  };
}

/** Scan and grid; null when stale. */
export async function buildKickGrid(buffer, waits = noWait, now = Date.now()) {
  const scan = await scanLowBand(buffer, waits);
  if (!scan) return null;
  return kickGridFromScan(scan, waits, now);
}

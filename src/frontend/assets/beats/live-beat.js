// The live beat detector: one step per rendered frame over the side analyser's bytes. It
// follows five bands with fast and slow envelopes, measures onsets against adaptive peaks,
// rejects vocal-like onsets, learns the tempo from its own hits and accepts weaker on-time
// hits once the tempo is locked. DOM-free and allocation-free per frame: the state object
// holds every buffer and the two result records, which are reused (copy what you keep).

const BANDS = ['sub', 'low', 'body', 'vocal', 'snap'];
const SUB = 0; const LOW = 1; const BODY = 2; const VOCAL = 3; const SNAP = 4;

// Hz ranges; "low" is read from its own band and mixed with sub below.
const RANGES = [[38, 74], [52, 165], [165, 420], [420, 2600], [1800, 9200]];
// [fast attack, fast release, slow attack, slow release] in seconds.
const TIMES = [
  [0.018, 0.064, 0.32, 0.52],
  [0.016, 0.07, 0.3, 0.54],
  [0.02, 0.082, 0.36, 0.6],
  [0.026, 0.09, 0.34, 0.58],
  [0.012, 0.06, 0.3, 0.52],
];
const PEAK_RESET = [0.14, 0.18, 0.16, 0.16, 0.14];
const PEAK_FLOOR = [0.045, 0.06, 0.04, 0.04, 0.035];

// Normal and DJ constants side by side.
const NORMAL = {
  fastAttack: 1, fastRelease: 1, slow: 1,
  peakDecay: 0.99, lowPeakDecay: 0.989,
  onsetMix: [1, 0.16], avgUp: 1.1, avgDown: 0.34, onsetPeakDecay: 0.988,
  floorShare: 0.84, minSpread: 0.014,
  relFactor: [0.7, 0.72, 0.72, 0.72, 0.72],
  warmSeconds: 1.15, warmFrames: 18,
  kickMin: 0.38, riseMin: 0.014, riseAvg: 0.34, lowDom: 0.72, riseDom: 1.02, subRelKick: 0.56,
  strongScore: 0.54, strongR: 0.84, mediumScore: 0.4, mediumRise: 0.018, mediumAvg: 0.46,
  assistConf: 0.42, assistK: 0, assistScore: 0.22, assistAvg: 0.34,
  firstScore: 0.62, firstK: 0.48,
  lockMin: 0.42, lockMax: 0.88, lockConf: 0.38, window: 0.16, windowMin: 0.07, windowMax: 0.11,
  doubleScore: 0.58, lateK: 0.44,
  freeGap: 0.46, freeScore: 0.58, freeK: 0.44,
  intervalShare: 0.72, intervalMin: 0.4, intervalMax: 0.54,
  pulseDecay: 0.18, confDecay: 0.996,
  foldMax: 0.88, foldMin: 0.42, rateLocked: 0.1, rateFree: 0.22, confGain: 0.18,
  strength: [0.24, 0.36, 0.34, 0.07, 1.25, 0.95], assistFloor: 0.48,
  confidence: [0.62, 0.26, 0.12], body: 0.62, snap: 1, mass: [0.76, 0.2], sharp: [0.7, 0.12],
};
const DJ = {
  ...NORMAL,
  fastAttack: 0.86, fastRelease: 0.94, slow: 1.06,
  peakDecay: 0.988, lowPeakDecay: 0.987,
  onsetMix: [1.05, 0.07], avgUp: 0.88, avgDown: 0.3, onsetPeakDecay: 0.986,
  floorShare: 0.88, minSpread: 0.013,
  relFactor: [0.72, 0.74, 0.74, 0.72, 0.78],
  warmSeconds: 0.34, warmFrames: 8,
  kickMin: 0.42, riseMin: 0.015, riseAvg: 0.38, lowDom: 0.86, riseDom: 1.14, subRelKick: 0.62,
  strongScore: 0.55, strongR: 0.92, mediumScore: 0.43, mediumRise: 0.02, mediumAvg: 0.54,
  assistConf: 0.4, assistK: 0.48, assistScore: 0.3, assistAvg: 0.44,
  firstScore: 0.58, firstK: 0.5,
  lockMin: 0.32, lockMax: 0.92, lockConf: 0.36, window: 0.17, windowMin: 0.062, windowMax: 0.118,
  doubleScore: 0.54, lateK: 0.5,
  freeGap: 0.34, freeScore: 0.56, freeK: 0.5,
  intervalShare: 0.64, intervalMin: 0.315, intervalMax: 0.5,
  pulseDecay: 0.24, confDecay: 0.992,
  foldMax: 0.96, foldMin: 0.32, rateLocked: 0.12, rateFree: 0.24, confGain: 0.16,
  strength: [0.18, 0.38, 0.34, 0.08, 1.35, 0.72], assistFloor: 0.46,
  confidence: [0.58, 0.3, 0.12], body: 0.5, snap: 0.86, mass: [0.84, 0.1], sharp: [0.58, 0.1],
};
const MIN_LEVEL = [0.045, 0.06, 0.045, 0.045, 0.04];
const COMBOS = ['downbeat', 'push', 'drop', 'rebound'];

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const clamp01 = (v) => clamp(v, 0, 1);

export function createLiveBeatState() {
  const state = {
    fast: new Float64Array(5), slow: new Float64Array(5), peak: new Float64Array(5),
    prev: new Float64Array(5), level: new Float64Array(5), rel: new Float64Array(5),
    rise: new Float64Array(5), lift: new Float64Array(5),
    prevRms: 0, onsetAvg: 0.012, onsetPeak: 0.06,
    lastHit: -10, tempoGap: 0, tempoConfidence: 0, beatCount: 0, primed: 0, warmEnd: 0, pulse: 0, score: 0,
    stats: { hits: 0, blocked: 0, assisted: 0, strong: 0, rejected: 0 },
    noBeat: { hit: false, score: 0, low: 0, body: 0, vocal: 0, snap: 0, tempoConfidence: 0 },
    beat: {
      hit: true, time: 0, strength: 0, confidence: 0, low: 0, body: 0, snap: 0, mass: 0, sharpness: 0,
      tempoAssist: false, tempoGap: 0, combo: 'downbeat', score: 0, lowDominance: 0, dj: false,
    },
  };
  resetLiveBeat(state, 0, false);
  return state;
}

/** Back to the start values; the warm-up runs from `currentTime` (audio element seconds). */
export function resetLiveBeat(state, currentTime, dj) {
  state.fast.fill(0); state.slow.fill(0); state.prev.fill(0);
  state.peak.set(PEAK_RESET);
  state.prevRms = 0;
  state.onsetAvg = 0.012;
  state.onsetPeak = 0.06;
  state.lastHit = -10;
  state.tempoGap = 0;
  state.tempoConfidence = 0;
  state.beatCount = 0;
  state.primed = 0;
  state.warmEnd = (Number.isFinite(currentTime) ? currentTime : 0) + (dj ? DJ.warmSeconds : NORMAL.warmSeconds);
  state.pulse = 0;
  state.score = 0;
  for (const key of Object.keys(state.stats)) state.stats[key] = 0;
}

function bandLevel(freq, sampleRate, lo, hi) {
  const w = (sampleRate > 0 ? sampleRate : 44100) / 2048;
  const from = Math.max(1, Math.floor(lo / w));
  const to = Math.min(1023, Math.ceil(hi / w), freq.length - 1);
  let sum = 0;
  let n = 0;
  for (let i = from; i <= to; i += 1) {
    const v = freq[i] / 255;
    sum += v * v;
    n += 1;
  }
  return n ? Math.sqrt(sum / n) : 0;
}

function rmsOf(timeData) {
  let sum = 0;
  for (let i = 0; i < timeData.length; i += 1) {
    const v = (timeData[i] - 128) / 128;
    sum += v * v;
  }
  return timeData.length ? Math.sqrt(sum / timeData.length) : 0;
}

const follow = (env, x, attack, release, dt) => env + (x - env) * (1 - Math.exp(-dt / (x > env ? attack : release)));

/**
 * One frame. input: { freq (1,024 bytes), timeData (2,048 bytes), sampleRate, currentTime (s),
 * dt (s), dj (bool), djRecord (optional object the DJ mode reads) }.
 */
export function liveBeatStep(state, input) {
  const c = input.dj ? DJ : NORMAL;
  const dt = Number.isFinite(input.dt) ? clamp(input.dt, 0.001, 0.08) : 0.016;
  const frames = dt * 60;
  const now = input.currentTime;
  const { fast, slow, peak, prev, level, rel, rise, lift } = state;

  // 1. Band levels and RMS.
  for (let b = 0; b < 5; b += 1) level[b] = bandLevel(input.freq, input.sampleRate, RANGES[b][0], RANGES[b][1]);
  level[LOW] = Math.min(1, 0.86 * level[LOW] + 0.42 * level[SUB]);
  const rms = rmsOf(input.timeData);

  // 2.–3. Envelopes and peaks.
  for (let b = 0; b < 5; b += 1) {
    const [fa, fr, sa, sr] = TIMES[b];
    fast[b] = follow(fast[b], level[b], fa * c.fastAttack, fr * c.fastRelease, dt);
    slow[b] = follow(slow[b], level[b], sa * c.slow, sr * c.slow, dt);
    const decay = (b === LOW ? c.lowPeakDecay : c.peakDecay) ** frames;
    peak[b] = Math.max(peak[b] * decay, level[b], PEAK_FLOOR[b]);
  }

  // 4. Rises and lifts.
  for (let b = 0; b < 5; b += 1) {
    rise[b] = Math.max(0, level[b] - prev[b]);
    lift[b] = Math.max(0, fast[b] - slow[b]);
  }
  const rmsRise = Math.max(0, rms - state.prevRms);
  const R = 0.88 * lift[SUB] + 0.66 * rise[SUB] + 1.62 * lift[LOW] + 1.34 * rise[LOW];
  const Z = 0.34 * lift[BODY] + 0.24 * rise[BODY] + 0.52 * lift[VOCAL] + 0.36 * rise[VOCAL]
    + 0.08 * lift[SNAP] + 0.06 * rise[SNAP] + 0.2 * rmsRise;
  const O = c.onsetMix[0] * R + c.onsetMix[1] * Z;

  // 5.–6. Onset average, peak and score.
  state.onsetAvg = follow(state.onsetAvg, O, c.avgUp, c.avgDown, dt);
  state.onsetPeak = Math.max(state.onsetPeak * c.onsetPeakDecay ** frames, 0.032, O);
  const floor = state.onsetAvg * c.floorShare;
  const score = clamp01((O - floor) / Math.max(c.minSpread, state.onsetPeak - floor));

  // 7. Relative levels.
  for (let b = 0; b < 5; b += 1) rel[b] = clamp01(level[b] / Math.max(MIN_LEVEL[b], peak[b] * c.relFactor[b]));

  // 8. Warm-up.
  state.primed += 1;
  const warming = now < state.warmEnd || state.primed < c.warmFrames;

  // 9. Tempo window.
  const g = state.tempoGap;
  const e = now - state.lastHit;
  const onTime = g > 0 && Math.abs(e - g) < clamp(0.16 * g, 0.055, 0.105);

  // 10. Kick or voice.
  const k = Math.max(rel[LOW], 0.74 * rel[SUB]);
  const j = lift[LOW] + 0.72 * rise[LOW] + 0.58 * lift[SUB] + 0.4 * rise[SUB];
  const L = level[LOW] / Math.max(0.001, 0.84 * level[VOCAL] + 0.36 * level[BODY] + 0.1 * level[SNAP]);
  const X = (rise[LOW] + 0.58 * rise[SUB]) / Math.max(0.001, 0.72 * rise[VOCAL] + 0.42 * rise[BODY] + 0.16 * rise[SNAP]);
  const vocalLike = input.dj
    ? rel[VOCAL] > 0.62 && L < 0.92 && X < 1.06 && rel[SUB] < 0.54
    : rel[VOCAL] > 0.58 && L < 0.86 && X < 1.1;
  const kickLike = k > c.kickMin && j > Math.max(c.riseMin, state.onsetAvg * c.riseAvg) && !vocalLike
    && (L > c.lowDom || X > c.riseDom || rel[SUB] > c.subRelKick);

  // 11. Candidates.
  const strong = kickLike && score > c.strongScore && R > state.onsetAvg * c.strongR;
  const medium = kickLike && score > c.mediumScore && j > Math.max(c.mediumRise, state.onsetAvg * c.mediumAvg);
  const assisted = onTime && state.tempoConfidence > c.assistConf && kickLike && k > c.assistK
    && score > c.assistScore && j > Math.max(0.016, state.onsetAvg * c.assistAvg);
  const candidate = !warming && (strong || medium || assisted);

  // 12. Acceptance.
  const locked = g >= c.lockMin && g <= c.lockMax && state.tempoConfidence > c.lockConf;
  let accepted = false;
  if (candidate) {
    if (state.lastHit < 0) {
      accepted = strong && score > c.firstScore && k > c.firstK;
    } else if (locked) {
      const w = clamp(c.window * g, c.windowMin, c.windowMax);
      accepted = (Math.abs(e - g) <= w && (strong || medium))
        || (Math.abs(e - 2 * g) <= 1.35 * w && strong && score > c.doubleScore)
        || (e > 1.55 * g && strong && k > c.lateK)
        || (input.dj && e > 1.24 * g && strong && score > 0.56 && L > 0.92);
    } else {
      accepted = e >= c.freeGap && strong && score > c.freeScore && k > c.freeK;
    }
  }
  if (!accepted && (candidate || score > 0.42 || rel[VOCAL] > 0.62 || rel[BODY] > 0.54)) state.stats.rejected += 1;

  // 13. Minimum interval.
  let isBeat = accepted;
  if (accepted) {
    const minInterval = locked ? clamp(c.intervalShare * g, c.intervalMin, c.intervalMax) : c.freeGap;
    if (e < minInterval) {
      state.stats.blocked += 1;
      isBeat = false;
    }
  }

  // 14. Every frame.
  prev.set(level);
  state.prevRms = rms;
  state.score = score;
  state.pulse *= c.pulseDecay ** dt;
  state.tempoConfidence *= c.confDecay ** frames;
  const record = input.dj && input.djRecord && typeof input.djRecord === 'object' ? input.djRecord : null;
  if (!isBeat) {
    if (record) {
      record.tempoGap = state.tempoGap;
      record.tempoConfidence = state.tempoConfidence;
    }
    const out = state.noBeat;
    out.score = score; out.low = rel[LOW]; out.body = rel[BODY]; out.vocal = rel[VOCAL]; out.snap = rel[SNAP];
    out.tempoConfidence = state.tempoConfidence;
    return out;
  }

  // 15. Tempo learning.
  let deviation = 0;
  if (state.lastHit > 0 && e > 0) {
    let folded = e;
    while (folded > c.foldMax) folded /= 2;
    while (folded < c.foldMin) folded *= 2;
    deviation = g > 0 ? Math.abs(e - g) / g : 0;
    let rate = locked ? c.rateLocked : c.rateFree;
    if (input.dj && deviation > 0.16 && strong && L > 0.95) rate = Math.min(0.36, rate + 0.45 * deviation);
    state.tempoGap = g > 0 ? g * (1 - rate) + folded * rate : folded;
    state.tempoConfidence = Math.min(1, state.tempoConfidence + (assisted ? 0.04 : c.confGain));
  }
  state.lastHit = now;
  state.beatCount += 1;
  state.stats.hits += 1;
  if (assisted) state.stats.assisted += 1;
  if (strong || medium) state.stats.strong += 1;

  // 16. Strength.
  const [s0, sScore, sK, sL, sLCap, sRms] = c.strength;
  let s = clamp01(s0 + sScore * score + sK * k + sL * Math.min(sLCap, L) + sRms * rmsRise);
  if (assisted) s = clamp01(Math.max(s, c.assistFloor + 0.1 * state.tempoConfidence + 0.14 * k));

  // 17. Combo.
  let combo = COMBOS[(state.beatCount - 1) % 4];
  if (combo !== 'downbeat' && s > 0.84) combo = 'accent';
  if (input.dj && combo !== 'downbeat' && s > 0.78 && rel[SNAP] > 0.56) combo = 'accent';
  if (input.dj && deviation > 0.14 && strong && k > 0.52) combo = 'downbeat';

  // 18. Pulse and the DJ record.
  state.pulse = Math.max(state.pulse, s);
  if (record) {
    record.tempoGap = state.tempoGap;
    record.tempoConfidence = state.tempoConfidence;
    record.sectionChange = Math.max(Number(record.sectionChange) || 0, Math.min(1, 1.4 * deviation));
    record.visualPulse = Math.max(Number(record.visualPulse) || 0, s);
    record.lastBeatTime = now;
  }

  // 19. The beat.
  const out = state.beat;
  const [cScore, cK, cConf] = c.confidence;
  out.time = input.dj ? Math.max(0, now - 0.026) : now;
  out.strength = s;
  out.confidence = clamp01(cScore * score + cK * k + cConf * state.tempoConfidence);
  out.low = Math.max(0.05, k);
  out.body = Math.max(0.02, rel[BODY] * c.body);
  out.snap = Math.max(0.02, rel[SNAP] * c.snap);
  out.mass = clamp01(c.mass[0] * k + c.mass[1] * rel[BODY]);
  out.sharpness = clamp01(c.sharp[0] * rel[SNAP] + c.sharp[1] * rel[BODY]);
  out.tempoAssist = assisted;
  out.tempoGap = state.tempoGap;
  out.combo = combo;
  out.score = score;
  out.lowDominance = L;
  out.dj = Boolean(input.dj);
  return out;
}

export const LIVE_BEAT_BANDS = BANDS;

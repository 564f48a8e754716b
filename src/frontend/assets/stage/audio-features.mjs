// Audio features: analyser bins → smoothed bands, beat level, climax, and the shader drive.
// Allocation-free per frame: the state and the output objects are made once and mutated.
import { clamp01, smoothstep01 } from './colors.mjs';
import { presetById } from './presets/index.mjs';

export function createAudioFeatures() {
  return {
    bassPeak: 0.12, midPeak: 0.1, treblePeak: 0.08, rmsPeak: 0.1,
    bassSmooth: 0, midSmooth: 0, trebleSmooth: 0, energySmooth: 0, rmsTrail: 0,
    beatLevel: 0, mapPulse: 0,
    climaxBase: 0, climaxPeak: 0.55, climaxRaw: 0, climaxGate: 0, climax: 0,
    // this frame's raw and normalised values
    bass: 0, vocal: 0, mid: 0, treble: 0, rms: 0,
    low: 0, melody: 0, high: 0, energy: 0, lowOnset: 0, energyOnset: 0,
  };
}

function bandMean(bins, from, to) {
  let sum = 0;
  for (let i = from; i <= to; i += 1) sum += bins[i];
  return sum / ((to - from + 1) * 255);
}

// freq: 1,024 byte bins; time: 2,048 byte samples.
export function readBands(f, freq, time) {
  f.bass = bandMean(freq, 0, 6);
  f.vocal = bandMean(freq, 7, 139);
  f.mid = bandMean(freq, 140, 279);
  f.treble = bandMean(freq, 280, Math.min(1023, freq.length - 1));
  let sq = 0;
  for (let i = 0; i < time.length; i += 1) { const s = (time[i] - 128) / 128; sq += s * s; }
  f.rms = time.length ? Math.sqrt(sq / time.length) : 0;
}

function follow(cur, target, up, down) { return cur + (target - cur) * (target > cur ? up : down); }

// Peaks, normalised levels and onsets from the bands read by readBands.
export function normaliseBands(f) {
  f.bassPeak = Math.max(f.bassPeak * 0.994, f.bass, 0.03);
  f.midPeak = Math.max(f.midPeak * 0.993, f.mid, 0.026);
  f.treblePeak = Math.max(f.treblePeak * 0.992, f.treble, 0.018);
  f.rmsPeak = Math.max(f.rmsPeak * 0.995, f.rms, 0.03);
  f.low = Math.min(1, (f.bass / Math.max(0.038, 0.66 * f.bassPeak)) ** 0.78);
  f.melody = Math.min(1, (f.mid / Math.max(0.025, 0.7 * f.midPeak)) ** 0.86);
  f.high = Math.min(1, (f.treble / Math.max(0.02, 0.74 * f.treblePeak)) ** 0.92);
  f.energy = Math.min(1, (f.rms / Math.max(0.034, 0.68 * f.rmsPeak)) ** 0.82);
  f.lowOnset = Math.max(0, f.low - f.bassSmooth);
  f.energyOnset = Math.max(0, f.energy - f.rmsTrail);
  f.rmsTrail = 0.88 * f.rmsTrail + 0.12 * f.energy;
}

// The onset rise used when the live detector gave no hit this frame.
export function onsetBeat(f) {
  if (f.lowOnset > 0.075 && f.low > 0.32 && f.energyOnset > 0.02) {
    f.beatLevel = Math.max(f.beatLevel, Math.min(0.12, 0.18 * f.lowOnset));
  }
}

// Decay of the beat level and the map pulse, then smoothing and the climax detector (playing frames).
export function settleFeatures(f, dt) {
  f.beatLevel *= 0.36 ** dt;
  f.beatLevel = Math.max(f.beatLevel, f.mapPulse);
  f.mapPulse *= 0.32 ** dt;
  f.bassSmooth = follow(f.bassSmooth, Math.min(0.82, 0.78 * f.low + 0.025 * f.energy), 0.28, 0.075);
  f.midSmooth = follow(f.midSmooth, Math.min(0.68, 0.64 * f.melody + 0.025 * f.energy), 0.18, 0.06);
  f.trebleSmooth = follow(f.trebleSmooth, Math.min(0.56, 0.54 * f.high), 0.18, 0.055);
  f.energySmooth = follow(f.energySmooth, Math.min(0.72, f.energy), 0.16, 0.055);
  updateClimax(f);
}

export function updateClimax(f) {
  const score = smoothstep01(clamp01(
    0.36 * clamp01((f.energySmooth - 0.18) / 0.38) + 0.18 * clamp01((f.vocal - 0.11) / 0.34)
    + 0.26 * clamp01((f.midSmooth - 0.16) / 0.27) + 0.2 * clamp01((f.trebleSmooth - 0.105) / 0.17)));
  f.climaxBase += (score - f.climaxBase) * 0.006;
  f.climaxPeak = Math.max(0.48, 0.9985 * f.climaxPeak, score);
  const threshold = Math.max(0.78, f.climaxBase + 0.2, 0.74 * f.climaxPeak);
  const raw = smoothstep01(clamp01((score - threshold) / Math.max(0.08, 1 - threshold)));
  f.climaxRaw = follow(f.climaxRaw, raw, 0.035, 0.014);
  f.climaxGate = f.climaxRaw > 0.16 ? clamp01((f.climaxRaw - 0.16) / 0.84) : 0;
  f.climax = follow(f.climax, f.climaxGate, 0.075, 0.03);
}

// A new track: the climax detector starts from rest, so the last song's chorus does not carry over.
export function resetClimax(f) {
  f.climaxBase = 0;
  f.climaxPeak = 0.55;
  f.climaxRaw = 0;
  f.climaxGate = 0;
  f.climax = 0;
}

// Frames while nothing plays.
export function decayFeatures(f) {
  f.bassSmooth *= 0.91;
  f.midSmooth *= 0.91;
  f.trebleSmooth *= 0.91;
  f.energySmooth *= 0.91;
  f.beatLevel *= 0.82;
  f.climaxRaw *= 0.9;
  f.climax *= 0.92;
  f.climaxBase *= 0.995;
  f.climaxPeak = Math.max(0.48, 0.997 * f.climaxPeak);
  f.climaxGate = 0;
}

// Writes uBass, uMid, uTreble, uBeat, uEnergy into `out` (plain numbers) for the preset and intensity.
// `dj`: null, or {sectionChange, sectionEnergy} in podcast DJ mode.
export function mapAudioUniforms(f, preset, intensity, dj, out) {
  let beat = f.beatLevel;
  out.energy = Math.max(f.energySmooth, 0.3 * beat);
  const p = presetById(preset);
  if (p.audioBands === 'separated') {
    const [bw, kw, mw, tw] = p.audioWeights;
    const b = f.bassSmooth, m = f.midSmooth, t = f.trebleSmooth;
    const bassDrive = bw * b + kw * beat - 0.16 * m - 0.06 * t;
    const midDrive = mw * m - 0.14 * b - 0.07 * t;
    const trebleDrive = tw * t - 0.1 * m - 0.05 * b;
    out.bass = clamp01((bassDrive - 0.05) / 0.58) ** 0.72 * intensity;
    out.mid = clamp01((midDrive - 0.045) / 0.46) ** 0.78 * intensity;
    out.treble = clamp01((trebleDrive - 0.03) / 0.34) ** 0.84 * intensity;
    if (p.shapeAudio) beat = p.shapeAudio(out, beat, intensity);
  } else {
    out.bass = Math.min(0.9, 1.05 * f.bassSmooth + 0.18 * beat) * intensity;
    out.mid = Math.min(0.72, 1.12 * f.midSmooth) * intensity;
    out.treble = Math.min(0.62, 1.2 * f.trebleSmooth) * intensity;
  }
  if (dj) {
    out.bass = Math.min(1, 1.06 * out.bass + 0.085 * beat);
    out.mid = Math.min(0.76, out.mid + 0.02 * clamp01(1.6 * (dj.sectionChange || 0)));
    out.treble = Math.min(0.66, 0.98 * out.treble);
    out.energy = Math.max(out.energy, 0.38 * beat, 0.54 * (dj.sectionEnergy || 0));
  }
  out.beat = beat;
  return out;
}

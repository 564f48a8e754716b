// Small signal helpers shared by the page analysis and the DJ scan: sorted-copy percentiles,
// medians of intervals, cookbook biquads run per sample in plain arithmetic, RMS framing.

export const clamp = (x, lo, hi) => (x < lo ? lo : (x > hi ? hi : x));
export const clamp01 = (x) => clamp(x, 0, 1);

/**
 * Element at floor(length × q) of a sorted copy; 0.001 for an empty list. Found by selection
 * (linear time): the band references take eight of these over long envelopes at once.
 */
export function percentile(list, q) {
  if (!list || !list.length) return 0.001;
  const a = Float64Array.from(list);
  const k = Math.min(a.length - 1, Math.floor(a.length * q));
  if (a.some(Number.isNaN)) return a.sort()[k];
  let lo = 0;
  let hi = a.length - 1;
  while (hi > lo) {
    const pivot = a[(lo + hi) >> 1];
    let i = lo;
    let j = hi;
    while (i <= j) {
      while (a[i] < pivot) i += 1;
      while (a[j] > pivot) j -= 1;
      if (i <= j) {
        const t = a[i]; a[i] = a[j]; a[j] = t;
        i += 1; j -= 1;
      }
    }
    if (k <= j) hi = j;
    else if (k >= i) lo = i;
    else break;
  }
  return a[k];
}

/** Median of the successive intervals of `times` that lie within [lo, hi]; 0 when none. */
export function medianInterval(times, lo, hi) {
  const gaps = [];
  for (let i = 1; i < times.length; i += 1) {
    const g = times[i] - times[i - 1];
    if (g >= lo && g <= hi) gaps.push(g);
  }
  if (!gaps.length) return 0;
  gaps.sort((a, b) => a - b);
  return gaps[Math.floor(gaps.length / 2)];
}

/** Second-order section coefficients (audio-EQ cookbook), normalised by a0. */
export function biquad(kind, freq, q, rate) {
  const f = clamp(freq, 8, 0.45 * rate);
  const w = (2 * Math.PI * f) / rate;
  const cos = Math.cos(w);
  const alpha = Math.sin(w) / (2 * q);
  const a0 = 1 + alpha;
  const b1 = kind === 'highpass' ? -(1 + cos) : 1 - cos;
  const b0 = kind === 'highpass' ? (1 + cos) / 2 : (1 - cos) / 2;
  return { b0: b0 / a0, b1: b1 / a0, b2: b0 / a0, a1: (-2 * cos) / a0, a2: (1 - alpha) / a0 };
}

/**
 * A high-pass then low-pass band filter (direct form I) with its state, fed one sample at a
 * time so callers can frame and yield as they go.
 */
export function createBandFilter(rate, hp, hpQ, lp, lpQ) {
  const h = biquad('highpass', hp, hpQ, rate);
  const l = biquad('lowpass', lp, lpQ, rate);
  let hx1 = 0; let hx2 = 0; let hy1 = 0; let hy2 = 0;
  let lx1 = 0; let lx2 = 0; let ly1 = 0; let ly2 = 0;
  return (x) => {
    const y = h.b0 * x + h.b1 * hx1 + h.b2 * hx2 - h.a1 * hy1 - h.a2 * hy2;
    hx2 = hx1; hx1 = x; hy2 = hy1; hy1 = y;
    const z = l.b0 * y + l.b1 * lx1 + l.b2 * lx2 - l.a1 * ly1 - l.a2 * ly2;
    lx2 = lx1; lx1 = y; ly2 = ly1; ly1 = z;
    return z;
  };
}

/** RMS of every frame of `frameSize` samples (frames = floor(length / frameSize)). */
export function rmsFrames(samples, frameSize) {
  const frames = Math.floor(samples.length / frameSize);
  const out = new Float32Array(frames);
  for (let f = 0; f < frames; f += 1) {
    let sum = 0;
    const base = f * frameSize;
    for (let i = 0; i < frameSize; i += 1) sum += samples[base + i] * samples[base + i];
    out[f] = Math.sqrt(sum / frameSize);
  }
  return out;
}

/** Mono mix of a decoded buffer's channels (their mean). */
export function monoOf(channels) {
  if (channels.length === 1) return channels[0];
  const n = channels[0].length;
  const out = new Float32Array(n);
  for (const ch of channels) for (let i = 0; i < n; i += 1) out[i] += ch[i];
  for (let i = 0; i < n; i += 1) out[i] /= channels.length;
  return out;
}

/** RMS per 10 ms frame of the samples through a high-pass/low-pass band (what offline rendering gives). */
export function bandEnvelope(samples, rate, hp, lp, hpQ = 0.85, lpQ = 0.9) {
  const filter = createBandFilter(rate, hp, hpQ, lp, lpQ);
  const out = new Float32Array(samples.length);
  for (let i = 0; i < samples.length; i += 1) out[i] = filter(samples[i]);
  return rmsFrames(out, Math.floor(rate * 0.01));
}

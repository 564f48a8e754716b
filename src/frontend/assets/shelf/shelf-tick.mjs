// The shelf's tick: a short synthetic click each time the centre card (or row) changes. It
// plays on its own small audio context, made on first use; a context the browser keeps
// suspended simply stays quiet.

const TONES = [
  ['triangle', 720, 0, 0.03, 0.7],
  ['square', 2180, 0.006, 0.02, 0.82],
  ['triangle', 4200, 0.012, 0.016, 0.9],
  ['square', 7100, 0.018, 0.012, 0.98],
];

/** deps: {window, volume() (0..1), now() ms} */
export function createShelfTick(deps) {
  let ctx = null;
  let noise = null;
  let last = { cards: -Infinity, rows: -Infinity };
  // asked: every tick the shelf asked for (a running audio context or not); played: sounded.
  const stats = { asked: 0, played: 0, lastDir: 0, lastRows: false };

  function context() {
    if (ctx) return ctx;
    const Ctor = deps.window.AudioContext || deps.window.webkitAudioContext;
    if (!Ctor) return null;
    try {
      ctx = new Ctor();
    } catch {
      return null;
    }
    const length = Math.ceil(ctx.sampleRate * 0.034);
    noise = ctx.createBuffer(1, length, ctx.sampleRate);
    const data = noise.getChannelData(0);
    for (let i = 0; i < length; i += 1) data[i] = (Math.random() * 2 - 1) * (1 - i / length) ** 4.2;
    return ctx;
  }

  /** dir: +1 forward, -1 back; rows: a detail-row tick (quieter, 36 ms spacing). */
  function play(dir, rows = false) {
    stats.asked += 1;
    stats.lastDir = dir < 0 ? -1 : 1;
    stats.lastRows = Boolean(rows);
    const now = deps.now();
    const kind = rows ? 'rows' : 'cards';
    if (now - last[kind] < (rows ? 36 : 42)) return false;
    last = { ...last, [kind]: now };
    const ac = context();
    if (!ac) return false;
    if (ac.state === 'suspended') ac.resume?.().catch(() => {});
    if (ac.state !== 'running') return false;
    const volume = 0.058 * (rows ? 0.74 : 1) * (0.38 + 0.62 * Math.max(0, Math.min(1, deps.volume())));
    const pitch = dir < 0 ? 0.965 : 1.035;
    const t = ac.currentTime + 0.004;
    const out = ac.createGain();
    out.gain.value = volume;
    out.connect(ac.destination);

    const src = ac.createBufferSource();
    src.buffer = noise;
    src.playbackRate.value = pitch;
    const hp = ac.createBiquadFilter();
    hp.type = 'highpass';
    hp.frequency.value = 4200;
    const bp = ac.createBiquadFilter();
    bp.type = 'bandpass';
    bp.frequency.value = 8400 * pitch;
    bp.Q.value = 7.2;
    src.connect(hp).connect(bp).connect(out);
    src.start(t);

    for (const [type, freq, delay, length, glide] of TONES) {
      const osc = ac.createOscillator();
      osc.type = type;
      const f = freq * pitch;
      osc.frequency.setValueAtTime(f, t + delay);
      osc.frequency.exponentialRampToValueAtTime(f * glide, t + delay + length);
      const g = ac.createGain();
      g.gain.setValueAtTime(0.22, t + delay);
      g.gain.exponentialRampToValueAtTime(0.0001, t + delay + length);
      osc.connect(g).connect(out);
      osc.start(t + delay);
      osc.stop(t + delay + length + 0.005);
    }
    stats.played += 1;
    return true;
  }

  return { play, stats };
}

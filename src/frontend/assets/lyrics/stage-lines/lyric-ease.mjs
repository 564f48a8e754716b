// Easing shared by the lyric stage's parts: `rate` turns a per-frame share at 60 fps into this
// frame's share (dt in seconds), `approach` moves a value that share of the way.
export const rate = (k, dt) => 1 - (1 - k) ** Math.max(0.25, Math.min(4, dt * 60));
export const approach = (from, to, k) => from + (to - from) * k;

// The canvases of a 3D lyric line: the text mask, the readability halo, the glow and the shared
// sun. Browser-only (2D canvas); the layout comes from lyric-text-fit.mjs.
import { MASK_HEIGHT, MASK_WIDTH, fitLyricLine, lyricFontText } from './lyric-text-fit.mjs';

export function createCanvas(doc, width, height) {
  const canvas = doc.createElement('canvas');
  canvas.width = Math.max(1, Math.round(width));
  canvas.height = Math.max(1, Math.round(height));
  return canvas;
}

/** Measures with the line's font on a context: measure(text, size) → px. */
export function measurerFor(ctx, weight, fontKey) {
  let lastSize = -1;
  return (text, size) => {
    if (size !== lastSize) { ctx.font = lyricFontText(weight, size, fontKey); lastSize = size; }
    return ctx.measureText(text).width;
  };
}

/** Lays the text out on `ctx` and runs `paint(x, y, text)` for the whole line or each character. */
function eachRun(ctx, layout, spacing, measure, centreX, baseline, paint) {
  const chars = Array.from(layout.text);
  ctx.save();
  ctx.translate(centreX, 0);
  ctx.scale(layout.squeeze, 1);
  if (!spacing || chars.length < 2) {
    ctx.textAlign = 'center';
    paint(0, baseline, layout.text);
  } else {
    ctx.textAlign = 'left';
    let x = -layout.naturalWidth / 2;
    for (const ch of chars) {
      paint(x, baseline, ch);
      x += measure(ch, layout.size) + spacing * layout.size;
    }
  }
  ctx.restore();
}

// A blurred draw without ctx.filter (not every web view has it): the shadow of a copy drawn far off canvas.
function withBlur(ctx, blur, colour, draw) {
  const OFF = 100000;
  ctx.save();
  ctx.shadowColor = colour;
  ctx.shadowBlur = blur * 2;
  ctx.shadowOffsetX = OFF;
  ctx.translate(-OFF, 0);
  draw();
  ctx.restore();
}

function wornPrint(ctx, doc, size, random) {
  const noise = createCanvas(doc, 300, 110);
  const n = noise.getContext('2d');
  const img = n.createImageData(300, 110);
  for (let y = 0; y < 110; y += 1) {
    for (let x = 0; x < 300; x += 1) {
      const v = random() + 0.1 * Math.sin(0.19 * x + 0.043 * y) + 0.06 * Math.sin(0.31 * y);
      let alpha = 0;
      if (v > 0.82) alpha = 78 + random() * 92;
      else if (v > 0.62) alpha = 22 + random() * 54;
      else if (v > 0.48) alpha = 4 + random() * 24;
      img.data[(y * 300 + x) * 4 + 3] = alpha;
    }
  }
  n.putImageData(img, 0, 0);
  const s = Math.min(180, Math.max(42, size));
  ctx.save();
  ctx.globalCompositeOperation = 'destination-out';
  ctx.imageSmoothingEnabled = false;
  ctx.globalAlpha = 0.34;
  ctx.drawImage(noise, 0, MASK_HEIGHT * 0.1, MASK_WIDTH, MASK_HEIGHT * 0.8);
  ctx.fillStyle = '#000';
  for (let i = 0; i < Math.round(7.2 * s); i += 1) {
    ctx.globalAlpha = 0.16 + random() * 0.36;
    const turn = (random() * 2 - 1) * 0.19;
    ctx.setTransform(Math.cos(turn), Math.sin(turn), -Math.sin(turn), Math.cos(turn), random() * MASK_WIDTH, random() * MASK_HEIGHT);
    ctx.fillRect(0, 0, 0.7 + random() * 0.052 * s, 0.45 + random() * 0.026 * s);
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.strokeStyle = '#000';
  for (let i = 0; i < 44; i += 1) {
    ctx.globalAlpha = 0.09 + random() * 0.16;
    ctx.lineWidth = 0.45 + random() * 1.2;
    const x = random() * MASK_WIDTH, y = random() * MASK_HEIGHT, len = 10 + random() * 86, ang = random() * Math.PI;
    ctx.beginPath();
    ctx.moveTo(x, y);
    ctx.lineTo(x + Math.cos(ang) * len, y + Math.sin(ang) * len);
    ctx.stroke();
  }
  for (let i = 0; i < 26; i += 1) {
    ctx.globalAlpha = 0.08 + random() * 0.18;
    const r = 1.8 + random() * 0.06 * s;
    ctx.beginPath();
    ctx.ellipse(random() * MASK_WIDTH, random() * MASK_HEIGHT, r, r * (0.5 + random() * 0.5), random() * Math.PI, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.restore();
}

function fadeEdges(ctx, w, h, fx, fy) {
  ctx.save();
  ctx.globalCompositeOperation = 'destination-in';
  const gx = ctx.createLinearGradient(0, 0, w, 0);
  gx.addColorStop(0, 'rgba(0,0,0,0)'); gx.addColorStop(fx, '#000'); gx.addColorStop(1 - fx, '#000'); gx.addColorStop(1, 'rgba(0,0,0,0)');
  ctx.fillStyle = gx;
  ctx.fillRect(0, 0, w, h);
  const gy = ctx.createLinearGradient(0, 0, 0, h);
  gy.addColorStop(0, 'rgba(0,0,0,0)'); gy.addColorStop(fy, '#000'); gy.addColorStop(1 - fy, '#000'); gy.addColorStop(1, 'rgba(0,0,0,0)');
  ctx.fillStyle = gy;
  ctx.fillRect(0, 0, w, h);
  ctx.restore();
}

/**
 * Draws a line's mask, halo and glow. canvases: {mask, halo, glow?}; the glow canvas is (re)made
 * to the text's size. → {layout, glow} (glow: the glow canvas and its text box).
 */
export function paintLyricLine(doc, canvases, text, style, random) {
  const { weight, fontKey, letterSpacing, lineHeight } = style;
  const mctx = canvases.mask.getContext('2d');
  const measure = measurerFor(mctx, weight, fontKey);
  const layout = fitLyricLine(text, measure, { letterSpacing, lineHeight });
  const font = lyricFontText(weight, layout.size, fontKey);
  const spacing = layout.text.length >= 2 ? letterSpacing : 0;
  const size = layout.size;

  mctx.clearRect(0, 0, MASK_WIDTH, MASK_HEIGHT);
  mctx.font = font;
  mctx.fillStyle = '#fff';
  mctx.textBaseline = 'alphabetic';
  eachRun(mctx, layout, spacing, measure, MASK_WIDTH / 2, layout.baseline, (x, y, t) => mctx.fillText(t, x, y));
  if (fontKey === 'stone-song') wornPrint(mctx, doc, size, random);

  const hctx = canvases.halo.getContext('2d');
  hctx.clearRect(0, 0, MASK_WIDTH, MASK_HEIGHT);
  hctx.font = font;
  hctx.lineJoin = 'round';
  const strokes = [
    ['#000', 14, 0.18, Math.max(18, 0.16 * size), 0.018 * size],
    ['#000', 5, 0.32, Math.max(9, 0.075 * size), 0.012 * size],
    ['#fff', 4, 0.15, Math.max(9, 0.07 * size), 0],
    ['#fff', 1.2, 0.26, Math.max(3.2, 0.03 * size), 0],
  ];
  for (const [colour, blur, alpha, width, drop] of strokes) {
    hctx.globalAlpha = alpha;
    hctx.lineWidth = width;
    hctx.strokeStyle = colour;
    withBlur(hctx, blur, colour, () => {
      eachRun(hctx, layout, spacing, measure, MASK_WIDTH / 2, layout.baseline + drop, (x, y, t) => hctx.strokeText(t, x, y));
    });
  }
  hctx.globalAlpha = 1;

  const padX = Math.max(160, 1.45 * size), padY = Math.max(86, 0.78 * size);
  const gw = layout.width + 2 * padX, gh = layout.lineHeight + 2 * padY;
  const glow = canvases.glow && canvases.glow.width === Math.round(gw) && canvases.glow.height === Math.round(gh)
    ? canvases.glow : createCanvas(doc, gw, gh);
  const gctx = glow.getContext('2d');
  gctx.clearRect(0, 0, glow.width, glow.height);
  gctx.font = font;
  gctx.fillStyle = '#fff';
  gctx.strokeStyle = '#fff';
  gctx.lineJoin = 'round';
  const baseline = padY + 0.82 * size;
  const paint = (stroke) => eachRun(gctx, layout, spacing, measure, glow.width / 2, baseline, (x, y, t) => {
    gctx.fillText(t, x, y);
    if (stroke) gctx.strokeText(t, x, y);
  });
  for (const [blur, alpha, width] of [[14, 0.46, Math.max(10, 0.1 * size)], [34, 0.34, Math.max(18, 0.18 * size)],
    [78, 0.22, Math.max(28, 0.26 * size)], [116, 0.13, Math.max(42, 0.4 * size)]]) {
    gctx.globalAlpha = alpha;
    gctx.lineWidth = width;
    withBlur(gctx, blur, '#fff', () => paint(true));
  }
  gctx.globalCompositeOperation = 'lighter';
  gctx.globalAlpha = 0.26;
  for (let i = 0; i < 8; i += 1) {
    const ang = (i / 8) * Math.PI * 2;
    gctx.save();
    gctx.translate(7 * Math.cos(ang), 4 * Math.sin(ang));
    withBlur(gctx, 8, '#fff', () => paint(false));
    gctx.restore();
  }
  gctx.globalCompositeOperation = 'source-over';
  gctx.globalAlpha = 1;
  fadeEdges(gctx, glow.width, glow.height, 0.1, 0.16);
  return { layout, glow, glowBox: { width: gw, height: gh, textWidth: Math.max(1, layout.width) } };
}

/** The warm halo behind every line, drawn once. */
export function paintSun(doc) {
  const w = 1024, h = 512;
  const canvas = createCanvas(doc, w, h);
  const ctx = canvas.getContext('2d');
  ctx.save();
  ctx.translate(w / 2, h / 2);
  ctx.scale(2.05, 1);
  const r = h / 2;
  const g = ctx.createRadialGradient(0, 0, 0, 0, 0, r);
  g.addColorStop(0, 'rgba(255,246,186,0.92)');
  g.addColorStop(0.18, 'rgba(255,219,126,0.44)');
  g.addColorStop(0.46, 'rgba(255,186,82,0.15)');
  g.addColorStop(1, 'rgba(255,186,82,0)');
  ctx.fillStyle = g;
  ctx.fillRect(-r, -r, 2 * r, 2 * r);
  ctx.restore();
  ctx.globalCompositeOperation = 'lighter';
  for (const [blur, colour, rx, ry, tilt] of [[34, 'rgba(255,235,168,0.18)', 0.33, 0.14, -0.06],
    [58, 'rgba(255,214,122,0.11)', 0.45, 0.19, -0.05]]) {
    withBlur(ctx, blur, colour, () => {
      ctx.fillStyle = colour;
      ctx.beginPath();
      ctx.ellipse(w / 2, h / 2, rx * w, ry * h, tilt, 0, Math.PI * 2);
      ctx.fill();
    });
  }
  const core = ctx.createRadialGradient(w / 2, h / 2, 0, w / 2, h / 2, 0.16 * w);
  core.addColorStop(0, 'rgba(255,252,220,0.38)');
  core.addColorStop(0.34, 'rgba(255,230,158,0.20)');
  core.addColorStop(1, 'rgba(255,230,158,0)');
  ctx.fillStyle = core;
  ctx.fillRect(0, 0, w, h);
  ctx.globalCompositeOperation = 'source-over';
  fadeEdges(ctx, w, h, 0.11, 0.18);
  return canvas;
}


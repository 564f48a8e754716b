// The shelf's canvas drawings: the glass card, a detail row, the title panel and the floor
// mirror. Service text is drawn as text on the canvas (never markup). Each painter takes a 2D
// context and plain values, so the same drawing serves any canvas.

export const CARD_W = 720;
export const CARD_H = 360;
export const ROW_W = 800;
export const ROW_H = 104;
export const PANEL_W = 900;
export const PANEL_H = 1024;

const FONT = '"Noto Sans CJK SC", "PingFang SC", "Microsoft YaHei", sans-serif';
const rgba = (rgb, a) => `rgba(${rgb[0]},${rgb[1]},${rgb[2]},${a})`;
const white = (a) => `rgba(255,255,255,${a})`;

/**
 * Breaks `text` into at most `lines` lines of `maxWidth`; the last kept line ends in "..."
 * when text is left over. `measure(s)` answers a width.
 */
export function fitLines(text, maxWidth, lines, measure) {
  const chars = [...String(text ?? '').replace(/\s+/g, ' ').trim()];
  const out = [];
  let i = 0;
  while (i < chars.length && out.length < lines) {
    let line = '';
    while (i < chars.length && measure(line + chars[i]) <= maxWidth) line += chars[i++];
    if (!line) line = chars[i++]; // a single glyph wider than the box still shows
    out.push(line.trimStart());
  }
  if (i < chars.length && out.length) {
    let last = out[out.length - 1];
    while (last && measure(`${last}...`) > maxWidth) last = [...last].slice(0, -1).join('');
    out[out.length - 1] = `${last}...`;
  }
  return out;
}

function roundRect(ctx, x, y, w, h, r) {
  const rr = Math.min(r, w / 2, h / 2);
  ctx.beginPath();
  ctx.moveTo(x + rr, y);
  ctx.arcTo(x + w, y, x + w, y + h, rr);
  ctx.arcTo(x + w, y + h, x, y + h, rr);
  ctx.arcTo(x, y + h, x, y, rr);
  ctx.arcTo(x, y, x + w, y, rr);
  ctx.closePath();
}

// Clears the canvas and fills its rounded glass body; the path stays set for a border stroke.
function glassBody(ctx, w, h, inset, radius, alpha, baseline) {
  ctx.clearRect(0, 0, w, h);
  ctx.textBaseline = baseline;
  ctx.textAlign = 'left';
  roundRect(ctx, inset, inset, w - 2 * inset, h - 2 * inset, radius);
  ctx.fillStyle = `rgba(0,0,0,${alpha})`;
  ctx.fill();
}

function drawLines(ctx, lines, x, y, step) {
  lines.forEach((line, i) => ctx.fillText(line, x, y + i * step));
}

function coverOrPlaceholder(ctx, image, x, y, side, radius, accent) {
  ctx.save();
  roundRect(ctx, x, y, side, side, radius);
  ctx.clip();
  if (image) {
    try {
      ctx.drawImage(image, x, y, side, side);
    } catch {
      image = null; // a broken or tainted image falls back to the placeholder
    }
  }
  if (!image) {
    const g = ctx.createLinearGradient(x, y, x + side, y + side);
    g.addColorStop(0, rgba(accent, 0.3));
    g.addColorStop(1, 'rgba(20,24,34,0.9)');
    ctx.fillStyle = g;
    ctx.fillRect(x, y, side, side);
    ctx.fillStyle = white(0.5);
    ctx.font = `700 ${Math.round(side * 0.36)}px ${FONT}`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText('♪', x + side / 2, y + side / 2);
    ctx.textAlign = 'left';
  }
  ctx.restore();
}

/**
 * A card. o: {item, image, accent [r,g,b], bgOpacity, centre, selected, current (the playing
 * queue entry), blur (0..5), bass (0..1), time (s), providerTag ("KG"/"QQ"/""), scratch (a
 * canvas of the card's size for the blur; without it the card is only darkened)}.
 */
export function paintCard(ctx, o) {
  const { item, accent } = o;
  const W = CARD_W;
  const H = CARD_H;
  const inset = 18;
  glassBody(ctx, W, H, inset, 32, o.bgOpacity, 'alphabetic');
  const sheen = ctx.createLinearGradient(0, 0, W, H);
  sheen.addColorStop(0, white(0.1));
  sheen.addColorStop(1, white(0.018));
  ctx.fillStyle = sheen;
  ctx.fill();
  if (o.selected) {
    ctx.save();
    ctx.shadowColor = rgba(accent, 0.72);
    ctx.shadowBlur = 18;
    ctx.strokeStyle = rgba(accent, 0.72);
    ctx.lineWidth = 2.2;
    ctx.stroke();
    ctx.restore();
  } else if (o.current) {
    ctx.strokeStyle = rgba(accent, 0.72);
    ctx.lineWidth = 1.8 + 0.28 * Math.sin(3 * o.time) + 1.2 * o.bass;
    ctx.stroke();
  } else {
    ctx.strokeStyle = white(0.14);
    ctx.lineWidth = 1.1;
    ctx.stroke();
  }

  const side = H - 44;
  coverOrPlaceholder(ctx, o.image, inset + 4, 22, side - 8, 26, accent);

  const x = 18 + side + 32;
  const maxW = W - x - 40;
  const measure = (s) => ctx.measureText(s).width;
  ctx.font = `700 17px ${FONT}`;
  ctx.fillStyle = o.current ? rgba(accent, 0.92) : white(0.92);
  ctx.fillText(item?.tag ?? '', x, 62);
  if (o.providerTag) {
    const tagW = measure(item?.tag ?? '') + 12;
    ctx.fillStyle = rgba(accent, 0.85);
    ctx.fillText(o.providerTag, x + tagW, 62);
  }
  ctx.font = `700 30px ${FONT}`;
  ctx.fillStyle = white(0.96);
  drawLines(ctx, fitLines(item?.title || '未命名', maxW, 2, measure), x, 104, 36);
  ctx.font = `400 17px ${FONT}`;
  ctx.fillStyle = white(0.52);
  drawLines(ctx, fitLines(item?.sub ?? '', maxW, 2, measure), x, 172, 24);

  if (o.centre) {
    if (item?.type === 'queue') {
      ctx.font = `600 18px ${FONT}`;
      ctx.fillStyle = rgba(accent, 0.9);
      ctx.fillText('点击播放', x, 272);
    } else if (item?.type === 'playlist' || item?.type === 'podcastCollection') {
      const g = ctx.createLinearGradient(x, 0, x + 138, 0);
      g.addColorStop(0, rgba(accent, 0.95));
      g.addColorStop(1, rgba(accent, 0.6));
      roundRect(ctx, x, 244, 138, 38, 19);
      ctx.fillStyle = g;
      ctx.fill();
      ctx.fillStyle = 'rgba(10,12,18,0.92)';
      ctx.font = `700 17px ${FONT}`;
      ctx.fillText('▶ 播放歌单', x + 16, 269);
      roundRect(ctx, x + 150, 244, 104, 38, 19);
      ctx.strokeStyle = white(0.4);
      ctx.lineWidth = 1.2;
      ctx.stroke();
      ctx.fillStyle = white(0.86);
      ctx.fillText('详情', x + 184, 269);
    }
  }
  ctx.fillStyle = rgba(accent, 0.55);
  ctx.fillRect(x, H - 50, Math.min(260, 80 + 320 * o.bass), 3);

  const dark = Math.min(0.28, 0.18 * (o.blur || 0));
  if (dark > 0) {
    roundRect(ctx, inset, inset, W - 2 * inset, H - 2 * inset, 32);
    ctx.fillStyle = `rgba(0,0,0,${dark})`;
    ctx.fill();
  }
  if (o.blur > 0 && o.scratch) soften(ctx, o.scratch, o.blur);
}

/** How far a card of this blur bucket (0 sharp .. 5) is scaled down and back up to soften it. */
export const cardBlurScale = (bucket) => 1 / (1 + 0.55 * Math.max(0, Math.min(5, Math.floor(Number(bucket) || 0))));

// The depth-of-field blur: the finished card goes down into a scratch canvas and back up with
// smoothing. Two image copies, where a canvas blur filter costs 15-30 ms a card in software.
function soften(ctx, scratch, bucket) {
  const sctx = scratch.getContext?.('2d');
  const k = cardBlurScale(bucket);
  if (!sctx || k >= 1) return;
  const { width: W, height: H } = ctx.canvas;
  const w = Math.max(1, Math.round(W * k));
  const h = Math.max(1, Math.round(H * k));
  sctx.clearRect(0, 0, scratch.width, scratch.height);
  sctx.imageSmoothingEnabled = true;
  sctx.drawImage(ctx.canvas, 0, 0, W, H, 0, 0, w, h);
  ctx.clearRect(0, 0, W, H);
  ctx.save();
  ctx.imageSmoothingEnabled = true;
  ctx.drawImage(scratch, 0, 0, w, h, 0, 0, W, H);
  ctx.restore();
}

/** The loading, failed and empty rows carry a `state`; a track row its index. */
export function paintRow(ctx, o) {
  const { row, accent } = o;
  const W = ROW_W;
  const H = ROW_H;
  glassBody(ctx, W, H, 6, 26, o.centre ? Math.min(0.9, o.bgOpacity) : o.bgOpacity * 0.72, 'middle');
  ctx.strokeStyle = o.centre ? rgba(accent, 0.6) : white(0.12);
  ctx.lineWidth = o.centre ? 1.8 : 1;
  ctx.stroke();
  if (row.state) {
    ctx.font = `600 26px ${FONT}`;
    ctx.fillStyle = white(0.82);
    ctx.fillText(row.text, 40, row.sub ? H / 2 - 14 : H / 2);
    if (row.sub) {
      ctx.font = `400 18px ${FONT}`;
      ctx.fillStyle = white(0.5);
      ctx.fillText(row.sub, 40, H / 2 + 18);
    }
    if (row.state === 'loading') {
      for (let i = 0; i < 4; i += 1) {
        const h = 10 + 18 * Math.abs(Math.sin(o.time * 4 + i * 0.9));
        ctx.fillStyle = rgba(accent, 0.8);
        ctx.fillRect(W - 120 + i * 16, H / 2 - h / 2, 8, h);
      }
    }
    return;
  }
  const measure = (s) => ctx.measureText(s).width;
  ctx.font = `700 22px ${FONT}`;
  ctx.fillStyle = o.centre ? rgba(accent, 0.95) : white(0.5);
  ctx.fillText(String(row.index + 1).padStart(2, '0'), 28, H / 2);
  coverOrPlaceholder(ctx, o.image, 76, (H - 54) / 2, 54, 12, accent);
  const textX = 146;
  const textW = (o.centre ? 0.6 * W : W - 40) - textX;
  ctx.font = `${o.centre ? 700 : 600} ${o.centre ? 26 : 23}px ${FONT}`;
  ctx.fillStyle = white(o.centre ? 0.98 : 0.78);
  ctx.fillText(fitLines(row.name, textW, 1, measure)[0] ?? '', textX, H / 2 - 14);
  ctx.font = `400 ${o.centre ? 19 : 17}px ${FONT}`;
  ctx.fillStyle = white(o.centre ? 0.62 : 0.45);
  ctx.fillText(fitLines(row.artist, textW, 1, measure)[0] ?? '', textX, H / 2 + 18);
  if (!o.centre) return;
  const cy = H / 2;
  ctx.font = `600 28px ${FONT}`;
  ctx.textAlign = 'center';
  ctx.fillStyle = o.liked ? 'rgba(255,92,150,0.95)' : white(0.8);
  ctx.fillText(o.liked ? '♥' : '♡', 0.645 * W, cy);
  ctx.fillStyle = white(0.8);
  ctx.fillText('☆', 0.715 * W, cy);
  ctx.fillText('+', 0.785 * W, cy);
  roundRect(ctx, 0.83 * W, cy - 22, 0.15 * W, 44, 22);
  ctx.fillStyle = rgba(accent, 0.9);
  ctx.fill();
  ctx.font = `700 21px ${FONT}`;
  ctx.fillStyle = 'rgba(10,12,18,0.92)';
  ctx.fillText('播放', 0.905 * W, cy);
  ctx.textAlign = 'left';
}

/** The detail list's title panel. o: {title, countLine, image, accent, bgOpacity, time}. */
export function paintPanel(ctx, o) {
  const W = PANEL_W;
  const H = PANEL_H;
  glassBody(ctx, W, H, 20, 48, o.bgOpacity, 'alphabetic');
  ctx.strokeStyle = white(0.16);
  ctx.lineWidth = 1.5;
  ctx.stroke();
  coverOrPlaceholder(ctx, o.image, 72, 88, 96, 18, o.accent);
  const measure = (s) => ctx.measureText(s).width;
  ctx.font = `800 38px ${FONT}`;
  ctx.fillStyle = white(0.96);
  drawLines(ctx, fitLines(o.title || '歌单详情', W - 144, 3, measure), 72, 250, 48);
  ctx.font = `500 24px ${FONT}`;
  ctx.fillStyle = white(0.6);
  ctx.fillText(o.countLine, 72, 420);
  const sweep = (o.time * 0.35) % 1;
  const g = ctx.createLinearGradient(72, 0, W - 72, 0);
  g.addColorStop(Math.max(0, sweep - 0.2), rgba(o.accent, 0));
  g.addColorStop(sweep, rgba(o.accent, 0.9));
  g.addColorStop(Math.min(1, sweep + 0.2), rgba(o.accent, 0));
  ctx.fillStyle = g;
  ctx.fillRect(72, 452, W - 144, 3);
}

/** The stage mode's floor reflection: a white gradient from 0.07 to nothing. */
export function paintMirror(ctx, w, h) {
  const g = ctx.createLinearGradient(0, 0, 0, h);
  g.addColorStop(0, 'rgba(255,255,255,0.07)');
  g.addColorStop(1, 'rgba(255,255,255,0)');
  ctx.clearRect(0, 0, w, h);
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, w, h);
}

/** The title panel's count line. */
export function countLine(kind, status, count) {
  if (status === 'loading') return '正在载入';
  if (kind === 'podcast') return count ? `${count} 项播客内容` : '暂无播客内容';
  return count ? `${count} 首歌曲` : '暂无可播放歌曲';
}

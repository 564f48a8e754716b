// The 3D shelf's rules that need no scene: play counts, the wheel accumulator, the item
// signature and the right-edge hover zone.

/** 123456789 → "1.2亿", 12345 → "1.2万", 9999 → "9999". */
export function formatPlayCount(count) {
  const n = Number(count);
  if (!Number.isFinite(n) || n < 0) return '0';
  if (n >= 1e8) return `${(n / 1e8).toFixed(1)}亿`;
  if (n >= 1e4) return `${(n / 1e4).toFixed(1)}万`;
  return String(Math.floor(n));
}

const LINE_PX = 16;

/**
 * Gathers wheel deltas into steps: a step when the sum passes the threshold (74 for cards, 62
 * for detail rows), at most one per interval (118 / 96 ms), the sum forgotten after 260 ms of
 * quiet. `push` answers -1, 0 or +1.
 */
export function createWheelAccumulator({ rows = false } = {}) {
  const threshold = rows ? 62 : 74;
  const interval = rows ? 96 : 118;
  let sum = 0;
  let lastEvent = -Infinity;
  let lastStep = -Infinity;
  return {
    push({ deltaX = 0, deltaY = 0, deltaMode = 0 }, now, viewportHeight = 800) {
      const unit = deltaMode === 1 ? LINE_PX : deltaMode === 2 ? viewportHeight : 1;
      const dy = deltaY * unit;
      const dx = deltaX * unit;
      if (Math.abs(dx) > Math.abs(dy)) return 0; // a mostly horizontal wheel is not ours
      if (now - lastEvent > 260) sum = 0;
      lastEvent = now;
      sum += Math.max(-140, Math.min(140, dy));
      if (Math.abs(sum) < threshold || now - lastStep < interval) return 0;
      const step = Math.sign(sum);
      sum = 0;
      lastStep = now;
      return step;
    },
    reset() {
      sum = 0;
    },
  };
}

const itemKey = (item) =>
  [item?.type, item?.playlistId ?? item?.queueIndex ?? '', item?.podcastKey ?? '', item?.title, item?.sub, item?.tag].join('\u0001');

const edges = (items) => [...items.slice(0, 3), ...items.slice(Math.max(3, items.length - 3))].map(itemKey).join('\u0002');

/** A text that changes whenever the cards must be rebuilt. */
export function shelfSignature({ source, pane, merged, podcasts, items = [], podcastCount = 0, queueIndex = -1 }) {
  if (source === 'queue') return ['queue', items.length, queueIndex, edges(items)].join('|');
  return ['lib', pane, merged ? 1 : 0, podcasts ? 1 : 0, items.length, podcastCount, edges(items)].join('|');
}

/**
 * The side shelf's hover zone at the right edge; `wide` while the shelf already shows.
 * Answers {left, top, right, bottom, width, height}.
 */
export function shelfHoverZone({ width, height }, { wide = false } = {}) {
  const portrait = height > 1.08 * width;
  let zoneWidth = Math.min(portrait ? 280 : 360, Math.max(148, (portrait ? 0.26 : 0.18) * width));
  let top = 130;
  let bottom = height - 150;
  if (wide) {
    zoneWidth = Math.min(820, Math.max(zoneWidth, 0.56 * width));
    top = 96;
    bottom = height - 96;
  }
  const left = width - zoneWidth;
  return { left, top, right: width, bottom, width: zoneWidth, height: Math.max(0, bottom - top) };
}

/** The zone's focus point: 58 % across, half-way down. */
export const zoneFocus = (zone) => ({ x: zone.left + 0.58 * zone.width, y: zone.top + zone.height / 2 });

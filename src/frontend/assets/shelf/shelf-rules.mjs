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

// The hover zone lives with the page's screen zones: the first-run guide lights it before the
// shelf is loaded.
export { shelfHoverZone, zoneFocus } from '../ui/screen-zones.mjs';

// The screen zones of the page's edges, shared by the areas that draw in them and the ones that
// point at them. DOM-free.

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

// The effects panel's advanced tab: the particles' fine settings, background running and render
// quality; the section's other lines (the caches, the version) stay as the page has them.

/** doc: the page; rows: the panel's row builders. */
export function buildAdvancedTab({ doc, rows }) {
  const advanced = doc.getElementById('fx-advanced');
  // Everything but the section's own heading stays (the cache lines and the version among it).
  const heading = advanced.querySelector(':scope > .fx-sub');
  const advancedRest = [...advanced.children].filter((c) => c !== heading);
  advanced.replaceChildren(rows.label('粒子高级参数'), ...rows.slidersOf('advanced'),
    rows.switchGrid('advanced'), rows.segmentControl('performance-background-seg'), rows.segmentControl('performance-quality-seg'),
    ...advancedRest);
  return advanced;
}

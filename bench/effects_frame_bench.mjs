#!/usr/bin/env node
// Frame time of presets 5–10 in headless chromium (SwiftShader) at 1280×720, each beside a bare three.js r128
// page drawing the same geometry with trivial shaders, in the same run. A frame is the preset objects' own
// per-frame step plus the render, finished by a 1-pixel read. Figures only: nothing here passes or fails.
//
//   node bench/effects_frame_bench.mjs [FRAMES]      (EFFECTS_BENCH_PRESETS=5,10 for a subset)
import { launch, openPage, waitFor } from '../src/frontend/tests/browser/stage-harness.mjs';
import { frameTimer, stats } from './frame-timing.mjs';
import { hexagramOverlayData } from '../src/frontend/assets/stage/layers/hexagram-overlay.mjs';
import { topographyGridSize, topographyColumns } from '../src/frontend/assets/stage/layers/topography.mjs';
import { coverGridSize } from '../src/frontend/assets/stage/presets.mjs';
import { DEFAULT_VISUAL_SETTINGS } from '../src/frontend/assets/stage/visual-settings.mjs';

const FRAMES = Number(process.argv[2]) || 30;
const LEVEL = Number(process.env.STAGE_BENCH_LEVEL ?? 0.45);
const viewport = { width: 1280, height: 720 };
const browser = await launch();


const field = coverGridSize(DEFAULT_VISUAL_SETTINGS.coverResolution) ** 2;
const hex = hexagramOverlayData();
const columns = topographyColumns(topographyGridSize(DEFAULT_VISUAL_SETTINGS.topographyTerrainDensity)).count;
const CASES = [
  [5, `${field} field points`, `points=${field}`],
  [6, '52416 skull points', 'points=52416'],
  [7, `${field} field points + ${hex.lines.position.length / 3} line vertices + ${hex.sparks.position.length / 3} sparks`,
    `points=${field}&lines=${hex.lines.position.length / 3}&sparks=${hex.sparks.position.length / 3}`],
  [8, `${field} field points`, `points=${field}`],
  [9, 'no WebGL geometry (page layers)', ''],
  [10, `${columns} instanced columns + ${DEFAULT_VISUAL_SETTINGS.topographyFloatingCount} cubes`,
    `instances=${columns}&cubes=${DEFAULT_VISUAL_SETTINGS.topographyFloatingCount}`],
].filter(([preset]) => !process.env.EFFECTS_BENCH_PRESETS || process.env.EFFECTS_BENCH_PRESETS.split(',').includes(String(preset)));

// Both pages open at once; the stage's own loop is stopped once its drive is steady, and the pages take turns
// in blocks of 5 frames so that a change in the machine's load hits both alike (the stage bench's method).
async function measure(preset, bareQuery) {
  const bare = await openPage(browser, `tests/fixtures/bare-geometry.html?${bareQuery}`, { viewport });
  await waitFor(bare.page, () => window.bareReady === true);
  const stage = await openPage(browser, `tests/fixtures/stage-page.html?preset=${preset}`, { viewport });
  await waitFor(stage.page, () => window.stageReady === true);
  await stage.page.evaluate((level) => { window.fakeAudio.playing = true; window.fakeAudio.level = level; }, LEVEL);
  if (preset === 6) await waitFor(stage.page, () => window.__quillbeatTest.snapshot('stage').effects.skull.visible, undefined, 120000);
  if (preset === 10) await waitFor(stage.page, () => window.__quillbeatTest.snapshot('stage').effects.topography.visible, undefined, 120000);
  await stage.page.waitForTimeout(1500);
  await stage.page.evaluate(() => { window.requestAnimationFrame = () => 0; window.setTimeout = () => 0; });
  await stage.page.waitForTimeout(200);
  const bareTimer = frameTimer(bare.page, '(() => { const f = () => window.renderOnce(); f.gl = window.gl; return f; })()');
  const stageTimer = frameTimer(stage.page, `(() => { const f = () => { window.fakeAudio.time += 1 / 60;
    window.system.effects.step(1 / 60, performance.now()); window.stage.renderOnce(); };
    f.gl = window.stage.renderer.getContext(); return f; })()`);
  await bareTimer.prepare();
  await stageTimer.prepare();
  const bareAll = [], stageAll = [];
  for (let done = 0; done < FRAMES; done += 5) {
    bareAll.push(...await bareTimer.run(5));
    stageAll.push(...await stageTimer.run(5));
  }
  await bare.context.close();
  await stage.context.close();
  return { bare: stats(bareAll).median, stage: stats(stageAll).median };
}
const rows = [];
for (const [preset, geometry, bareQuery] of CASES) rows.push({ preset, geometry, ...await measure(preset, bareQuery) });
await browser.close();

console.log(`effects frame bench, headless chromium (SwiftShader), ${viewport.width}x${viewport.height}, ${FRAMES} frames each,`
  + ' interleaved, median ms');
console.log('| preset | geometry | bare three.js | preset | ratio (goal <= 1.3) |');
console.log('|---|---|---|---|---|');
for (const r of rows) {
  console.log(`| ${r.preset} | ${r.geometry} | ${r.bare.toFixed(1)} | ${r.stage.toFixed(1)} | ${(r.stage / Math.max(0.1, r.bare)).toFixed(2)} |`);
}

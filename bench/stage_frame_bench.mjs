#!/usr/bin/env node
// Whole stage frames of every preset in the real page, beside a bare three.js r128 page drawing the same
// geometry. The page runs on the real server at 1280×720 with a kick track and timed lyrics playing, past the
// splash, default settings (so the shelf and the lyric lines are on the stage too). A stage frame is
// `stepFrame`: the stage's own work, every hook hung on its loop (effects, lyrics, shelf, cover easing,
// gestures, perf counters) and the render, finished by a 1-pixel read. The bare page draws what the stage drew
// in that state (same objects, vertices, instances, matrices, order, blending, texture sizes) with trivial
// shaders (bench/frame-timing.mjs, tests/fixtures/bare-scene.html). The pages take turns frame by frame (the
// bare page rebuilt from the stage's geometry every 5 pairs); medians, and the stage frame's time outside
// \`renderer.render\`. Then the bytes allocated under 20 stepped frames of each preset. Figures only.
//
//   node bench/stage_frame_bench.mjs [FRAMES]        (after a build; build/quillbeat and build/public)
//   STAGE_BENCH_PRESETS=0,10      a subset
//   STAGE_BENCH_UI=1              keep the page's DOM (bars, panels) shown above the stage
//   STAGE_BENCH_BEFORE=DIR        also time a second copy of the page whose /assets/ come from DIR (e.g. the
//                                 public/assets of an earlier build), in the same turns: before and after
import fs from 'node:fs';
import path from 'node:path';
import { startServer, openPage, enterPage } from '../src/frontend/tests/browser/harness.mjs';
import { kickSignal, wavOf } from '../src/frontend/tests/fixtures/beat-signals.mjs';
import { openBarePage, measureInTurns } from './frame-timing.mjs';

const FRAMES = Number(process.argv[2]) || 30;
const PRESETS = (process.env.STAGE_BENCH_PRESETS || '0,1,2,3,4,5,6,7,8,9,10').split(',').map(Number);
const BEFORE = process.env.STAGE_BENCH_BEFORE || '';
const KEEP_UI = process.env.STAGE_BENCH_UI === '1';
const viewport = { width: 1280, height: 720 };
const NAMES = ['cover field', 'tunnel', 'planet', 'void', 'vinyl', 'galaxy', 'skull', 'hexagram', 'particle clock',
  'strobe', 'topography'];

const kick = kickSignal({ seconds: 180, rate: 22050, bpm: 124 });
const wav = wavOf(kick.samples, kick.rate);
// A line every 30 s: the timed frames see one line on the stage, as most frames of a song do. (Painting a new
// line's textures is a frame of its own, seconds long on a loaded software rasteriser: with lines every few
// seconds, most timed frames would be line changes.)
const lyric = Array.from({ length: 6 }, (_, i) => {
  const s = 30 * i;
  return `[${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}.00]第${i + 1}句 歌词在舞台上慢慢流动`;
}).join('\n');
const MIME = { '.js': 'text/javascript', '.mjs': 'text/javascript', '.json': 'application/json', '.bin': 'application/octet-stream' };

const STAGE = "import('/assets/stage/stage-area.js').then((m) => m.stageSystem().stage)";

// The bare page opens in the stage's browser before the stage page loads: on a loaded machine, beside a running
// stage, it missed its 30 s load timeout. It gets two more tries.
async function bareOf(browser, tries = 3) {
  try { return await openBarePage(browser, viewport); } catch (e) {
    if (tries <= 1) throw e;
    console.log(`  (the bare page did not load: ${String(e.message).split('\n')[0]}; again)`);
    return bareOf(browser, tries - 1);
  }
}

async function openStage(server, assetsDir, sessions) {
  let bare = null;
  const session = await openPage(server, { viewport, allowConsoleErrors: [/./], beforeGoto: async (page) => {
    bare = await bareOf(page.context().browser());
    await page.route('**/api/audio?**', (r) => r.fulfill({ body: wav, contentType: 'audio/wav' }));
    await page.route('**/api/song/url?**', (r) => r.fulfill({ json: { url: 'http://music.example/1.mp3', level: 'standard' } }));
    await page.route(/\/api\/(lyric|qq\/lyric|kugou\/lyric)\?/, (r) => r.fulfill({ json: { lyric, yrc: '' } }));
    if (assetsDir) {
      await page.route('**/assets/**', (r) => {
        const rel = decodeURIComponent(new URL(r.request().url()).pathname.slice('/assets/'.length));
        const file = path.join(assetsDir, rel);
        if (!file.startsWith(assetsDir) || !fs.existsSync(file)) return r.fulfill({ status: 404, body: '' });
        return r.fulfill({ body: fs.readFileSync(file), contentType: MIME[path.extname(file)] || 'application/octet-stream' });
      });
    }
  } });
  sessions.push(session);
  const { page } = session;
  page.setDefaultTimeout(600000);
  // The stage is built when the user enters.
  await enterPage(page);
  await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage')?.available === true);
  await page.evaluate(async () => {
    const { player } = await import('/assets/player/index.js');
    player.queue.replace([{ id: 1, name: 'Bench', artist: 'Band', duration: 180000 }], 0);
    player.queue.mode = 'single';
    await player.playAt(0, {});
  });
  await page.waitForFunction(() => document.querySelector('#quillbeat-audio')?.currentTime > 1);
  // The page's own beat analysis of the track runs first (its map then drives the camera); a machine too
  // loaded to finish it in two minutes measures with the live detector instead.
  await page.waitForFunction(() => window.__quillbeatTest.snapshot('beats').active !== null, undefined, { timeout: 120000 })
    .catch(() => console.log('  (the beat map was not ready: the live detector drives the camera)'));
  await page.evaluate(async (expr) => { window.__benchStage = await (0, eval)(expr); }, STAGE);
  // The page's DOM above the stage (glass bars with backdrop blur) is composited again after every stage
  // frame, in the same software GPU process that draws both pages' WebGL: it lands on whichever page's frame
  // is being timed, and is no part of the stage's frame. It is hidden unless STAGE_BENCH_UI=1.
  if (!KEEP_UI) {
    await page.addStyleTag({ content: 'body > *:not(#canvas-container) { display: none !important; }'
      + ' * { backdrop-filter: none !important; animation: none !important; }' });
  }
  return { session, bare };
}

// Switches the preset and waits until its objects have faded in and the others out, then 30 more frames.
async function settle(page, preset) {
  await page.evaluate((p) => window.__benchStage.setPreset(p, { silent: true, noSave: true }), preset);
  await page.waitForFunction((p) => {
    const e = window.__quillbeatTest.snapshot('stage').effects;
    return e.skull.visible === (p === 6) && e.topography.visible === (p === 10)
      && (p === 7 ? e.hexagram.presence > 0.99 : !e.hexagram.visible);
  }, preset);
  const f0 = await page.evaluate(() => window.__benchStage.perfStats.frames);
  await page.waitForFunction((f) => window.__benchStage.perfStats.frames >= f + 30, f0);
}

// The stage's loop stops (its pending frame runs first) so that only stepped frames draw.
async function stopLoop(page) {
  await page.evaluate(async () => {
    const raf = window.requestAnimationFrame;
    window.__benchRaf = raf;
    window.requestAnimationFrame = () => 0;
    await new Promise((resolve) => raf(() => raf(resolve)));
  });
}
async function restartLoop(page) {
  await page.evaluate(() => {
    window.requestAnimationFrame = window.__benchRaf;
    window.dispatchEvent(new Event('focus'));
  });
}

// The time a stepped frame spends outside \`renderer.render\` (the stage's own JS and its hooks) is kept per
// frame in window.__benchOwn.
const STAGE_FRAME = `(() => {
  const stage = window.__benchStage;
  const renderer = stage.renderer;
  const render = renderer.render;
  let inRender = 0;
  window.__benchOwn = [];
  let t = performance.now();
  const f = () => {
    t += 1000 / 60;
    inRender = 0;
    renderer.render = function timed(scene, camera) {
      const a = performance.now();
      render.call(this, scene, camera);
      inRender += performance.now() - a;
    };
    const a = performance.now();
    try { stage.stepFrame(t); } finally { renderer.render = render; }
    window.__benchOwn.push(performance.now() - a - inRender);
  };
  f.gl = renderer.getContext();
  return f;
})()`;

// Bytes allocated under 20 stepped frames (sampled every 256 B, collected objects included), in the page's
// own modules and in all.
async function allocations(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.enable');
  await cdp.send('HeapProfiler.startSampling', { samplingInterval: 256,
    includeObjectsCollectedByMajorGC: true, includeObjectsCollectedByMinorGC: true });
  await page.evaluate(() => { let t = performance.now(); for (let i = 0; i < 20; i += 1) { t += 1000 / 60; window.__benchStage.stepFrame(t); } });
  const { profile } = await cdp.send('HeapProfiler.stopSampling');
  await cdp.detach();
  let all = 0, own = 0;
  const sites = new Map();
  const walk = (node, inFrame) => {
    const here = inFrame || node.callFrame.functionName === 'frameAt';
    if (here && node.selfSize) {
      all += node.selfSize;
      if (/\/assets\//.test(node.callFrame.url)) {
        own += node.selfSize;
        const key = `${node.callFrame.functionName || '(anonymous)'} ${node.callFrame.url.split('/assets/')[1]}:${node.callFrame.lineNumber + 1}`;
        sites.set(key, (sites.get(key) || 0) + node.selfSize);
      }
    }
    for (const c of node.children || []) walk(c, here);
  };
  walk(profile.head, false);
  const top = [...sites.entries()].sort((a, b) => b[1] - a[1]).slice(0, 2).map(([k, v]) => `${(v / 20).toFixed(0)} B ${k}`);
  return { all: all / 20, own: own / 20, top };
}

const server = await startServer({ fakes: false });
const sessions = [];
const rows = [];
// An interrupted run still closes its browsers and stops the server.
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => {
    Promise.allSettled(sessions.map((s) => s.browser.close())).then(() => server.stop()).finally(() => process.exit(130));
  });
}
try {
  const pages = [{ name: 'stage', ...await openStage(server, null, sessions) }];
  if (BEFORE) pages.push({ name: 'before', ...await openStage(server, path.resolve(BEFORE), sessions) });
  for (const preset of PRESETS) {
    for (const p of pages) await settle(p.session.page, preset);
    for (const p of pages) await stopLoop(p.session.page);
    const ms = await measureInTurns(pages.map((p) => ({ name: p.name, stagePage: p.session.page,
      stageExpr: 'window.__benchStage', source: STAGE_FRAME, bare: p.bare })), FRAMES);
    const row = { preset, ms, calls: {}, alloc: null };
    for (const p of pages) {
      row.calls[p.name] = await p.session.page.evaluate(() => window.__benchStage.renderer.info.render.calls);
      row.calls[`bare:${p.name}`] = await p.bare.drawCalls();
    }
    row.own = {};
    for (const p of pages) {
      row.own[p.name] = await p.session.page.evaluate(() => {
        const v = [...window.__benchOwn].sort((a, b) => a - b);
        return v[v.length >> 1];
      });
    }
    row.alloc = await allocations(pages[0].session.page);
    for (const p of pages) await restartLoop(p.session.page);
    row.kinds = ms.stage.scene.objects.map((o) => `${o.kind}${o.instances ? `x${o.instances}` : ''}:${o.vertices}`);
    rows.push(row);
    console.log(`preset ${preset} (${NAMES[preset]}): ${pages.map((p) => `${p.name} ${ms[p.name].stage.toFixed(1)} ms`
      + ` / bare ${ms[p.name].bare.toFixed(1)} ms = ${ms[p.name].ratio.toFixed(2)}`).join(', ')}; ${row.kinds.join(' ')}`);
  }
  for (const p of pages) await p.bare.context.close();
} finally {
  for (const s of sessions) await s.browser.close().catch(() => {});
  await server.stop();
}

const f1 = (v) => v.toFixed(1);
const f2 = (v) => v.toFixed(2);
console.log(`\nstage frame bench, real page${KEEP_UI ? ' with its DOM shown' : ' (its DOM above the stage hidden)'}, headless chromium (SwiftShader), ${viewport.width}x${viewport.height}, ${FRAMES} frame`
  + ' pairs each: whole stepped stage frame / frame of a bare three.js page of the same geometry, taken in turns;'
  + ' medians (ratio: median of the pairs\' ratios)');
console.log(`| preset | bare ms | stage ms | ratio (goal <= 1.5) | stage JS outside render ms | draw calls stage / bare |${BEFORE ? ' before: bare ms | stage ms | ratio | JS ms | calls |' : ''} alloc B/frame (page modules) |`);
console.log(`|---|---|---|---|---|---|${BEFORE ? '---|---|---|---|---|' : ''}---|`);
for (const r of rows) {
  const { ms, calls } = r;
  console.log(`| ${r.preset} ${NAMES[r.preset]} | ${f1(ms.stage.bare)} | ${f1(ms.stage.stage)} | ${f2(ms.stage.ratio)} | ${f2(r.own.stage)} |`
    + ` ${calls.stage} / ${calls['bare:stage']} |`
    + `${BEFORE ? ` ${f1(ms.before.bare)} | ${f1(ms.before.stage)} | ${f2(ms.before.ratio)} | ${f2(r.own.before)} | ${calls.before} |` : ''}`
    + ` ${r.alloc.all.toFixed(0)} (${r.alloc.own.toFixed(0)}) |`);
}
for (const r of rows) if (r.alloc.top.length) console.log(`  preset ${r.preset} allocation sites: ${r.alloc.top.join('; ')}`);

// Page-load benchmark: cold loads of the real page in headless chromium beside a bare three.js
// r128 page that draws one WebGL frame (the floor), interleaved in one run. Figures are printed,
// never asserted:
//   - boot complete: navigation to the end of the page's boot, as a ratio of the floor's first frame
//   - the same in the renderer main thread's CPU time until each mark (a loaded machine inflates
//     wall times, the more so the more turns on the CPU a page needs)
//   - longest main-thread task in the first 15 s of an untouched load (boot and idle work), in
//     wall time (what the user waits) and in the thread's CPU time (what a busy machine does not
//     inflate: other processes' turns on the CPU count in the first, not in the second)
//   - Enter on the splash: from the key press to the splash's dismissal, pressed at the splash's
//     first frame and pressed right after the boot completed
//   - first-load bytes and requests of an untouched load (until the network is quiet), fonts apart
//
//   node bench/page_load_bench.mjs [--runs 7] [--build build]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const runs = Number(option('--runs', 7));
const buildDir = path.resolve(root, option('--build', 'build'));
const FLOOR_FIXTURE = path.join(root, 'src', 'frontend', 'tests', 'fixtures', 'bare-first-frame.html');
const QUIET_MS = 1500;
const LOAD_WINDOW_MS = 15000;

// A public folder holding the page and the floor page side by side.
function benchPublicDir() {
  const source = path.join(buildDir, 'public');
  if (!fs.existsSync(path.join(source, 'index.html'))) throw new Error(`no assembled page in ${source}`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-bench-public-'));
  fs.cpSync(source, dir, { recursive: true });
  fs.copyFileSync(FLOOR_FIXTURE, path.join(dir, 'bench-floor.html'));
  return dir;
}

async function startServer(publicDir, dataDir) {
  // The background update check must not leave the machine: a closed loopback port.
  const services = path.join(dataDir, 'services.json');
  fs.writeFileSync(services, JSON.stringify({ endpoints: { release: 'http://127.0.0.1:9' } }));
  const child = spawn(path.join(buildDir, 'quillbeat'),
    ['--headless', '--port', '0', '--data-dir', path.join(dataDir, 'data'), '--public-dir', publicDir, '--services', services],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const m = /Quillbeat listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(line);
      if (m) resolve(m[1]);
    });
    child.once('exit', (code) => reject(new Error(`quillbeat exited (${code})`)));
  });
  return { url, stop: () => new Promise((r) => { child.once('exit', r); child.kill('SIGTERM'); }) };
}

// Init script: records long tasks, and tells the bench through the console when a mark it waits
// for is made, so that nothing of the bench's own (an evaluation polling for the mark) runs on
// the page's main thread while it boots.
const observeLongTasks = () => {
  window.__benchLongTasks = [];
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        if (e.name === 'bare:first-frame' || e.name.startsWith('quillbeat:')) console.debug(`bench-mark ${e.name}`);
      }
    }).observe({ type: 'mark', buffered: true });
  } catch {
    // not supported
  }
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__benchLongTasks.push({ start: e.startTime, duration: e.duration });
    }).observe({ type: 'longtask', buffered: true });
  } catch {
    // not supported
  }
};

// Bytes on the wire per request, from the DevTools protocol (headers included).
async function recordTraffic(context, page) {
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  const requests = new Map();
  let last = Date.now();
  cdp.on('Network.requestWillBeSent', (e) => {
    requests.set(e.requestId, { url: e.request.url, bytes: 0, done: false });
    last = Date.now();
  });
  cdp.on('Network.loadingFinished', (e) => {
    const r = requests.get(e.requestId);
    if (r) Object.assign(r, { bytes: e.encodedDataLength, done: true });
    last = Date.now();
  });
  cdp.on('Network.loadingFailed', (e) => {
    const r = requests.get(e.requestId);
    if (r) r.done = true;
    last = Date.now();
  });
  return {
    requests,
    quietFor: () => ([...requests.values()].every((r) => r.done) ? Date.now() - last : 0),
  };
}

// The renderer's main-thread tasks of a trace: their wall and CPU times.
function mainThreadTasks(trace, windowMs, untilMark = null) {
  const events = JSON.parse(trace.toString()).traceEvents;
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  if (!main) return [];
  const tasks = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.name === 'RunTask');
  if (!tasks.length) return [];
  const start = tasks[0].ts;
  const mark = untilMark && events.find((e) => e.name === untilMark && e.pid === main.pid);
  const end = mark ? mark.ts : start + windowMs * 1000;
  return tasks.filter((t) => t.ts < end).map((t) => ({ wall: t.dur / 1000, cpu: (t.tdur ?? t.dur) / 1000 }));
}

const cpuSum = (tasks) => tasks.reduce((sum, t) => sum + t.cpu, 0);
const TRACE_CATEGORIES = ['toplevel', 'disabled-by-default-devtools.timeline', 'blink.user_timing'];

const bootComplete = () => {
  const mark = performance.getEntriesByName('quillbeat:boot-complete')[0];
  if (mark) return mark.startTime;
  const boot = performance.getEntriesByName('quillbeat:bootstrap')[0];
  return boot ? boot.startTime + boot.duration : null;
};

// Resolves when the page makes the mark `name` (see observeLongTasks).
function markSeen(page, name) {
  return page.waitForEvent('console', { predicate: (m) => m.text() === `bench-mark ${name}`, timeout: 60000 });
}

async function newPage(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(observeLongTasks);
  const page = await context.newPage();
  return { context, page };
}

async function floorLoad(browser, url) {
  const { context, page } = await newPage(browser);
  await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  const seen = markSeen(page, 'bare:first-frame');
  await page.goto(url, { waitUntil: 'commit' });
  await seen;
  const frame = await page.evaluate(() => performance.getEntriesByName('bare:first-frame')[0].startTime);
  const cpu = cpuSum(mainThreadTasks(await browser.stopTracing(), LOAD_WINDOW_MS, 'bare:first-frame'));
  await context.close();
  return { frame, cpu };
}

// An untouched load: boot figures, long tasks and traffic until the network is quiet.
async function coldLoad(browser, url) {
  const { context, page } = await newPage(browser);
  const traffic = await recordTraffic(context, page);
  await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  const started = Date.now();
  const seen = markSeen(page, 'quillbeat:boot-complete');
  await page.goto(url, { waitUntil: 'commit' });
  await seen;
  while (traffic.quietFor() < QUIET_MS && Date.now() - started < LOAD_WINDOW_MS) await page.waitForTimeout(100);
  const figures = await page.evaluate((windowMs) => ({
    boot: performance.getEntriesByName('quillbeat:boot-complete')[0].startTime,
    fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? null,
    splashFrame: performance.getEntriesByName('quillbeat:splash-first-frame')[0]?.startTime ?? null,
    longestTask: Math.max(0, ...window.__benchLongTasks.filter((t) => t.start < windowMs).map((t) => t.duration)),
    phases: Object.fromEntries(performance.getEntriesByType('measure')
      .filter((m) => m.name.startsWith('quillbeat:phase:')).map((m) => [m.name.slice(16), m.duration])),
  }), LOAD_WINDOW_MS);
  const trace = await browser.stopTracing();
  const tasks = mainThreadTasks(trace, LOAD_WINDOW_MS);
  figures.longestTaskCpu = Math.max(0, ...tasks.map((t) => t.cpu));
  figures.bootCpu = cpuSum(mainThreadTasks(trace, LOAD_WINDOW_MS, 'quillbeat:boot-complete'));
  const list = [...traffic.requests.values()];
  const isFont = (r) => /\/vendor\/fonts\//.test(r.url);
  figures.bytes = list.reduce((sum, r) => sum + r.bytes, 0);
  figures.requests = list.length;
  figures.fontBytes = list.filter(isFont).reduce((sum, r) => sum + r.bytes, 0);
  figures.fontRequests = list.filter(isFont).length;
  figures.list = list;
  await context.close();
  return figures;
}

// Presses Enter when `markName` appears; answers the time from the press to the dismissal.
async function enterLoad(browser, url, markName) {
  const { context, page } = await newPage(browser);
  const seen = markSeen(page, markName);
  await page.goto(url, { waitUntil: 'commit' });
  await seen;
  const pressedAt = Date.now();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => performance.getEntriesByName('quillbeat:splash-dismiss').length > 0, null, { timeout: 60000 });
  const dismissedAt = await page.evaluate(() => performance.timeOrigin
    + performance.getEntriesByName('quillbeat:splash-dismiss')[0].startTime);
  await context.close();
  return dismissedAt - pressedAt;
}

const median = (values) => {
  const v = values.filter((x) => x !== null && Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return null;
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
const ms = (n) => (n === null ? 'n/a' : `${n.toFixed(0)} ms`);
const mb = (n) => `${(n / 1e6).toFixed(2)} MB`;

const publicDir = benchPublicDir();
const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-bench-data-'));
const server = await startServer(publicDir, dataDir);
const browser = await chromium.launch({
  executablePath: process.env.QB_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--autoplay-policy=no-user-gesture-required', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic', '--enable-unsafe-swiftshader',
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
});
try {
  const floor = [];
  const cold = [];
  const enterFirstFrame = [];
  const enterAfterBoot = [];
  // Interleaved, so a load spike on the machine hits both sides alike.
  for (let i = 0; i < runs; i += 1) {
    floor.push(await floorLoad(browser, `${server.url}/bench-floor.html`));
    cold.push(await coldLoad(browser, `${server.url}/`));
    enterFirstFrame.push(await enterLoad(browser, `${server.url}/`, 'quillbeat:splash-first-frame'));
    enterAfterBoot.push(await enterLoad(browser, `${server.url}/`, 'quillbeat:boot-complete'));
  }
  const floorFrame = median(floor.map((r) => r.frame));
  const boot = median(cold.map((r) => r.boot));
  const ratios = cold.map((r, i) => r.boot / floor[i].frame);
  console.log(`cold loads: ${runs} of each, headless chromium, 1280x800, medians; load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} CPUs`);
  console.log(`floor (bare three.js r128 page): first WebGL frame ${ms(floorFrame)}`);
  console.log(`page: first contentful paint ${ms(median(cold.map((r) => r.fcp)))}, splash first frame `
    + `${ms(median(cold.map((r) => r.splashFrame)))}, boot complete ${ms(boot)}`);
  console.log(`boot complete / floor first frame: ${median(ratios).toFixed(2)} x (per run ${ratios.map((r) => r.toFixed(2)).join(' ')}; goal <= 2)`);
  const cpuRatios = cold.map((r, i) => r.bootCpu / floor[i].cpu);
  console.log(`main-thread CPU until then (what the machine's load does not inflate): page ${ms(median(cold.map((r) => r.bootCpu)))}, `
    + `floor ${ms(median(floor.map((r) => r.cpu)))}, ratio ${median(cpuRatios).toFixed(2)} x (per run ${cpuRatios.map((r) => r.toFixed(2)).join(' ')})`);
  const longest = cold.map((r) => r.longestTask);
  const longestCpu = cold.map((r) => r.longestTaskCpu);
  console.log(`longest main-thread task, first 15 s: ${ms(median(longest))} wall (max ${ms(Math.max(...longest))}), `
    + `${ms(median(longestCpu))} CPU (max ${ms(Math.max(...longestCpu))}); goal <= 200 ms`);
  console.log(`Enter on the splash -> dismissed: pressed at its first frame ${ms(median(enterFirstFrame))} `
    + `(max ${ms(Math.max(...enterFirstFrame))}), right after boot ${ms(median(enterAfterBoot))} `
    + `(max ${ms(Math.max(...enterAfterBoot))}; goal <= 100 ms)`);
  console.log(`first load: ${mb(median(cold.map((r) => r.bytes)))} in ${median(cold.map((r) => r.requests))} requests `
    + `(fonts ${mb(median(cold.map((r) => r.fontBytes)))} in ${median(cold.map((r) => r.fontRequests))}; goal <= 1.5 MB)`);
  const phases = Object.keys(cold[0].phases || {});
  console.log(`bootstrap phases (median): ${phases.map((p) => `${p} ${ms(median(cold.map((r) => r.phases?.[p] ?? null)))}`).join(', ')}`);
  if (args.includes('--list')) {
    const byPath = cold[0].list.map((r) => [new URL(r.url).pathname, r.bytes]).sort((a, b) => b[1] - a[1]);
    for (const [p, b] of byPath) console.log(`  ${String(b).padStart(8)}  ${p}`);
  }
} finally {
  await browser.close();
  await server.stop();
  fs.rmSync(publicDir, { recursive: true, force: true });
  fs.rmSync(dataDir, { recursive: true, force: true });
}

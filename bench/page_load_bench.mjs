// Page-load benchmark: median of cold loads of the real page in headless chromium, from
// navigation to first contentful paint and to the splash's first drawn frame, beside the same
// two figures for a bare page that loads only the vendored three.js and GSAP and draws one
// WebGL frame (the floor), measured in the same run. Also the longest task during boot and the
// bootstrap's own synchronous time. Figures are printed, never asserted.
//
//   node bench/page_load_bench.mjs [--runs 10] [--build build]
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
const runs = Number(option('--runs', 10));
const buildDir = path.resolve(root, option('--build', 'build'));

const FLOOR_PAGE = `<!doctype html><html><head><meta charset="UTF-8"><title>floor</title>
<script defer src="vendor/three.r128.min.js"></script><script defer src="vendor/gsap.min.js"></script>
<style>html,body{margin:0;height:100%;background:#05070b;color:#eee}canvas{position:fixed;inset:0;width:100%;height:100%}</style>
</head><body><p>floor</p><script>
window.addEventListener('DOMContentLoaded', () => {
  const renderer = new THREE.WebGLRenderer({ antialias: false });
  renderer.setSize(innerWidth, innerHeight);
  document.body.append(renderer.domElement);
  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(50, innerWidth / innerHeight, 0.1, 10);
  requestAnimationFrame(() => { renderer.render(scene, camera); performance.mark('quillbeat:splash-first-frame'); });
});
</script></body></html>`;

// A public folder holding the page and the floor page side by side.
function benchPublicDir() {
  const source = path.join(buildDir, 'public');
  if (!fs.existsSync(path.join(source, 'index.html'))) throw new Error(`no assembled page in ${source}`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-bench-public-'));
  fs.cpSync(source, dir, {
    recursive: true,
    filter: (src) => !/vendor[/\\](transformers|mediapipe-hands)/.test(src),
  });
  fs.writeFileSync(path.join(dir, 'bench-floor.html'), FLOOR_PAGE);
  return dir;
}

async function startServer(publicDir, dataDir) {
  const child = spawn(path.join(buildDir, 'quillbeat'),
    ['--headless', '--port', '0', '--data-dir', dataDir, '--public-dir', publicDir], { stdio: ['ignore', 'pipe', 'inherit'] });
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

const observeLongTasks = () => {
  window.__benchLongTasks = [];
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__benchLongTasks.push({ start: e.startTime, duration: e.duration });
    }).observe({ type: 'longtask', buffered: true });
  } catch {
    // not supported
  }
};

async function loadOnce(browser, url) {
  // No request interception here (it would slow every fetch): the resolver rule below keeps
  // chromium from reaching any host but the loopback server.
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(observeLongTasks);
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => performance.getEntriesByName('quillbeat:splash-first-frame').length > 0
    && performance.getEntriesByName('first-contentful-paint').length > 0, null, { timeout: 60000 });
  await page.waitForTimeout(300);
  const figures = await page.evaluate(() => ({
    fcp: performance.getEntriesByName('first-contentful-paint')[0].startTime,
    frame: performance.getEntriesByName('quillbeat:splash-first-frame')[0].startTime,
    longestTask: Math.max(0, ...window.__benchLongTasks.filter((t) => t.start < 15000).map((t) => t.duration)),
    bootstrap: performance.getEntriesByName('quillbeat:bootstrap')[0]?.duration ?? null,
    phases: Object.fromEntries(performance.getEntriesByType('measure')
      .filter((m) => m.name.startsWith('quillbeat:phase:')).map((m) => [m.name.slice(16), m.duration])),
  }));
  await context.close();
  return figures;
}

const median = (values) => {
  const v = values.filter((x) => x !== null).sort((a, b) => a - b);
  if (!v.length) return null;
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
const fmt = (n) => (n === null ? 'n/a' : `${n.toFixed(1)} ms`);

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
  const page = [];
  const floor = [];
  // Interleaved, so a load spike on the machine hits both sides alike.
  for (let i = 0; i < runs; i += 1) {
    floor.push(await loadOnce(browser, `${server.url}/bench-floor.html`));
    page.push(await loadOnce(browser, `${server.url}/`));
  }
  const pageFcp = median(page.map((r) => r.fcp));
  const pageFrame = median(page.map((r) => r.frame));
  const floorFcp = median(floor.map((r) => r.fcp));
  const floorFrame = median(floor.map((r) => r.frame));
  console.log(`cold loads: ${runs} each, headless chromium, 1280x800`);
  console.log(`page : first contentful paint ${fmt(pageFcp)}, splash first frame ${fmt(pageFrame)}`);
  console.log(`floor: first contentful paint ${fmt(floorFcp)}, first WebGL frame ${fmt(floorFrame)}`);
  console.log(`goal : within 1.5 x floor + 100 ms = FCP ${fmt(1.5 * floorFcp + 100)}, frame ${fmt(1.5 * floorFrame + 100)}`);
  console.log(`page longest task in boot (median of runs) ${fmt(median(page.map((r) => r.longestTask)))}, `
    + `max ${fmt(Math.max(...page.map((r) => r.longestTask)))}; bootstrap sync ${fmt(median(page.map((r) => r.bootstrap)))}`);
  const phases = Object.keys(page[0].phases || {});
  console.log(`bootstrap phases (median): ${phases.map((p) => `${p} ${fmt(median(page.map((r) => r.phases?.[p] ?? null)))}`).join(', ')}`);
} finally {
  await browser.close();
  await server.stop();
  fs.rmSync(publicDir, { recursive: true, force: true });
  fs.rmSync(dataDir, { recursive: true, force: true });
}

// Browser harness for the stage: Debian chromium through playwright-core, the page's files served from the
// source tree by page.route on a loopback origin. Requests to any other host are aborted and fail the test.
import { readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
export const FRONTEND = path.resolve(here, '../..');
const REPO = path.resolve(FRONTEND, '../..');
const require = createRequire(path.join(REPO, 'package.json'));
export const ORIGIN = 'http://127.0.0.1:47991';
const MIME = { '.html': 'text/html; charset=utf-8', '.mjs': 'text/javascript', '.js': 'text/javascript', '.css': 'text/css',
  '.png': 'image/png', '.json': 'application/json', '.svg': 'image/svg+xml', '.mp4': 'video/mp4', '.webm': 'video/webm' };

function vendorFile(rel) {
  // /vendor/three/... → node_modules/three/...
  const base = path.join(REPO, 'node_modules');
  const file = path.join(base, rel);
  return file.startsWith(base + path.sep) ? file : null;
}

export async function launch({ webgl = true, extraArgs = [] } = {}) {
  const { chromium } = require('playwright-core');
  const args = ['--no-sandbox', '--disable-gpu', '--autoplay-policy=no-user-gesture-required', '--use-angle=swiftshader',
    '--enable-unsafe-swiftshader', ...extraArgs];
  if (!webgl) args.push('--disable-webgl', '--disable-3d-apis');
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
}

// Opens `pagePath` (under src/frontend) with the stage harness routes. `routes` adds extra handlers
// ({pattern: handler(route, url)}), checked before the file server.
export async function openPage(browser, pagePath, { viewport = { width: 1280, height: 720 }, deviceScaleFactor = 1,
  routes = [], initScripts = [] } = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor });
  const page = await context.newPage();
  const errors = [];
  const foreign = [];
  page.on('pageerror', (e) => errors.push(String(e?.message || e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  for (const s of initScripts) await page.addInitScript(s);
  await page.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN && url.protocol !== 'data:' && url.protocol !== 'blob:') {
      foreign.push(url.href);
      return route.abort();
    }
    for (const r of routes) {
      if (r.match(url)) return r.handle(route, url);
    }
    // The server's user-asset copies (background videos) are accepted and kept nowhere.
    if (url.pathname.startsWith('/api/user-data/assets/')) {
      return route.fulfill({ status: route.request().method() === 'GET' ? 404 : 200, body: '{}', headers: { 'content-type': 'application/json' } });
    }
    let file;
    if (url.pathname.startsWith('/vendor/')) file = vendorFile(decodeURIComponent(url.pathname.slice('/vendor/'.length)));
    else {
      file = path.join(FRONTEND, decodeURIComponent(url.pathname));
      if (!file.startsWith(FRONTEND + path.sep)) file = null;
    }
    if (!file || !existsSync(file)) return route.fulfill({ status: 404, body: 'not found' });
    const body = await readFile(file);
    return route.fulfill({ status: 200, body, headers: { 'content-type': MIME[path.extname(file)] || 'application/octet-stream' } });
  });
  await page.goto(`${ORIGIN}/${pagePath}`);
  return { context, page, errors, foreign };
}

// An init script that makes requestAnimationFrame tick at 120 Hz: each tick hands the next 120 Hz timestamp,
// however long the previous frame took to draw (the limiter must cap it to 60).
export const RAF_120HZ = `(() => {
  const cbs = new Map(); let id = 0; let tick = 0; const t0 = performance.now();
  window.requestAnimationFrame = (cb) => { id += 1; cbs.set(id, cb); return id; };
  window.cancelAnimationFrame = (h) => cbs.delete(h);
  setInterval(() => { tick += 1; const list = [...cbs.values()]; cbs.clear(); const t = t0 + tick * 1000 / 120; for (const cb of list) cb(t); }, 1000 / 120);
})();`;

// An init script that reports the page as hidden.
export const HIDDEN_PAGE = `(() => {
  let hidden = false;
  Object.defineProperty(document, 'visibilityState', { get: () => (hidden ? 'hidden' : 'visible') });
  Object.defineProperty(document, 'hidden', { get: () => hidden });
  window.__setHidden = (h) => { hidden = h; document.dispatchEvent(new Event('visibilitychange')); };
})();`;

export async function waitFor(page, fn, arg, timeout = 30000) {
  return page.waitForFunction(fn, arg, { timeout, polling: 50 });
}

// A small PNG made in memory: paint(x, y) → [r, g, b].
export function pngBytes(width, height, paint) {
  const zlib = require('node:zlib');
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    raw[y * (width * 3 + 1)] = 0;
    for (let x = 0; x < width; x += 1) {
      const [r, g, b] = paint(x, y);
      const o = y * (width * 3 + 1) + 1 + x * 3;
      raw[o] = r; raw[o + 1] = g; raw[o + 2] = b;
    }
  }
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => { let c = 0xffffffff; for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const c = Buffer.alloc(4); c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0); ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; ihdr[9] = 2; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// A cover with a subject: a warm disc on a cool gradient.
export function coverPng(width = 96, height = 96) {
  return pngBytes(width, height, (x, y) => {
    const d = Math.hypot(x - width / 2, y - height / 2);
    return d < Math.min(width, height) * 0.28 ? [240, 160 + (x % 40), 60] : [30 + x, 60 + y, 160];
  });
}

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

// An init script that makes requestAnimationFrame tick at 120 Hz (the limiter must cap it to 60).
export const RAF_120HZ = `(() => {
  const cbs = new Map(); let id = 0;
  window.requestAnimationFrame = (cb) => { id += 1; cbs.set(id, cb); return id; };
  window.cancelAnimationFrame = (h) => cbs.delete(h);
  setInterval(() => { const list = [...cbs.values()]; cbs.clear(); const t = performance.now(); for (const cb of list) cb(t); }, 1000 / 120);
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

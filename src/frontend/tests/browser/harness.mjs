// Browser-test harness: the real quillbeat binary with a temp data folder and the service
// fakes, and Debian's chromium driven by playwright-core. Every request to a host other than
// 127.0.0.1 is aborted and fails the test, and so does an uncaught page error or a console error.
//
//   import { startServer, withPage } from './harness.mjs';
//   const server = await startServer();                  // binary + fakes, --port 0
//   await withPage(server, {}, async ({ page }) => { … }); // fresh browser profile, checked on close
//   await server.fakes.reply({ service: 'netease', path: '/api/cloudsearch/pc', body: {…} });
//   await server.stop();
//
// startServer(options)
//   fakes: false           run without the service fakes (only the release host is set, to a closed port)
//   settings: {key: value} server copy of the user's settings, written before any page opens
// openPage(server, options) → session { page, context, browser, errors, requests, screenshot(name), close() }
//   path ('/')             page address below the server
//   viewport, userAgent, isMobile, hasTouch, deviceScaleFactor   emulation (see devices below)
//   webgl (true)           false starts chromium without WebGL
//   fakeCamera (false)     a fake camera that needs no permission prompt
//   hidden (false)         an init script that makes the document report itself hidden
//   rafHz (0)              an init script driving requestAnimationFrame at this rate (e.g. 120)
//   initScripts []         further init scripts (functions or source texts)
//   allowConsoleErrors []  regular expressions of console errors the test expects
//   beforeGoto(page, ctx)  runs before the first navigation (page.route stubs, page.clock.install)
//   goto (true)            false leaves the navigation to the test
// withPage(server, options, fn) opens, runs fn(session), then closes (failing on recorded errors).

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = process.env.QB_SOURCE_DIR || path.resolve(here, '../../../..');
export const BINARY_DIR = process.env.QB_BINARY_DIR || path.join(SOURCE_DIR, 'build');
export const ARTIFACTS_DIR = path.join(BINARY_DIR, 'test-artifacts');
const CHROMIUM = process.env.QB_CHROMIUM || '/usr/bin/chromium';

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--autoplay-policy=no-user-gesture-required',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
  '--enable-unsafe-swiftshader',
  '--use-angle=swiftshader',
];

export const devices = {
  iPhone: {
    viewport: { width: 390, height: 844 },
    userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148',
    isMobile: true,
    hasTouch: true,
    deviceScaleFactor: 3,
  },
  iPad: {
    viewport: { width: 1024, height: 1366 },
    userAgent: 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148',
    isMobile: true,
    hasTouch: true,
    deviceScaleFactor: 2,
  },
  desktop: { viewport: { width: 1280, height: 800 } },
};

const tempDirs = [];

export function tempDir(prefix = 'qb-page-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  tempDirs.push(dir);
  return dir;
}

process.on('exit', () => {
  for (const dir of tempDirs) fs.rmSync(dir, { recursive: true, force: true });
});

/** Resolves the first stdout line matching `pattern` (its match), or rejects on exit/time-out. */
function waitForLine(child, pattern, what, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    let stderr = '';
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
    });
    const timer = setTimeout(() => reject(new Error(`${what} did not start in time\n${stderr}`)), timeoutMs);
    lines.on('line', (line) => {
      const match = pattern.exec(line);
      if (match) {
        clearTimeout(timer);
        resolve(match);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} exited (${code}) before it was ready\n${stderr}`));
    });
  });
}

function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

/** The service fakes process; `reply` scripts a route, `calls` lists what reached the fakes. */
export async function startFakes() {
  const binary = path.join(BINARY_DIR, 'quillbeat-fake-services');
  const servicesFile = path.join(tempDir('qb-fakes-'), 'services.json');
  const child = spawn(binary, ['--services-out', servicesFile], { stdio: ['ignore', 'pipe', 'pipe'] });
  const match = await waitForLine(child, /control (http:\/\/127\.0\.0\.1:\d+) media (http:\/\/127\.0\.0\.1:\d+)/, 'quillbeat-fake-services');
  const [, controlUrl, mediaUrl] = match;
  return {
    servicesFile,
    controlUrl,
    mediaUrl,
    audioUrl: `${mediaUrl}/audio.wav`,
    coverUrl: `${mediaUrl}/cover.png`,
    async reply(command) {
      const response = await fetch(`${controlUrl}/__control/reply`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(command),
      });
      if (!response.ok) throw new Error(`fake reply refused: ${await response.text()}`);
    },
    async calls() {
      return (await fetch(`${controlUrl}/__control/calls`)).json();
    },
    stop: () => stopChild(child),
  };
}

/** The real binary: headless, --port 0, a fresh data folder, the fakes' services file. */
export async function startServer(options = {}) {
  const fakes = options.fakes === false ? null : await startFakes();
  const dataDir = tempDir('qb-data-');
  const args = ['--headless', '--port', '0', '--data-dir', dataDir, '--public-dir', path.join(BINARY_DIR, 'public')];
  if (fakes) {
    args.push('--services', fakes.servicesFile);
  } else {
    // The page's background update check must not leave the machine: a closed loopback port.
    const servicesFile = path.join(dataDir, '..', `${path.basename(dataDir)}-services.json`);
    fs.writeFileSync(servicesFile, JSON.stringify({ endpoints: { release: 'http://127.0.0.1:9' } }));
    tempDirs.push(servicesFile);
    args.push('--services', servicesFile);
  }
  const child = spawn(path.join(BINARY_DIR, 'quillbeat'), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let url;
  try {
    [, url] = await waitForLine(child, /Quillbeat listening on (http:\/\/127\.0\.0\.1:\d+)/, 'quillbeat');
  } catch (error) {
    await fakes?.stop();
    throw error;
  }
  const server = {
    url,
    port: Number(new URL(url).port),
    dataDir,
    fakes,
    async stop() {
      await stopChild(child);
      await fakes?.stop();
    },
    /** The server's copy of the user's settings. */
    async settings() {
      const body = await (await fetch(`${url}/api/user-settings`)).json();
      return body.settings || {};
    },
  };
  if (options.settings) {
    const response = await fetch(`${url}/api/user-settings`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ settings: options.settings }),
    });
    if (!response.ok) throw new Error(`seeding settings failed: ${response.status}`);
  }
  return server;
}

const hiddenScript = () => {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
};

const rafScript = (hz) => `(() => {
  const period = 1000 / ${hz};
  let queue = [];
  let nextId = 1;
  window.requestAnimationFrame = (fn) => { const id = nextId++; queue.push({ id, fn }); return id; };
  window.cancelAnimationFrame = (id) => { queue = queue.filter((e) => e.id !== id); };
  setInterval(() => { const due = queue; queue = []; const t = performance.now(); for (const e of due) e.fn(t); }, period);
})();`;

function isLoopback(url) {
  try {
    const u = new URL(url);
    if (u.protocol === 'data:' || u.protocol === 'blob:' || u.protocol === 'about:') return true;
    return u.hostname === '127.0.0.1';
  } catch {
    return false;
  }
}

export async function openPage(server, options = {}) {
  const args = [...CHROMIUM_ARGS];
  if (options.webgl === false) args.push('--disable-webgl', '--disable-3d-apis');
  if (options.fakeCamera) args.push('--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream');
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args });
  const { viewport, userAgent, isMobile, hasTouch, deviceScaleFactor } = { ...devices.desktop, ...options };
  const context = await browser.newContext({
    viewport, userAgent, isMobile, hasTouch, deviceScaleFactor, serviceWorkers: 'block',
  });
  // Generous waits: a loaded 2-core machine boots the page slowly, and that is no failure.
  context.setDefaultTimeout(120000);
  const session = {
    browser,
    context,
    page: null,
    errors: [],
    requests: [],
    async screenshot(name) {
      fs.mkdirSync(ARTIFACTS_DIR, { recursive: true });
      const file = path.join(ARTIFACTS_DIR, `${name}.png`);
      await session.page.screenshot({ path: file });
      return file;
    },
    async close() {
      await browser.close().catch(() => {});
      if (session.errors.length) throw new Error(`page problems:\n${session.errors.join('\n')}`);
    },
  };

  await context.route('**/*', (route) => {
    const url = route.request().url();
    session.requests.push({ method: route.request().method(), url });
    if (isLoopback(url)) return route.continue();
    session.errors.push(`request outside loopback: ${url}`);
    return route.abort('blockedbyclient');
  });
  if (options.hidden) await context.addInitScript(hiddenScript);
  if (options.rafHz) await context.addInitScript(rafScript(options.rafHz));
  for (const script of options.initScripts || []) await context.addInitScript(script);

  const page = await context.newPage();
  session.page = page;
  const allowed = options.allowConsoleErrors || [];
  page.on('pageerror', (error) => session.errors.push(`uncaught: ${error.stack || error.message}`));
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const text = message.text();
    if (allowed.some((re) => re.test(text))) return;
    // Without a reachable release host the background update check fails quietly by design.
    if (/^Failed to load resource/.test(text) && /\/api\/update\/latest\b/.test(message.location()?.url || '')) return;
    const where = /^Failed to load resource/.test(text) ? ` (${message.location()?.url || 'unknown address'})` : '';
    session.errors.push(`console error: ${text}${where}`);
  });
  if (options.beforeGoto) await options.beforeGoto(page, context);
  if (options.goto !== false) await page.goto(`${server.url}${options.path || '/'}`);
  return session;
}

export async function withPage(server, options, fn) {
  const session = await openPage(server, options);
  try {
    await fn(session);
  } catch (error) {
    await session.screenshot(`failed-${Date.now()}`).catch(() => {});
    await session.browser.close().catch(() => {});
    throw error;
  }
  await session.close();
}

/** Polls `fn` until it answers a truthy value (generous, for a loaded machine). */
export async function waitFor(fn, { timeout = 20000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

/** Waits until the page's boot has run to its end (areas set up, last playback restored), the
 * areas that come right after it are in, and the page behind the splash is laid out. */
export function booted(page) {
  return page.waitForFunction(() => window.__quillbeatTest?.snapshot('boot')?.complete === true
    && window.__quillbeatTest.snapshot('boot').afterBoot === true
    && window.__quillbeatTest.snapshot('splash')?.covering === false);
}

/** Enters the page past the splash and waits until the splash is gone and the stage, built on
 * entering, is set up (or found unavailable). */
export async function enterPage(page) {
  await page.waitForFunction(() => window.__quillbeatTest?.snapshot('splash')?.phase === 'active'
    || window.__quillbeatTest?.snapshot('splash')?.phase === 'ready');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__quillbeatTest.snapshot('splash').phase === 'hidden'
    && window.__quillbeatTest.snapshot('stage') !== null);
}

// Provisional fixture: real server, headless chromium, a minimal player document.
import { chromium } from '/tmp/pw/node_modules/playwright-core/index.mjs';
import { spawn } from 'node:child_process';
import { mkdtempSync, cpSync, writeFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../../..');

const DOC = `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><link rel="icon" href="data:,"></head><body>
<div id="toast"></div><div id="login-modal" class="modal-mask"></div>
<div id="source-fallback-notice"><b id="source-fallback-title"></b><span id="source-fallback-body"></span></div>
<div id="trial-banner"><span id="trial-text"></span><button id="trial-login-btn"></button></div>
<div id="bottom-bar"><div id="progress-bar"><div id="progress-fill"></div><div id="progress-thumb"></div></div>
<span id="time-display"></span><span id="control-title"></span><span id="control-artist"></span><div id="control-cover"></div>
<div id="quality-control"><button id="quality-btn"><span id="quality-btn-label"></span></button>
<button class="quality-option" data-quality="jymaster" data-svip="1"></button><button class="quality-option" data-quality="hires"></button></div>
<button id="play-btn"><svg id="play-icon"><path d=""/></svg></button></div>
<script type="module">
import { installPlayer } from './assets/player/index.js';
const toast = (t) => { document.getElementById('toast').textContent = t; };
const p = installPlayer({ window, toast, fetchJson: async (a) => (await fetch(a)).json() });
document.getElementById('play-btn').addEventListener('click', () => p.togglePlay());
window.__ready = true;
</script></body></html>`;

export function wavBytes(seconds = 3, rate = 22050) {
  const n = seconds * rate;
  const b = Buffer.alloc(44 + n * 2);
  b.write('RIFF', 0); b.writeUInt32LE(36 + n * 2, 4); b.write('WAVEfmt ', 8); b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(rate, 24); b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34); b.write('data', 36); b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i += 1) b.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return b;
}

export async function stubAudio(page, seconds = 3) {
  const body = wavBytes(seconds);
  await page.route('**/api/audio?**', (route) => route.fulfill({ body, contentType: 'audio/wav' }));
}

export async function withPlayer(page, fn, ...args) {
  return page.evaluate(async ([source, rest]) => {
    const { player } = await import('/assets/player/index.js');
    // eslint-disable-next-line no-new-func
    return new Function('p', '...a', `return (${source})(p, ...a)`)(player, ...rest);
  }, [fn.toString(), args]);
}

export async function openPlayerPage(t, { storage = {} } = {}) {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'qb-player-'));
  const pub = path.join(dataDir, 'public');
  cpSync(path.join(root, 'src/frontend'), pub, { recursive: true });
  writeFileSync(path.join(pub, 'player-test.html'), DOC);
  const server = spawn(path.join(root, 'build/quillbeat'), ['--headless', '--port', '0', '--data-dir', dataDir, '--public-dir', pub]);
  const base = await new Promise((resolve) => server.stdout.on('data', (d) => {
    const m = /listening on (\S+)/.exec(String(d));
    if (m) resolve(m[1]);
  }));
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--autoplay-policy=no-user-gesture-required'] });
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript((s) => { if (!sessionStorage.getItem('seeded')) { for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v); sessionStorage.setItem('seeded', '1'); } }, storage);
  const reload = async () => { await page.goto(`${base}/player-test.html`); await page.waitForFunction(() => window.__ready); };
  await reload();
  t.after(async () => {
    await browser.close();
    server.kill();
    rmSync(dataDir, { recursive: true, force: true });
    if (errors.length) throw new Error(errors.join('\n'));
  });
  return { page, base, reload };
}

// Assembles the served folder: the page's sources (without their tests) plus the vendored
// libraries and fonts copied from node_modules. Only what the page loads is vendored.
//   node scripts/assemble-public.mjs OUTDIR
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const source = path.join(root, 'src', 'frontend');
const modules = path.join(root, 'node_modules');
const out = path.resolve(process.argv[2] || path.join(root, 'build', 'public'));

const SKIP = new Set(['tests', 'CMakeLists.txt']);

// Font families and the weights the stylesheet uses; each weight's CSS names its files.
const FONTS = [
  ['cinzel-decorative', [400, 700]],
  ['inter', [400, 500, 600, 700]],
  ['jetbrains-mono', [400, 500]],
  ['noto-sans-sc', [400, 500, 700]],
  ['unifrakturcook', [700]],
];
// Noto Sans SC's Chinese glyphs come in about a hundred numbered unicode-range slices per weight
// (300 faces, a 300 KB stylesheet). The document's stylesheet declares only the slices that the
// splash's own text needs; the rest go to a second stylesheet that the page adds when the user
// enters (the page's other texts are not seen before).
const SPLIT_FAMILY = 'noto-sans-sc';
const SPLASH_WEIGHT = 400;
const VENDOR_FILES = [
  ['three/build/three.min.js', 'three.r128.min.js'],
  ['gsap/dist/gsap.min.js', 'gsap.min.js'],
  ['music-tempo/dist/browser/music-tempo.min.js', 'music-tempo.min.js'],
  // AI depth runs the ONNX runtime on one thread: its threaded variants are never loaded.
  ['@xenova/transformers/dist/transformers.min.js', 'transformers/transformers.min.js'],
  ['@xenova/transformers/dist/ort-wasm.wasm', 'transformers/ort-wasm.wasm'],
  ['@xenova/transformers/dist/ort-wasm-simd.wasm', 'transformers/ort-wasm-simd.wasm'],
  // The tracker runs at model complexity 0: the full landmark model is never loaded.
  ['@mediapipe/hands', 'mediapipe-hands', (name) => !/\.(md|ts)$|package\.json$|^hand_landmark_full\.tflite$/.test(name)],
];

function fail(message) {
  console.error(`assemble-public: ${message}`);
  process.exit(1);
}

const written = new Set();

// Copies a file only when it changed, so an unchanged build costs nothing.
function copyFile(from, to) {
  written.add(path.resolve(to));
  const src = fs.statSync(from);
  try {
    const dst = fs.statSync(to);
    if (dst.size === src.size && dst.mtimeMs >= src.mtimeMs) return;
  } catch {
    // not there yet
  }
  fs.mkdirSync(path.dirname(to), { recursive: true });
  fs.copyFileSync(from, to);
}

function copyTree(from, to, keep = () => true) {
  for (const entry of fs.readdirSync(from, { withFileTypes: true })) {
    if (!keep(entry.name)) continue;
    const a = path.join(from, entry.name);
    const b = path.join(to, entry.name);
    if (entry.isDirectory()) copyTree(a, b, keep);
    else if (entry.isFile()) copyFile(a, b);
  }
}

// One @font-face rule of an @fontsource stylesheet: its subset name and text.
function fontFaces(text) {
  return [...text.matchAll(/\/\*\s*([^*]+?)\s*\*\/\s*(@font-face\s*\{[^}]*\})/g)]
    .map(([, name, rule]) => ({ name, rule, range: /unicode-range:\s*([^;]+);/.exec(rule)?.[1] ?? '' }));
}

function inRange(range, code) {
  return range.split(',').some((part) => {
    const [from, to = from] = part.trim().replace(/^U\+/i, '').split('-').map((hex) => parseInt(hex, 16));
    return code >= from && code <= to;
  });
}

// The Chinese characters of the splash as the document writes it.
function splashCharacters() {
  const html = fs.readFileSync(path.join(source, 'index.html'), 'utf8');
  const block = /<div id="splash"[\s\S]*?<div class="splash-content">([\s\S]*?)<\/div>\s*<\/div>/.exec(html)?.[1] ?? '';
  const text = block.replace(/<[^>]*>/g, '');
  return [...new Set([...text].filter((c) => c.codePointAt(0) > 0x2e7f))];
}

function fontCss() {
  const head = '/* Fonts served from our own origin (vendored from @fontsource). */\n';
  let css = head;
  let deferred = head;
  const files = [];
  const splash = splashCharacters();
  for (const [family, weights] of FONTS) {
    const dir = path.join(modules, '@fontsource', family);
    for (const weight of weights) {
      const text = fs.readFileSync(path.join(dir, `${weight}.css`), 'utf8');
      for (const face of fontFaces(text)) {
        // Keep woff2 only: every browser the page runs in reads it.
        const rule = face.rule.replace(/src:\s*url\(\.\/files\/([^)]+\.woff2)\)\s*format\('woff2'\)[^;]*;/, (_, file) => {
          files.push([path.join(dir, 'files', file), family, file]);
          return `src: url(./${family}/${file}) format('woff2');`;
        });
        const slice = family === SPLIT_FAMILY && /-\[\d+\]-/.test(face.name);
        const early = !slice || (weight === SPLASH_WEIGHT && splash.some((c) => inRange(face.range, c.codePointAt(0))));
        if (early) css += `${rule}\n`;
        else deferred += `${rule}\n`;
      }
    }
  }
  return { css, deferred, files };
}

if (!fs.existsSync(path.join(modules, 'three'))) fail('node_modules is missing: run `npm ci --ignore-scripts` first');

// The page's own files: replaced as a whole, so removed sources do not linger.
for (const entry of fs.existsSync(out) ? fs.readdirSync(out) : []) {
  if (entry !== 'vendor') fs.rmSync(path.join(out, entry), { recursive: true, force: true });
}
fs.mkdirSync(out, { recursive: true });
copyTree(source, out, (name) => !SKIP.has(name));

const vendor = path.join(out, 'vendor');
for (const [from, to, keep] of VENDOR_FILES) {
  const src = path.join(modules, from);
  if (!fs.existsSync(src)) fail(`missing ${from}`);
  if (fs.statSync(src).isDirectory()) copyTree(src, path.join(vendor, to), keep);
  else copyFile(src, path.join(vendor, to));
}

// Preload the module graph of the entry and of the first screen's areas (which the boot
// imports once the splash is up: the list FIRST_SCREEN_AREAS in areas.js), so the browser
// fetches them in one round instead of one round per import depth. The entry's own graph and
// the stylesheets come first: the browser's few connections serve the document's order, and
// the splash's script must not queue behind a hundred area modules. Modules imported on demand
// (the stage, lazy areas) are left to their first use.
const IMPORT = /(?:^|[;\s])(?:import|export)\s*(?:[\w*{}\s,$]+from\s*)?['"](\.{1,2}\/[^'"]+)['"]/g;
const DYNAMIC_IMPORT = /import\(\s*['"](\.{1,2}\/[^'"]+)['"]\s*\)/g;
function firstScreenAreas(areasFile) {
  const text = fs.readFileSync(areasFile, 'utf8');
  const list = /FIRST_SCREEN_AREAS\s*=\s*\[([\s\S]*?)\];/.exec(text);
  if (!list) fail('areas.js has no FIRST_SCREEN_AREAS list');
  return [...list[1].matchAll(DYNAMIC_IMPORT)].map((m) => path.resolve(path.dirname(areasFile), m[1]));
}
function moduleGraph(entries, seen = new Set()) {
  const found = [];
  const visit = (file) => {
    if (seen.has(file) || !fs.existsSync(file)) return;
    seen.add(file);
    found.push(file);
    const text = fs.readFileSync(file, 'utf8');
    for (const match of text.matchAll(IMPORT)) visit(path.resolve(path.dirname(file), match[1]));
  };
  for (const entry of entries) visit(entry);
  return found;
}
const relative = (file) => path.relative(out, file).split(path.sep).join('/');
const preloads = (files) => files.map((file) => `<link rel="modulepreload" href="${relative(file)}">`);
const mainEntry = path.join(out, 'assets', 'main.js');
const areasFile = path.join(out, 'assets', 'areas.js');
const indexPath = path.join(out, 'index.html');
const entryTag = '<script type="module" src="assets/main.js"></script>';
const index = fs.readFileSync(indexPath, 'utf8');
if (index.includes(entryTag)) {
  const seen = new Set();
  const entryGraph = moduleGraph([mainEntry], seen).slice(1);
  const areaGraph = moduleGraph([areasFile, ...firstScreenAreas(areasFile)], seen);
  const withEntry = index.replace(entryTag, [...preloads(entryGraph), entryTag].join('\n'));
  fs.writeFileSync(indexPath, withEntry.replace('</head>', [...preloads(areaGraph), '</head>'].join('\n')));
}

// The page's stylesheets served as one file in the document's order (the cascade is kept):
// every request costs the page's thread its own turn, and the first paint waits for them all.
const STYLESHEET = /<link rel="stylesheet" href="(styles\/[\w-]+\.css)">\n?/g;
{
  const page = fs.readFileSync(indexPath, 'utf8');
  const sheets = [...page.matchAll(STYLESHEET)].map((m) => m[1]);
  if (sheets.length > 1) {
    const joined = sheets.map((href) => `/* ${href} */\n${fs.readFileSync(path.join(out, href), 'utf8')}`).join('\n');
    fs.writeFileSync(path.join(out, 'styles', 'page.css'), joined);
    let first = true;
    fs.writeFileSync(indexPath, page.replace(STYLESHEET, () => {
      if (!first) return '';
      first = false;
      return '<link rel="stylesheet" href="styles/page.css">\n';
    }));
  }
}

const { css, deferred, files } = fontCss();
for (const [from, family, name] of files) copyFile(from, path.join(vendor, 'fonts', family, name));
for (const [name, text] of [['fonts.css', css], ['fonts-cjk.css', deferred]]) {
  const file = path.join(vendor, 'fonts', name);
  if (!fs.existsSync(file) || fs.readFileSync(file, 'utf8') !== text) fs.writeFileSync(file, text);
}

// The vendor folder is kept between builds for speed: in the library folders vendored above,
// files no longer vendored leave it.
function sweep(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      sweep(file);
      if (!fs.readdirSync(file).length) fs.rmdirSync(file);
    } else if (!written.has(path.resolve(file))) {
      fs.rmSync(file);
    }
  }
}
// A destination with a folder part (or a whole package) names a library folder; single files sit beside them.
const libraryDirs = new Set(VENDOR_FILES.map(([, to]) => to.split('/')[0]).filter((d) => !d.includes('.')));
for (const dir of libraryDirs) if (fs.existsSync(path.join(vendor, dir))) sweep(path.join(vendor, dir));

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

function fontCss() {
  let css = '/* Fonts served from our own origin (vendored from @fontsource). */\n';
  const files = [];
  for (const [family, weights] of FONTS) {
    const dir = path.join(modules, '@fontsource', family);
    for (const weight of weights) {
      const text = fs.readFileSync(path.join(dir, `${weight}.css`), 'utf8');
      // Keep woff2 only: every browser the page runs in reads it.
      css += text.replace(/src:\s*url\(\.\/files\/([^)]+\.woff2)\)\s*format\('woff2'\)[^;]*;/g, (_, file) => {
        files.push([path.join(dir, 'files', file), file]);
        return `src: url(./${family}/${file}) format('woff2');`;
      }).replace(/url\(\.\/files\/([^)]+\.woff2)\)/g, (_, file) => {
        files.push([path.join(dir, 'files', file), file]);
        return `url(./${family}/${file})`;
      });
    }
  }
  return { css, files };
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

// Preload the whole static module graph from the document, so the browser fetches it in one
// round instead of one round per import depth.
const IMPORT = /(?:^|[;\s])(?:import|export)\s*(?:[\w*{}\s,$]+from\s*)?['"](\.{1,2}\/[^'"]+)['"]/g;
function moduleGraph(entry) {
  const seen = new Set();
  const visit = (file) => {
    if (seen.has(file) || !fs.existsSync(file)) return;
    seen.add(file);
    const text = fs.readFileSync(file, 'utf8');
    for (const match of text.matchAll(IMPORT)) visit(path.resolve(path.dirname(file), match[1]));
  };
  visit(entry);
  seen.delete(entry);
  return [...seen].map((file) => path.relative(out, file).split(path.sep).join('/'));
}
const indexPath = path.join(out, 'index.html');
const entryTag = '<script type="module" src="assets/main.js"></script>';
const index = fs.readFileSync(indexPath, 'utf8');
if (index.includes(entryTag)) {
  const links = moduleGraph(path.join(out, 'assets', 'main.js')).map((href) => `<link rel="modulepreload" href="${href}">`);
  fs.writeFileSync(indexPath, index.replace(entryTag, [...links, entryTag].join('\n')));
}

const { css, files } = fontCss();
for (const [from, name] of files) {
  const family = path.basename(path.dirname(path.dirname(from)));
  copyFile(from, path.join(vendor, 'fonts', family, name));
}
const fontsCssPath = path.join(vendor, 'fonts', 'fonts.css');
if (!fs.existsSync(fontsCssPath) || fs.readFileSync(fontsCssPath, 'utf8') !== css) fs.writeFileSync(fontsCssPath, css);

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

import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { ASSETS, relativeImports, importTarget } from './page-sources.mjs';

// The page's areas from the bottom up: a file may import from its own area and the areas below
// it, never from one above. Each line says whom the area serves today.
const LAYERS = [
  ['core', 'actions, signals, the API client, toasts, lifecycle and the test view: every area stands on them'],
  ['player', 'playback and the track rules: every area plays, queues or shows tracks'],
  ['ui', 'dialogs, rows and the shell\'s own parts (splash, drop, empty home) over the player'],
  ['chrome', 'player bar, immersive mode and the first-run guide: registries the areas above join'],
  ['mobile', 'the phone shell\'s parts over the widgets'],
  ['native', 'the window\'s bridge (media keys, file chooser, QR monitor) that logins and local files use'],
  ['local-library', 'the local music library through the native bridge'],
  ['keys', 'the key table and the Escape steps other areas add themselves to'],
  ['timer', 'sleep timer and listening history, fed by the player'],
  ['accounts', 'sessions, login and likes: the library, song details and the shelf read them'],
  ['detail', 'song and artist views, loaded when the library or the player bar opens one'],
  ['library', 'search, playlists, podcasts and the queue panel'],
  ['beats', 'beat analysis and beat maps: the stage draws them'],
  ['stage', 'the 3D stage and its data (presets, colours, visual settings)'],
  ['effects', 'layers drawn on the stage'],
  ['gestures', 'hand gestures steering the stage camera, loaded on demand'],
  ['shelf', 'the 3D shelf over the stage, the library, accounts and keys'],
  ['lyrics', 'lyrics and the stage lyric lines, which make way for the shelf'],
  ['update', 'the update checker, loaded once the page is idle'],
  ['entry', 'main.js and areas.js: they load every area'],
];

// Edges that still point upward. The beat area's index and cache sit below the stage (the stage
// draws beat maps with the beat area's DOM-free map rules) yet wait for the stage and read its
// presets and settings. The list only shrinks: an entry whose import is gone fails the test.
const ALLOWED_UPWARD = [
  // beats: the beat area waits for the stage and reads its presets' traits and settings.
  'beats/beat-cache.js → stage/presets/index.mjs',
  'beats/index.js → stage/visual-settings.mjs',
  'beats/index.js → stage/stage-area.js',
];

const AREA_RANK = new Map(LAYERS.map(([name], rank) => [name, rank]));
const areaOf = (file) => (file.includes('/') ? file.split('/')[0] : 'entry');

/** Every relative import of the page, static and dynamic: [{from, to, dynamic}], paths under assets/. */
function pageImports() {
  const under = (full) => path.relative(ASSETS, full).split(path.sep).join('/');
  return relativeImports().map((entry) => ({ from: under(entry.file), to: under(importTarget(entry)), dynamic: entry.dynamic }));
}

/** The circles of a graph (node → [nodes]): its strongly connected parts of two nodes or more. */
function circles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  let next = 0;
  const visit = (node) => {
    index.set(node, next);
    low.set(node, next);
    next += 1;
    stack.push(node);
    onStack.add(node);
    for (const to of graph.get(node) ?? []) {
      if (!index.has(to)) {
        visit(to);
        low.set(node, Math.min(low.get(node), low.get(to)));
      } else if (onStack.has(to)) {
        low.set(node, Math.min(low.get(node), index.get(to)));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const part = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      part.push(member);
    } while (member !== node);
    if (part.length > 1 || (graph.get(node) ?? []).includes(node)) found.push(part.sort());
  };
  for (const node of graph.keys()) if (!index.has(node)) visit(node);
  return found;
}

function graphOf(pairs) {
  const graph = new Map();
  for (const [from, to] of pairs) {
    if (!graph.has(from)) graph.set(from, []);
    graph.get(from).push(to);
  }
  return graph;
}

const EDGES = pageImports();
const edgeName = ({ from, to }) => `${from} → ${to}`;
const upward = ({ from, to }) => AREA_RANK.get(areaOf(from)) < AREA_RANK.get(areaOf(to));

test('the import scan sees the page, static and dynamic imports alike', () => {
  assert.ok(EDGES.length > 300, `only ${EDGES.length} imports found: the scan lost its way`);
  assert.ok(EDGES.some((e) => e.dynamic) && EDGES.some((e) => !e.dynamic));
  // Multi-line import lists count too.
  assert.ok(EDGES.some((e) => e.from === 'accounts/index.js' && e.to === 'accounts/capsule.js'));
});

test('every folder of the page has its place in the order', () => {
  const areas = [...new Set(EDGES.flatMap((e) => [areaOf(e.from), areaOf(e.to)]))].sort();
  assert.deepEqual(areas.filter((area) => !AREA_RANK.has(area)), []);
});

test('no import points from an area to one above it, save the listed ones still being reworked', () => {
  const found = [...new Set(EDGES.filter(upward).map(edgeName))].sort();
  assert.deepEqual(found.filter((edge) => !ALLOWED_UPWARD.includes(edge)), [], 'new upward imports');
  assert.deepEqual(ALLOWED_UPWARD.filter((edge) => !found.includes(edge)), [], 'gone: strike them off the list');
});

test('no import circle between areas once the listed edges are gone', () => {
  const kept = EDGES.filter((e) => !ALLOWED_UPWARD.includes(edgeName(e)));
  const pairs = kept.map((e) => [areaOf(e.from), areaOf(e.to)]).filter(([a, b]) => a !== b);
  assert.deepEqual(circles(graphOf(pairs)), []);
});

test('no import circle between files, dynamic imports included', () => {
  assert.deepEqual(circles(graphOf(EDGES.map((e) => [e.from, e.to]))), []);
});

test('the circle finder finds circles', () => {
  const graph = graphOf([['a', 'b'], ['b', 'c'], ['c', 'a'], ['c', 'd'], ['e', 'e']]);
  assert.deepEqual(circles(graph), [['a', 'b', 'c'], ['e']]);
});

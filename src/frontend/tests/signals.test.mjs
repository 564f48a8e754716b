import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { PLAYER_HOOKS, declaredHook, STAGE_SIGNALS, createStageSignals, declaredStageSignal } from '../assets/core/signals.js';
import { createUnavailableStage } from '../assets/stage/stage.mjs';
import { addPlayerHook } from '../assets/player/hooks.js';
import { Player } from '../assets/player/engine.js';
import { ASSETS, sourceFiles } from './page-sources.mjs';

// Every way the page names a hook: calls (`player.hook('x')`, `this.hook('x')`, `this.hooks.x`,
// `player.hooks.x(…)`)
// and registrations (`addPlayerHook(p, 'x')`, `player.hooks.x = …`, `Object.assign(player.hooks, {x: …})`).
function hookNames() {
  const called = new Map();
  const registered = new Map();
  const note = (map, name, file) => map.set(name, [...(map.get(name) ?? []), path.relative(ASSETS, file)]);
  for (const file of sourceFiles(ASSETS)) {
    const text = fs.readFileSync(file, 'utf8');
    for (const m of text.matchAll(/\bhook\(\s*['"]([A-Za-z]\w*)['"]/g)) note(called, m[1], file);
    for (const m of text.matchAll(/\bthis\.hooks\.([A-Za-z]\w*)/g)) note(called, m[1], file);
    for (const m of text.matchAll(/\bplayer\.hooks\.([A-Za-z]\w*)\s*\(/g)) note(called, m[1], file);
    for (const m of text.matchAll(/\baddPlayerHook\(\s*\w+\s*,\s*['"]([A-Za-z]\w*)['"]/g)) note(registered, m[1], file);
    for (const m of text.matchAll(/\bplayer\.hooks\.([A-Za-z]\w*)\s*=(?!=)/g)) note(registered, m[1], file);
    for (const block of text.matchAll(/Object\.assign\(\s*player\.hooks\s*,\s*\{([\s\S]*?)\n\}\);/g)) {
      for (const m of block[1].matchAll(/^ {2}([A-Za-z]\w*)\s*[:(]/gm)) note(registered, m[1], file);
    }
  }
  return { called, registered };
}

test('every hook name the page calls or registers is declared, and every declared name is called', () => {
  const { called, registered } = hookNames();
  // The scan itself must see the known registration forms, or an empty result would pass.
  assert.ok(registered.get('rebuildShelf')?.includes(path.join('shelf', 'shelf-area.js')));
  assert.ok(registered.get('loadCover')?.includes(path.join('player', 'index.js')));
  assert.ok(registered.get('resolveLocalMediaUrl')?.includes(path.join('local-library', 'index.js')));
  assert.ok(called.get('resolveLocalMediaUrl')?.includes(path.join('player', 'track-start.js')));

  const undeclared = [...new Set([...called.keys(), ...registered.keys()])].filter((n) => !PLAYER_HOOKS.includes(n));
  assert.deepEqual(undeclared.map((n) => [n, called.get(n) ?? registered.get(n)]), []);
  assert.deepEqual(PLAYER_HOOKS.filter((n) => !called.has(n)), [], 'declared but never raised');
  assert.equal(new Set(PLAYER_HOOKS).size, PLAYER_HOOKS.length, 'declared twice');
  assert.ok(Object.isFrozen(PLAYER_HOOKS));
});

const quietEnv = () => ({
  storage: { getItem: () => null, setItem() {}, removeItem() {} }, now: () => 0, random: Math.random, warn() {}, log() {},
  setTimeout, clearTimeout, requestFrame() {}, cancelFrame() {}, document: { getElementById: () => null },
});

test('an undeclared hook name fails loudly when registered or called; declared ones still chain', () => {
  assert.throws(() => declaredHook('trackStartd'), /undeclared player hook: trackStartd/);
  const player = { hooks: {} };
  assert.throws(() => addPlayerHook(player, 'queueChange', () => {}), /undeclared player hook/);
  assert.deepEqual(Object.keys(player.hooks), []);

  const seen = [];
  addPlayerHook(player, 'sessionBegin', (s) => { seen.push(['a', s]); return 'first'; });
  addPlayerHook(player, 'sessionBegin', (s) => { seen.push(['b', s]); return 'second'; });
  assert.equal(player.hooks.sessionBegin(1), 'first');
  assert.deepEqual(seen, [['a', 1], ['b', 1]]);

  // The engine's own table: direct assignment and calls are checked the same way.
  const engine = new Player(quietEnv());
  assert.throws(() => { engine.hooks.coverChange = () => {}; }, /undeclared player hook: coverChange/);
  assert.throws(() => engine.hook('coverChange'), /undeclared player hook/);
  Object.assign(engine.hooks, { membershipLevel: (service) => `vip:${service}` });
  assert.equal(engine.hook('membershipLevel', 'netease'), 'vip:netease');
  assert.equal(engine.hook('isLoggedIn', 'qq'), undefined);
});

test('stage signals: every name the page listens to or raises is declared, and every declared name is raised', () => {
  const listened = new Map();
  const raised = new Set();
  for (const file of sourceFiles(ASSETS)) {
    const text = fs.readFileSync(file, 'utf8');
    const rel = path.relative(ASSETS, file);
    for (const m of text.matchAll(/\b(?:stage|s)\.on\(\s*['"]([A-Za-z]\w*)['"]/g)) listened.set(m[1], [...(listened.get(m[1]) ?? []), rel]);
    for (const m of text.matchAll(/\bsignals\.(?:emit|claim)\(\s*['"]([A-Za-z]\w*)['"]/g)) raised.add(m[1]);
  }
  // The scan must see known listeners, or an empty result would pass.
  assert.ok(listened.get('wheel')?.includes(path.join('shelf', 'shelf-area.js')));
  assert.ok(listened.get('frame')?.includes(path.join('lyrics', 'stage-lines', 'index.js')));
  const undeclared = [...listened.keys(), ...raised].filter((n) => !STAGE_SIGNALS.includes(n));
  assert.deepEqual(undeclared, []);
  assert.deepEqual(STAGE_SIGNALS.filter((n) => !raised.has(n)), [], 'declared but never raised');
  assert.equal(new Set(STAGE_SIGNALS).size, STAGE_SIGNALS.length, 'declared twice');
  assert.ok(Object.isFrozen(STAGE_SIGNALS));
});

test('a stage signal set: undeclared names throw; listeners run in order; a claim stops at the first taker', () => {
  const signals = createStageSignals();
  for (const call of [() => signals.on('frames', () => {}), () => signals.emit('onFrame'), () => signals.claim('Wheel', {})]) {
    assert.throws(call, /undeclared stage signal/);
  }
  assert.throws(() => declaredStageSignal('trims'), /undeclared stage signal: trims/);
  assert.throws(() => createUnavailableStage('no WebGL').on('prest', () => {}), /undeclared stage signal/);
  createUnavailableStage('no WebGL').on('preset', () => {});

  const seen = [];
  signals.on('frame', (dt, t) => seen.push(['a', dt, t]));
  signals.on('frame', (dt, t) => seen.push(['b', dt, t]));
  signals.emit('frame', 0.016, 100);
  assert.deepEqual(seen, [['a', 0.016, 100], ['b', 0.016, 100]]);

  const asked = [];
  assert.equal(signals.claim('wheel', 'e'), false, 'nobody listens: nobody takes it');
  signals.on('wheel', (e) => { asked.push(['shelf', e]); return false; });
  signals.on('wheel', (e) => { asked.push(['skull', e]); return true; });
  signals.on('wheel', (e) => { asked.push(['late', e]); return true; });
  assert.equal(signals.claim('wheel', 'e'), true);
  assert.deepEqual(asked, [['shelf', 'e'], ['skull', 'e']]);
  // Another stage's signals are its own.
  createStageSignals().emit('frame', 1, 2);
  assert.equal(seen.length, 2);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { PLAYER_HOOKS, declaredHook } from '../assets/core/signals.js';
import { addPlayerHook } from '../assets/player/hooks.js';
import { Player } from '../assets/player/engine.js';
import { ASSETS, sourceFiles } from './page-sources.mjs';

// Every way the page names a hook: calls (`player.hook('x')`, `this.hook('x')`, `this.hooks.x`)
// and registrations (`addPlayerHook(p, 'x')`, `player.hooks.x = …`, `Object.assign(player.hooks, {x: …})`).
function hookNames() {
  const called = new Map();
  const registered = new Map();
  const note = (map, name, file) => map.set(name, [...(map.get(name) ?? []), path.relative(ASSETS, file)]);
  for (const file of sourceFiles(ASSETS)) {
    const text = fs.readFileSync(file, 'utf8');
    for (const m of text.matchAll(/\bhook\(\s*['"]([A-Za-z]\w*)['"]/g)) note(called, m[1], file);
    for (const m of text.matchAll(/\bthis\.hooks\.([A-Za-z]\w*)/g)) note(called, m[1], file);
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
  assert.ok(called.get('resolveLocalMediaUrl')?.includes(path.join('player', 'engine.js')));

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

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { lazyArea } from '../assets/core/lazy-area.js';
import { registerActions, runAction } from '../assets/core/actions.js';

const quiet = async (fn) => {
  const warnings = [];
  const warn = console.warn;
  console.warn = (...args) => warnings.push(args.join(' '));
  try {
    await fn();
  } finally {
    console.warn = warn;
  }
  return warnings;
};

test('the first use loads the area once and runs its real handler with the same arguments', async () => {
  const calls = [];
  let loads = 0;
  const load = async () => {
    loads += 1;
    registerActions('value', { openTrackDetailModal: (v) => calls.push(['open', v]) });
    registerActions('index', { playArtistDetailSong: (i) => calls.push(['play', i]) });
    registerActions('none', { closeTrackDetailModal: () => calls.push(['close']) });
    return { ok: true };
  };
  const ensure = lazyArea('detail-like', load, {
    value: ['openTrackDetailModal'], index: ['playArtistDetailSong'], none: ['closeTrackDetailModal'],
  });
  // Two clicks before the module is in: one load, both handled in order.
  const first = runAction('openTrackDetailModal', 'current');
  const second = runAction('playArtistDetailSong', 3);
  assert.deepEqual([first, second], [true, true]);
  await ensure();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(loads, 1);
  assert.deepEqual(calls, [['open', 'current'], ['play', 3]]);
  // Afterwards the real handlers answer directly.
  runAction('closeTrackDetailModal');
  assert.deepEqual(calls.at(-1), ['close']);
  assert.deepEqual(await ensure(), { ok: true });
});

test('a module that does not handle a declared name is reported, not looped over', async () => {
  const warnings = await quiet(async () => {
    const ensure = lazyArea('silent', async () => ({}), { none: ['shuffleQueue'] });
    runAction('shuffleQueue');
    await ensure();
    await new Promise((r) => setTimeout(r, 0));
  });
  assert.deepEqual(warnings, ['[Areas] silent does not handle "shuffleQueue"']);
});

test('a failed load is reported and tried again on the next use', async () => {
  let attempts = 0;
  const calls = [];
  const warnings = await quiet(async () => {
    const ensure = lazyArea('flaky', async () => {
      attempts += 1;
      if (attempts === 1) throw new Error('offline');
      registerActions('none', { clearQueue: () => calls.push('cleared') });
    }, { none: ['clearQueue'] });
    await assert.rejects(ensure(), /offline/);
    runAction('clearQueue');
    await new Promise((r) => setTimeout(r, 0));
  });
  assert.equal(attempts, 2);
  assert.deepEqual(calls, ['cleared']);
  assert.match(warnings[0], /\[Areas\] flaky failed to load/);
});

test('event and keydown actions cannot be lazy (their handlers must act during the event)', () => {
  for (const kind of ['event', 'keydown']) {
    assert.throws(() => lazyArea('popover', async () => {}, { [kind]: ['toggleMiniQueue'] }), /cannot wait/);
  }
});

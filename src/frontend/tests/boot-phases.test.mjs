import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bootPhaseRan, onBootPhase, runBootPhase } from '../assets/core/boot-phases.js';

// One clock the hooks advance, so slices are decided without real time.
function clock() {
  let t = 0;
  return { now: () => t, spend: (ms) => { t += ms; } };
}

test('a sliced phase runs its hooks in order and pauses once a slice is used up', async () => {
  const c = clock();
  const log = [];
  const costs = [5, 9, 1, 30, 2, 2];
  costs.forEach((ms, i) => onBootPhase('interface', () => { log.push(`hook${i}`); c.spend(ms); }));
  onBootPhase('interface', () => { throw new Error('a broken hook'); });
  onBootPhase('interface', () => log.push('after the broken one'));
  const hooks = [];
  const pause = async () => { log.push('pause'); };
  const warn = console.warn;
  console.warn = () => {};
  try {
    await runBootPhase('interface', { runtime: 'ctx' }, {
      pause, sliceMs: 12, now: c.now, onHook: (phase, index) => hooks.push(`${phase}:${index}`),
    });
  } finally {
    console.warn = warn;
  }
  // 5 + 9 reaches 12 before hook2; hook3 alone fills a slice; 2 + 2 do not.
  assert.deepEqual(log, ['hook0', 'hook1', 'pause', 'hook2', 'hook3', 'pause', 'hook4', 'hook5', 'after the broken one']);
  assert.equal(hooks.length, 8);
  assert.equal(hooks[7], 'interface:7');
});

test('hooks registered after their phase ran run once, after the registering module, in phase order', async () => {
  const seen = [];
  runBootPhase('state', { step: 'state' });
  runBootPhase('stage', { step: 'stage' });
  assert.ok(bootPhaseRan('stage'));
  assert.ok(!bootPhaseRan('startup'));
  // A module loaded late registers its hooks in any order while it evaluates.
  onBootPhase('stage', (context) => seen.push(['stage', context.step]));
  onBootPhase('state', (context) => seen.push(['state', context.step]));
  onBootPhase('startup', () => seen.push(['startup']));
  assert.deepEqual(seen, []);
  await Promise.resolve();
  assert.deepEqual(seen, [['state', 'state'], ['stage', 'stage']]);
  // A phase that has not run keeps its hook for its own turn.
  runBootPhase('startup', {});
  assert.deepEqual(seen.at(-1), ['startup']);
  assert.equal(seen.length, 3);
});

test('an unknown phase is refused', () => {
  assert.throws(() => onBootPhase('later', () => {}), /unknown boot phase/);
});

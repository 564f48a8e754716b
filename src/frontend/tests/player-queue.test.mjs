import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PlayQueue, nextPlayMode, PLAY_MODE_LABELS } from '../assets/player/queue.js';

const song = (id) => ({ id, name: `S${id}` });
const ids = (q) => q.items.map((r) => r.id);

function queueOf(list, index, opts) {
  const q = new PlayQueue(opts);
  q.replace(list.map(song), index);
  return q;
}

test('insert as next: current item unchanged, moved copies keep one entry, empty queue appends', () => {
  const cases = [
    // queue, current, inserted, want order, want index, want returned
    [[1, 2, 3], 1, 2, [1, 2, 3], 1, 1],
    [[1, 2, 3, 4], 2, 1, [2, 3, 1, 4], 1, 2],
    [[1, 2, 3, 4], 1, 4, [1, 2, 4, 3], 1, 2],
    [[1, 2, 3], 2, 9, [1, 2, 3, 9], 2, 3],
    [[], -1, 9, [9], -1, 0],
    [[1, 2], -1, 9, [1, 2, 9], -1, 2],
  ];
  for (const [list, index, id, order, wantIndex, returned] of cases) {
    const q = queueOf(list, 0);
    q.index = index;
    assert.equal(q.insertAsNext(song(id)), returned, `insert ${id} into ${list}`);
    assert.deepEqual(ids(q), order);
    assert.equal(q.index, wantIndex);
  }
});

test('an item moved by insert-as-next keeps the queued copy and its marks', () => {
  const q = queueOf([1, 2, 3], 2);
  q.items[0]._lastPlaybackFailAt = 5;
  q.insertAsNext({ id: 1, name: 'fresh' });
  assert.deepEqual(q.items[2], { id: 1, name: 'S1', _lastPlaybackFailAt: 5 });
});

test('move to front keeps the current item current', () => {
  const cases = [
    [[1, 2, 3, 4], 1, 3, [4, 1, 2, 3], 2, 0],
    [[1, 2, 3, 4], 3, 3, [4, 1, 2, 3], 0, 0],
    [[1, 2, 3, 4], 3, 1, [2, 1, 3, 4], 3, 0],
    [[1, 2], 0, 0, [1, 2], 0, 0],
    [[1, 2], 0, 5, [1, 2], 0, -1],
    [[1, 2], 0, -1, [1, 2], 0, -1],
  ];
  for (const [list, index, at, order, wantIndex, returned] of cases) {
    const q = queueOf(list, index);
    assert.equal(q.moveToFront(at), returned);
    assert.deepEqual(ids(q), order);
    assert.equal(q.index, wantIndex);
  }
});

test('remove keeps the current item and reports an emptied queue', () => {
  const cases = [
    [[1, 2, 3, 4], 2, 0, [2, 3, 4], 1, false],
    [[1, 2, 3, 4], 2, 3, [1, 2, 3], 2, false],
    [[1, 2, 3], 2, 2, [1, 2], 1, false],
    [[1], 0, 0, [], -1, true],
    [[1, 2], 0, 7, [1, 2], 0, false],
  ];
  for (const [list, index, at, order, wantIndex, emptied] of cases) {
    const q = queueOf(list, index);
    assert.equal(q.remove(at), emptied);
    assert.deepEqual(ids(q), order);
    assert.equal(q.index, wantIndex);
  }
});

test('shuffle is Fisher-Yates and puts the playing record first', () => {
  // random() = 0 swaps each position with 0: [1,2,3,4] -> [2,3,4,1]
  const q = queueOf([1, 2, 3, 4], 2, { random: () => 0 });
  q.shuffle();
  assert.equal(q.index, 0);
  assert.equal(q.current().id, 3);
  assert.deepEqual(ids(q), [3, 2, 4, 1]);
  assert.deepEqual([...ids(q)].sort(), [1, 2, 3, 4]);
  const idle = queueOf([1, 2, 3], 0, { random: () => 0.99 });
  idle.index = -1;
  idle.shuffle();
  assert.equal(idle.index, -1);
  assert.deepEqual(ids(idle), [1, 2, 3]);
});

test('next and previous by play mode', () => {
  const cases = [
    // mode, length, index, random, next, prev
    ['loop', 3, 2, 0.5, 0, 1],
    ['loop', 3, 0, 0.5, 1, 2],
    ['single', 3, 1, 0.5, 2, 0],
    ['shuffle', 3, 0, 0.7, 2, 2],
    ['shuffle', 1, 0, 0.99, 0, 0],
    ['shuffle', 3, 0, 0.9999999999, 2, 2],
    ['loop', 0, -1, 0.5, -1, -1],
  ];
  for (const [mode, length, index, r, next, prev] of cases) {
    const q = queueOf(Array.from({ length }, (_, i) => i), index, { random: () => r });
    q.index = index;
    q.mode = mode;
    assert.equal(q.nextIndex(), next, `${mode} next`);
    assert.equal(q.prevIndex(), prev, `${mode} prev`);
  }
});

test('play modes cycle loop, shuffle, single; anything else continues with loop', () => {
  assert.deepEqual(['loop', 'shuffle', 'single', 'bogus', undefined].map(nextPlayMode),
    ['shuffle', 'single', 'loop', 'loop', 'loop']);
  assert.equal(PLAY_MODE_LABELS.single, '单曲循环');
});

test('skip target walks on from the failed item and leaves out items failed within 18 s', () => {
  let now = 100000;
  const q = queueOf([1, 2, 3, 4], 1, { now: () => now });
  q.items[2]._lastPlaybackFailAt = now - 5000;
  assert.deepEqual(q.skipTarget(1), { index: 3 });
  assert.equal(q.items[1]._lastPlaybackFailAt, now);
  q.items[3]._lastPlaybackFailAt = now - 1;
  q.items[0]._lastPlaybackFailAt = now - 18000;
  assert.deepEqual(q.skipTarget(1), { index: -1, reason: 'exhausted' });
  now += 18001;
  assert.deepEqual(q.skipTarget(1), { index: 2 });
  assert.deepEqual(queueOf([1], 0).skipTarget(0), { index: -1, reason: 'single' });
});

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { panelOpenPlan, playingRowScrollTop, openProtected } from '../assets/library/panel-rules.js';

test('what an opening panel shows', () => {
  const base = { keepTab: false, tab: 'queue', queueLength: 5, currentIndex: 2, now: 10000, lastPlayingScrollAt: -Infinity };
  const cases = [
    ['kept tab wins over everything', { keepTab: true, queueLength: 0 }, { tab: null, scrollToPlaying: false }],
    ['empty queue on the queue tab gives way to playlists', { queueLength: 0, currentIndex: -1 }, { tab: 'playlists', scrollToPlaying: false }],
    ['empty queue on another tab stays there', { queueLength: 0, currentIndex: -1, tab: 'podcasts' }, { tab: null, scrollToPlaying: false }],
    ['playing queue, other tab: back to the queue and scroll', { tab: 'playlists' }, { tab: 'queue', scrollToPlaying: true }],
    ['playing queue on the queue tab: only the scroll', {}, { tab: null, scrollToPlaying: true }],
    ['scrolled 649 ms ago: no second scroll', { lastPlayingScrollAt: 10000 - 649 }, { tab: null, scrollToPlaying: false }],
    ['scrolled 650 ms ago: scroll again', { lastPlayingScrollAt: 10000 - 650 }, { tab: null, scrollToPlaying: true }],
    ['queue without a current item: nothing changes', { currentIndex: -1, tab: 'playlists' }, { tab: null, scrollToPlaying: false }],
    ['index past the end counts as none', { currentIndex: 5 }, { tab: null, scrollToPlaying: false }],
  ];
  for (const [what, change, want] of cases) assert.deepEqual(panelOpenPlan({ ...base, ...change }), want, what);
});

test('the playing row lands at 34 % of the pane, within the scroll range', () => {
  assert.equal(playingRowScrollTop(1000, 500, 5000), 830);
  assert.equal(playingRowScrollTop(100, 500, 5000), 0, 'a row near the top needs no scroll');
  assert.equal(playingRowScrollTop(4900, 500, 4000), 4000, 'never past the end');
  assert.equal(playingRowScrollTop(300, 500, -20), 0, 'a pane that cannot scroll');
});

test('the opening is protected for 1,400 ms', () => {
  assert.deepEqual([openProtected(1399, 0), openProtected(1400, 0), openProtected(5, -Infinity)], [true, false, false]);
});

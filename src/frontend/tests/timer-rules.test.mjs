import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  clampSleepMinutes, startSleep, checkSleep, readSleepState, customMinutes, formatRemaining, stopSleep,
} from '../assets/timer/sleep-timer.js';
import { beginSession, tickSession, finishSession, emptyStats, topListened, splitArtistNames } from '../assets/timer/listen-history.js';

test('sleep minutes: 0 and non-numbers mean 30, others clamp to 1..720', () => {
  const cases = [[0, 30], ['', 30], ['abc', 30], [undefined, 30], [1000, 720], [-5, 1], [15, 15], ['90', 90], [0.4, 30]];
  for (const [input, want] of cases) assert.equal(clampSleepMinutes(input), want, String(input));
  assert.equal(customMinutes(0, 0), 1);
  assert.equal(customMinutes(12, 59), 720);
  assert.equal(customMinutes(1, 30), 90);
});

test('sleep check: countdown text, wait for the song end, fire', () => {
  const s = startSleep(readSleepState({ getItem: () => '{bad' }), 1, 0);
  assert.deepEqual([s.active, s.endsAt, s.minutes], [true, 60000, 1]);
  assert.equal(checkSleep(s, 500, {}).view.home, '将在 01:00 后关闭');
  assert.equal(formatRemaining(3600 * 1000 + 5), '1:00:01');
  const waiting = { ...s, waitCurrent: true };
  const tenLeft = checkSleep(waiting, 60000, { current: true, duration: 200, position: 190 });
  assert.equal(tenLeft.action, 'pend');
  assert.equal(tenLeft.state.pendingAfterSong, true);
  assert.equal(checkSleep(tenLeft.state, 99999999, {}).view.badge, '播完后关闭');
  assert.equal(checkSleep(waiting, 60000, { current: true, duration: 200, position: 199 }).action, 'fire');
  assert.equal(checkSleep(waiting, 60000, { current: true, duration: 0, position: 10 }).action, 'fire');
  assert.equal(checkSleep(s, 60000, { current: true, duration: 200, position: 10 }).action, 'fire');
  assert.equal(checkSleep(stopSleep(s), 60000, {}).view.settings, '未开启');
});

function play(track, seconds, { start = 0, step = 200 } = {}) {
  let session = beginSession(track, 'search', 1000, start);
  let now = 1000;
  for (let t = step; t <= seconds * 1000; t += step) {
    now += step;
    session = tickSession(session, now, { position: start + t / 1000, duration: 240, playing: true });
  }
  return { session, now };
}

test('listening history: skipped songs do not count, real listening does', () => {
  const song = { id: 1, name: 'S', artist: 'A / B、C & D' };
  let stats = emptyStats();
  const short = play(song, 20);
  stats = finishSession(stats, short.session, false, short.now);
  assert.equal(stats.history.length, 0);
  const long = play(song, 120);
  stats = finishSession(stats, long.session, false, long.now);
  assert.equal(stats.history.length, 1);
  const again = play(song, 5);
  stats = finishSession(stats, again.session, true, again.now + 1);
  assert.equal(stats.history.length, 1);
  assert.deepEqual([stats.songs['song:1'].plays, stats.songs['song:1'].completed], [2, 1]);
  assert.deepEqual(Object.keys(stats.artists).sort(), ['A', 'B', 'C', 'D']);
  assert.equal(topListened(stats).song.key, 'song:1');
});

test('a seek adds at most the wall-clock time; unknown duration counts after 30 s', () => {
  let s = beginSession({ id: 2 }, '', 0, 0);
  s = tickSession(s, 200, { position: 60.2, duration: 240, playing: true });
  assert.equal(s.listenMs, 200);
  s = tickSession(s, 10000, { position: 70, duration: 240, playing: true });
  assert.equal(s.listenMs, 200 + 4200);
  const paused = tickSession(s, 11000, { position: 70, duration: 240, playing: false }, true);
  assert.equal(paused.listenMs, s.listenMs);
  const forced = tickSession(s, 11000, { position: 70, duration: 240, playing: true }, true);
  assert.equal(forced.listenMs, s.listenMs + 1000);
  let u = beginSession({ id: 3 }, '', 0, 0);
  for (let t = 1; t <= 31; t += 1) u = tickSession(u, t * 1000, { position: t, duration: NaN, playing: true });
  assert.equal(finishSession(emptyStats(), u, false, 1).history.length, 1);
  assert.deepEqual(splitArtistNames('A feat B'), ['A feat B']);
});

// Where a starting track finds its beat map (memory, the server's cache, else an analysis a
// moment after it starts playing, stored back), and the prefetch that analyses the next queue
// items in the background. DOM-free: the player, the stage and the waits come in as `env`.

import { beatMapKey, beatCountOf, prefetchLimit, prefetchDelay, nextPrefetchCandidate } from './beat-cache.js';
import { clamp } from './dsp.js';

export const SCHEDULE = Object.freeze({ delay: 1600, minPlayback: 1.2, idleTimeout: 1400 });

/**
 * env: { cache, analysis: {analyzeTrackBeats, abortBeatAnalysis, busy}, dj: {record},
 *        player: { beatToken(), element(), queue(), currentIndex(), songAddress(record) },
 *        stage: { setMap(map), energy(), perf() }, localBusy(), skipTrackerWhilePlaying(),
 *        chip: {show, hide}, toast, log, warn, setTimeout, clearTimeout, requestIdle(fn, ms), waits }
 */
export function createBeatScheduler(env) {
  const state = {
    active: null, timer: 0, decision: '',
    prefetch: { timer: 0, running: false, generation: 0, lastKey: '', decision: '', done: [] },
  };
  const { cache } = env;
  const playing = () => { const el = env.player.element(); return !!el && !el.paused; };
  const later = (fn, ms) => env.setTimeout(fn, ms);

  function applyBeatMap(map) {
    state.active = map || null;
    env.stage.setMap(state.active);
  }

  function cancel() {
    if (state.timer) env.clearTimeout(state.timer);
    state.timer = 0;
    if (state.prefetch.timer) env.clearTimeout(state.prefetch.timer);
    state.prefetch.timer = 0;
    state.prefetch.generation += 1;
    env.analysis.abortBeatAnalysis();
    env.chip.hide();
  }

  async function findTrackBeatMap(start, address, token) {
    const key = beatMapKey(start.track);
    const inMemory = key ? cache.memory.get(key) : null;
    if (inMemory) {
      applyBeatMap(inMemory);
      env.log('beatmap 缓存命中:', inMemory.kicks?.length || 0, '个鼓点');
      schedulePrefetch(start.index, 2600);
      return;
    }
    const hit = key ? await cache.lookupBeatMap(key) : null;
    if (token !== env.player.beatToken()) return;
    if (hit) {
      applyBeatMap(hit);
      env.log('beatmap 磁盘缓存命中:', hit.kicks?.length || 0);
      schedulePrefetch(start.index, 2600);
      return;
    }
    scheduleAnalysis(key || String(start.track?.id || ''), address, token, start.track);
  }

  function scheduleAnalysis(key, address, token, record) {
    if (!key || !address) return;
    if (env.dj.record.active) {
      env.analysis.abortBeatAnalysis();
      env.chip.hide();
      return;
    }
    env.analysis.abortBeatAnalysis();
    env.chip.hide();
    if (state.timer) env.clearTimeout(state.timer);
    const current = () => token === env.player.beatToken();
    const fire = () => {
      state.timer = 0;
      const el = env.player.element();
      if (!current() || !el || el.paused) {
        state.decision = current() ? 'paused' : 'stale';
        return;
      }
      const position = Number(el.currentTime) || 0;
      if (position < SCHEDULE.minPlayback) {
        state.timer = later(fire, Math.max(500, (SCHEDULE.minPlayback - position) * 1000));
        return;
      }
      env.requestIdle(step, SCHEDULE.idleTimeout);
    };
    const step = async () => {
      if (!current() || !playing() || cache.memory.has(key)) {
        state.decision = !current() ? 'stale' : (playing() ? 'known' : 'paused');
        return;
      }
      state.decision = 'analysing';
      const hit = await cache.lookupBeatMap(key);
      if (hit) {
        if (!current()) return;
        applyBeatMap(hit);
        env.chip.hide();
        env.log('磁盘节拍缓存命中:', key);
        schedulePrefetch(env.player.currentIndex(), 1000);
        return;
      }
      if (env.analysis.busy) {
        later(() => env.requestIdle(step, 260), 420);
        return;
      }
      let map = null;
      try {
        map = await env.analysis.analyzeTrackBeats(address, token, {
          background: true, song: record, skipMusicTempo: env.skipTrackerWhilePlaying() && playing(),
        });
      } catch (error) {
        env.warn('scheduled beat analysis failed:', error);
        env.chip.hide();
        return;
      }
      if (!map || !current()) return;
      env.chip.show('节奏缓冲中…');
      const wait = clamp(340 + 260 * (Number(env.stage.energy()) || 0), 260, 720);
      env.waits.idleFrameRun(() => {
        if (!current()) return;
        cache.memory.set(key, map);
        applyBeatMap(map);
        env.chip.hide();
        env.toast(`节奏分析完成: ${beatCountOf(map)} 个视觉主拍`);
        cache.storeBeatMap(key, map, record, 'qv');
        schedulePrefetch(env.player.currentIndex(), 1000);
      }, wait, 460);
    };
    state.timer = later(fire, SCHEDULE.delay);
  }

  function schedulePrefetch(from, delay = 1800, visitedIn = null) {
    const p = state.prefetch;
    if (p.timer) env.clearTimeout(p.timer);
    p.timer = 0;
    const queue = env.player.queue();
    if (!queue.length || p.running || env.localBusy()) return;
    const visited = visitedIn ? { keys: new Set(visitedIn.keys), count: visitedIn.count } : { keys: new Set(), count: 0 };
    const perf = env.stage.perf();
    const limit = prefetchLimit(perf);
    if (limit === 0 || visited.count >= limit) {
      p.decision = `limit ${limit}`;
      return;
    }
    p.decision = 'scheduled';
    const token = env.player.beatToken();
    const generation = ++p.generation;
    const holds = () => token === env.player.beatToken() && generation === p.generation;
    p.timer = later(() => runPrefetch(from, visited, limit, holds), prefetchDelay(delay, perf));
  }

  async function runPrefetch(from, visited, limit, holds) {
    const p = state.prefetch;
    p.timer = 0;
    const queue = env.player.queue();
    if (!holds() || p.running || !queue.length || !playing() || visited.count >= limit) return;
    const cand = nextPrefetchCandidate(queue, from, env.player.currentIndex(), (k) => cache.memory.has(k), visited);
    if (!cand) {
      p.decision = 'no candidate';
      return;
    }
    visited.keys.add(cand.key);
    visited.count += 1;
    p.running = true;
    p.lastKey = cand.key;
    try {
      const hit = await cache.lookupBeatMap(cand.key);
      if (hit) {
        env.log('队列节奏磁盘缓存命中:', cand.record.name, beatCountOf(hit));
        return;
      }
      const address = await env.player.songAddress(cand.record);
      if (!address) return;
      const hidden = () => env.waits.hidden?.();
      while (holds() && env.stage.perf().interacting) await env.waits.idleWait(hidden() ? 30 : 320);
      while (holds() && env.analysis.busy) await env.waits.idleWait(hidden() ? 30 : 240);
      if (!holds() || cache.memory.has(cand.key)) return;
      const map = await env.analysis.analyzeTrackBeats(address, env.player.beatToken(), {
        background: true, prefetch: true, song: cand.record,
      });
      if (map) {
        cache.memory.set(cand.key, map);
        cache.storeBeatMap(cand.key, map, cand.record, 'qv');
        p.done.push(cand.key);
        env.log('队列节奏预热完成:', cand.record.name, beatCountOf(map));
      }
    } catch (error) {
      env.warn('queue beat prefetch failed:', error?.message || error);
    } finally {
      p.running = false;
      if (visited.count < limit && holds() && env.player.queue().length && playing()) {
        schedulePrefetch(cand.index, 2600, visited);
      } else {
        p.decision = visited.count >= limit ? `limit ${limit}` : 'stopped';
      }
    }
  }

  return {
    findTrackBeatMap, scheduleAnalysis, applyBeatMap, schedulePrefetch, cancel,
    get activeMap() { return state.active; },
    debug: () => ({ decision: state.decision, prefetch: { lastKey: state.prefetch.lastKey, running: state.prefetch.running,
      decision: state.prefetch.decision, done: [...state.prefetch.done] } }),
  };
}

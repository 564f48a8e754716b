// DJ mode: podcast episodes and local mixes get a steady low-band kick grid instead of the
// song analysis. Long (or unknown-length) episodes are analysed by the server; shorter ones
// and local files in the page. Every result is checked against the DJ token, the mode and the
// key before use. DOM-free: the browser and the stage come in as `env`.

import { buildKickGrid } from './kick-grid.js';
import { cameraBeatsOf } from './beat-map.js';
import { budgetedYield } from './waits.js';
import { TooLongError, LOCAL_ANALYSIS_MAX_BYTES, LOCAL_ANALYSIS_MAX_SECONDS } from './analysis.js';

export const LONG_EPISODE_SECONDS = 3300;
export const DJ_NOTICE_GAP_MS = 8000;

export const isHttpAddress = (address) => /^https?:\/\//i.test(String(address || ''));

/** "local:" + localKey, else "podcast:" + the first of programId, id, name. */
export function djKey(record) {
  if (!record || typeof record !== 'object') return '';
  if (record.type === 'local' && record.localKey) return `local:${record.localKey}`;
  const id = [record.programId, record.id, record.name].find((v) => v !== undefined && v !== null && String(v) !== '');
  return `podcast:${id === undefined ? '' : id}`;
}

/** A record's length in seconds (records carry ms above 10,000). */
export function djDuration(record) {
  const n = Number(record?.duration);
  if (!Number.isFinite(n) || n <= 0) return 0;
  return n > 10000 ? n / 1000 : n;
}

/** Whether the server analyses the episode (http(s) audio of unknown length or above 3,300 s). */
export const isLongEpisode = (address, duration) => isHttpAddress(address)
  && (!(duration > 0) || duration > LONG_EPISODE_SECONDS);

export const djRouteAddress = (url, duration, intro = false) => `/api/podcast/dj-beatmap?url=${encodeURIComponent(url)}`
  + `&duration=${encodeURIComponent(duration)}${intro ? '&intro=180' : ''}`;

/**
 * env: { now(), chip: {show, hide}, toast, getJson(address) → {status, ok, json},
 *        fetchBytes(address, signal?) → ArrayBuffer, decode(bytes) → buffer|null, canDecode(),
 *        waits: {idleWait, frameYield, idleFrameRun}, setTimeout, clearTimeout, requestIdle(fn, ms),
 *        stage: { useDjMap(map|null), clearSongMap(), setDj(on) }, abortSongAnalysis(), currentTime(), log, warn }
 */
export function createDjMode(env) {
  const record = {
    active: false, songKey: '', startedAt: 0, lastNoticeAt: -100000,
    tempoGap: 0, tempoConfidence: 0, sectionEnergy: 0, sectionLow: 0, sectionChange: 0, visualPulse: 0, lastBeatAt: -10,
  };
  const store = new Map();
  const state = { token: 0, timer: 0, busy: false, activeMap: null, activeKey: '' };

  const resetSection = () => Object.assign(record, {
    tempoGap: 0, tempoConfidence: 0, sectionEnergy: 0, sectionLow: 0, sectionChange: 0, visualPulse: 0, lastBeatAt: -10,
  });
  const cancelTimer = () => { if (state.timer) env.clearTimeout(state.timer); state.timer = 0; };
  const stale = (token) => token !== state.token || !record.active;

  function useMap(map, key) {
    state.activeMap = map;
    state.activeKey = map ? key : '';
    env.stage.useDjMap(map);
  }

  function setDjMode(on, track) {
    const key = on ? djKey(track) : '';
    if (record.active !== !!on || record.songKey !== key) {
      record.startedAt = env.now();
      resetSection();
    }
    record.active = !!on;
    record.songKey = key;
    env.stage.setDj(!!on);
    if (on) {
      env.stage.clearSongMap();
      env.abortSongAnalysis();
      env.chip.hide();
    } else {
      state.token += 1;
      cancelTimer();
      if (state.activeMap) useMap(null, '');
    }
  }

  function notice() {
    const t = env.now();
    if (t - record.lastNoticeAt < DJ_NOTICE_GAP_MS) return;
    record.lastNoticeAt = t;
    env.toast('DJ Mode · 离线锁拍');
  }

  function startDjTrack(start, upstream) {
    state.token += 1;
    cancelTimer();
    useMap(null, '');
    env.stage.clearSongMap();
    const key = djKey(start?.track);
    const stored = store.get(key);
    if (stored) {
      useMap(stored, key);
      env.chip.hide();
    } else {
      env.chip.show('DJ 离线锁拍准备中…');
      schedule(key, upstream, djDuration(start?.track));
    }
    notice();
  }

  function schedule(key, address, duration) {
    cancelTimer();
    if (!key || !address) return;
    const token = state.token;
    const holds = () => !stale(token) && record.songKey === key && !store.has(key);
    const attempt = () => {
      state.timer = 0;
      if (!holds()) return;
      env.requestIdle(() => {
        if (!holds()) return;
        if (state.busy) { state.timer = env.setTimeout(attempt, 900); return; }
        if (isLongEpisode(address, duration)) requestIntro(address, duration, token, key);
        runDjAnalysis(address, token, duration)
          .then((map) => { if (map) applyFull(map, key, token); })
          .catch((error) => { env.warn('podcast DJ beat analysis failed:', error); env.chip.hide(); });
      }, 900);
    };
    state.timer = env.setTimeout(attempt, 900);
  }

  async function requestIntro(address, duration, token, key) {
    try {
      const reply = await env.getJson(djRouteAddress(address, duration, true));
      if (stale(token)) return;
      const map = reply?.ok && reply.json?.ok === true ? reply.json.map : null;
      if (!map || cameraBeatsOf(map).length < 4) return;
      if (!map.partial || (state.activeMap && !state.activeMap.partial)) return;
      env.waits.idleFrameRun(() => {
        if (stale(token) || record.songKey !== key || (state.activeMap && !state.activeMap.partial)) return;
        useMap(map, key);
        env.chip.show('DJ 开头已锁拍，全曲继续分析…');
      }, 0, 240);
    } catch (error) {
      env.warn('podcast DJ intro beat analysis failed:', error);
    }
  }

  /** The full DJ analysis; null when stale or failed (a refused long local file throws). */
  async function runDjAnalysis(address, token, duration) {
    state.busy = true;
    const bail = () => { env.chip.hide(); return null; };
    try {
      env.chip.show('DJ 离线锁拍…');
      await env.waits.idleWait(520);
      if (stale(token)) return bail();
      const seconds = Math.max(0, Number(duration) || 0);
      if (isLongEpisode(address, seconds)) {
        env.chip.show('DJ 长播客后端锁拍...');
        const reply = await env.getJson(djRouteAddress(address, seconds));
        if (stale(token)) return bail();
        if (reply?.ok && reply.json?.ok === true && reply.json.map && typeof reply.json.map === 'object') return reply.json.map;
        env.warn('podcast DJ server analysis failed:', reply?.json?.error);
        return bail();
      }
      const local = !isHttpAddress(address);
      if (local && seconds > LOCAL_ANALYSIS_MAX_SECONDS) throw new TooLongError();
      const bytes = await env.fetchBytes(isHttpAddress(address) ? `/api/audio?url=${encodeURIComponent(address)}` : address);
      if (stale(token)) return bail();
      if (local && bytes.byteLength > LOCAL_ANALYSIS_MAX_BYTES) throw new TooLongError();
      env.chip.show('DJ 解码音频…');
      if (!env.canDecode()) return bail();
      let buffer = null;
      try {
        buffer = await env.decode(bytes);
      } catch (error) {
        env.warn('podcast DJ decode failed:', error);
      }
      if (!buffer || stale(token)) return bail();
      if (local && buffer.duration > LOCAL_ANALYSIS_MAX_SECONDS) throw new TooLongError();
      const map = await buildKickGrid(buffer, {
        frameYield: budgetedYield(env.waits.frameYield, () => (globalThis.performance ?? Date).now()),
        isStale: () => stale(token), chip: env.chip.show, log: env.log,
      }, env.now());
      return map && !stale(token) ? map : bail();
    } catch (error) {
      env.chip.hide();
      if (error instanceof TooLongError) throw error;
      env.warn('podcast DJ analysis failed:', error);
      return null;
    } finally {
      state.busy = false;
    }
  }

  function applyFull(map, key, token) {
    env.chip.show('DJ 锁拍完成…');
    env.waits.idleFrameRun(() => {
      if (stale(token) || record.songKey !== key) return;
      store.set(key, map);
      useMap(map, key);
      env.chip.hide();
      env.toast(`DJ 离线锁拍完成: ${Number(map.visualBeatCount) || 0} 个主拍`);
    }, 260, 360);
  }

  /** A local file's DJ map: DJ mode on for it, the map active and kept. */
  function applyLocalDjMap(track, map) {
    setDjMode(true, track);
    const key = djKey(track);
    store.set(key, map);
    useMap(map, key);
    notice();
  }

  /** Raise the token: any running or scheduled DJ work is dropped. */
  function cancel() {
    state.token += 1;
    state.busy = false;
    cancelTimer();
  }

  return {
    record, store, setDjMode, startDjTrack, runDjAnalysis, applyLocalDjMap, cancel, notice,
    get token() { return state.token; },
    get busy() { return state.busy; },
    get activeMap() { return state.activeMap; },
    debug: () => ({ active: record.active, key: record.songKey, token: state.token, busy: state.busy,
      activeKey: state.activeKey, partial: !!state.activeMap?.partial, stored: [...store.keys()] }),
  };
}

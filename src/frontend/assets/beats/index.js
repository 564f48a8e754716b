// The beats area: binds the beat-map cache client, the in-page analyses, DJ mode and the
// local-file dialog to the player (its start hooks) and the stage (the active map).

import { registerActions } from '../core/actions.js';
import { onBootPhase } from '../core/boot-phases.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { apiJson } from '../core/api-client.js';
import { quillbeatEventOptions } from '../core/lifecycle.js';
import { showToast } from '../core/toast.js';
import { openGsapModal, closeGsapModal } from '../ui/modal.js';
import { player } from '../player/index.js';
import { addPlayerHook } from '../player/hooks.js';
import { effectiveQuality, songUrlRequest } from '../player/quality.js';
import { trackProvider } from '../player/track.js';
import { createVisualSettings } from '../stage/visual-settings.mjs';
import { stageSystem, whenStage } from '../stage/stage-area.js';
import { leaveImmersiveMode } from '../chrome/chrome-area.js';
import { createWaits } from './waits.js';
import { createBeatAnalysis } from './analysis.js';
import { createBeatCache, beatMapKey, sparedBeatKeys } from './beat-cache.js';
import { createDjMode } from './dj-mode.js';
import { createBeatScheduler } from './beat-scheduler.js';
import { createLocalBeatStore } from './local-store.js';
import { createLocalBeatDialog } from './local-dialog.js';
import { cameraBeatsOf, pulseBeatsOf } from './beat-map.js';

const log = (...args) => console.info(...args);
const warn = (...args) => console.warn(...args);
const stage = () => (stageSystem()?.stage?.available ? stageSystem().stage : null);

let fallbackSettings = null;
function visualSettings() {
  const s = stage();
  if (s?.settings) return s.settings;
  if (!fallbackSettings) {
    try { fallbackSettings = createVisualSettings(localStorage, {}); } catch { fallbackSettings = {}; }
  }
  return fallbackSettings;
}

const hidden = () => document.visibilityState === 'hidden' && visualSettings().performanceBackground !== 'keep';
const waits = createWaits({
  hidden,
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  requestIdle: typeof window.requestIdleCallback === 'function' ? (fn, o) => window.requestIdleCallback(fn, o) : null,
  requestFrame: (fn) => window.requestAnimationFrame(fn),
});
waits.hidden = hidden;

// ---- beat chip (the local dialog mirrors it while it analyses)
let localDialog = null;
const chip = {
  show(text) {
    document.getElementById('beat-chip')?.classList.add('show');
    const label = document.getElementById('beat-text');
    if (label) label.textContent = text || '分析节奏…';
    localDialog?.chipText(text);
  },
  hide() { document.getElementById('beat-chip')?.classList.remove('show'); },
};

const postJson = (address, body) => apiJson(address, {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
});

const cache = createBeatCache({ getJson: (a) => apiJson(a), postJson, now: () => Date.now(), log, warn });

const analysis = createBeatAnalysis({
  fetch: (...args) => window.fetch(...args),
  AudioContextClass: window.AudioContext || window.webkitAudioContext,
  OfflineAudioContextClass: window.OfflineAudioContext || window.webkitOfflineAudioContext,
  WorkerClass: typeof window.Worker === 'function' ? window.Worker : null,
  waits, hidden, beatToken: () => player.beatToken, chip, log, warn, now: () => Date.now(),
});
window.__quillbeatBeatAnalysis = () => analysis.debug();

// The stage is built when the user enters: a map chosen before then is handed over on building.
let stageMap = null;
function setStageMap(map) {
  stageMap = map || null;
  stage()?.setBeatMap(stageMap);
}

let scheduler = null;
const dj = createDjMode({
  now: () => Date.now(), chip, toast: showToast, log, warn, waits,
  getJson: async (address) => {
    const response = await window.fetch(address);
    let json = null;
    try { json = await response.json(); } catch { json = null; }
    return { status: response.status, ok: response.ok, json };
  },
  fetchBytes: async (address) => {
    const response = await window.fetch(address);
    if (!response.ok) throw new Error(`DJ audio fetch failed: ${response.status}`);
    return response.arrayBuffer();
  },
  canDecode: () => !!(window.AudioContext || window.webkitAudioContext),
  decode: async (bytes) => {
    const ctx = new (window.AudioContext || window.webkitAudioContext)();
    try { return await ctx.decodeAudioData(bytes); } finally { try { await ctx.close(); } catch { /* closed */ } }
  },
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (id) => window.clearTimeout(id),
  requestIdle: (fn, ms) => waits.idleRun(fn, ms),
  currentTime: () => player.element?.currentTime || 0,
  abortSongAnalysis: () => analysis.abortBeatAnalysis(),
  stage: {
    useDjMap: (map) => setStageMap(map),
    clearSongMap: () => scheduler?.applyBeatMap(null),
    setDj: (on) => {
      const s = stage();
      if (!s) return;
      if (typeof s.setDjMode === 'function') s.setDjMode(on);
      else if (s.beatCam) s.beatCam.dj = on;
    },
  },
});

// The page's beat-map memory stores (key → map), trimmed by the stage's cache trims.
export const beatStores = { memory: cache.memory, dj: dj.store };

const localStore = createLocalBeatStore({ storage: (() => { try { return localStorage; } catch { return { getItem: () => null, setItem: () => {} }; } })(), warn });

function perf() {
  const s = stage();
  const settings = visualSettings();
  return {
    quality: settings.performanceQuality || 'high',
    preset: s ? s.preset : Number(settings.preset) || 0,
    interacting: s ? !!s.isInteracting() : false,
    loadClass: s ? s.renderLoadClass() : 0,
  };
}

async function songAddress(record) {
  const service = trackProvider(record);
  const quality = effectiveQuality(service, null, player.qualityState());
  const reply = await apiJson(songUrlRequest(record, service, quality));
  const url = typeof reply?.url === 'string' ? reply.url.trim() : '';
  if (!url || reply.trial || !/^https?:\/\//i.test(url)) return '';
  return `/api/audio?url=${encodeURIComponent(url)}`;
}

scheduler = createBeatScheduler({
  cache, analysis, dj, chip, toast: showToast, log, warn, waits,
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (id) => window.clearTimeout(id),
  requestIdle: (fn, ms) => waits.idleRun(fn, ms),
  localBusy: () => !!localDialog?.busy,
  skipTrackerWhilePlaying: () => false,
  player: {
    beatToken: () => player.beatToken,
    element: () => player.element,
    queue: () => player.queue.items,
    currentIndex: () => player.queue.index,
    songAddress,
  },
  stage: {
    setMap: (map) => setStageMap(map || dj.activeMap),
    energy: () => {
      const s = stage();
      return (s?.features?.beatLevel || 0) + (s?.beatCam?.kickPunch || 0);
    },
    perf,
  },
});

localDialog = createLocalBeatDialog({
  doc: document, store: localStore, cache, scheduler, dj, analysis, chip, toast: showToast, warn,
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  openModal: (el) => openGsapModal(el),
  closeModal: (el) => closeGsapModal(el),
  leaveImmersive: () => leaveImmersiveMode(),
  player: {
    beatToken: () => player.beatToken,
    bumpBeatToken: () => { player.beatToken += 1; return player.beatToken; },
    playToken: () => player.playToken,
    standalone: () => player.queue.standalone,
    element: () => player.element,
  },
  stage: { reset: () => stage()?.resetBeatCamera?.() },
});

// What the stage asks of DJ mode (its record with the section state) and the beat map in force.
Object.assign(player.hooks, {
  djRecord: () => dj.record,
  activeBeatMap: () => dj.activeMap || scheduler.activeMap,
});

// ---- player hooks
addPlayerHook(player, 'cancelBeatWork', () => {
  localDialog.trackStarted();
  scheduler.cancel();
});
addPlayerHook(player, 'visualPrep', (start, source) => {
  const podcast = !!start?.podcast;
  dj.setDjMode(podcast, start?.track);
  if (podcast) {
    dj.startDjTrack(start, source?.reply?.url || '');
    return;
  }
  scheduler.applyBeatMap(null);
  const address = source?.address || source?.reply?.url || '';
  scheduler.findTrackBeatMap(start, address, player.beatToken)
    .catch((error) => warn('beat map lookup failed:', error));
});
addPlayerHook(player, 'droppedTrack', () => {
  dj.setDjMode(false, null);
  scheduler.applyBeatMap(null);
});
addPlayerHook(player, 'localBeatLookup', (track) => {
  localDialog.findLocalBeatMap(track, player.droppedUrl || player.element?.getAttribute('src') || '')
    .catch((error) => warn('local beat lookup failed:', error));
});

registerActions('value', { selectLocalBeatMode: (value) => localDialog.selectMode(value) });
registerActions('none', {
  startLocalBeatAnalysis: () => { localDialog.start(); },
  cancelLocalBeatAnalysis: () => localDialog.cancel(),
  closeLocalBeatModal: () => localDialog.close(),
});

onBootPhase('binding', () => {
  document.addEventListener('keydown', (event) => localDialog.onKey(event), quillbeatEventOptions({}));
  cache.cacheStatus();
  // The stage's cache trims keep the memory stores small (oldest first), sparing what is in use.
  let spared = new Set();
  const sparing = (map) => {
    spared = sparedBeatKeys({ queue: player.queue.items, index: player.queue.index, prefetchedKey: scheduler.debug().prefetch.lastKey,
      djKey: dj.record.songKey, localKey: localDialog.dialog.track?.localKey || '' });
    return map;
  };
  whenStage(() => {
    if (!stage()) return;
    stage().registerCache('beatMaps', () => sparing(cache.memory), (key) => spared.has(key));
    stage().registerCache('djBeatMaps', () => sparing(dj.store), (key) => spared.has(key));
    if (stageMap) stage().setBeatMap(stageMap);
  });
});

const count = (map) => ({ camera: cameraBeatsOf(map).length, pulse: pulseBeatsOf(map).length,
  tempoSource: map?.tempoSource || '', visualBeatCount: map?.visualBeatCount ?? null, partial: !!map?.partial });
registerTestSnapshot('beats', () => {
  const current = player.currentTrack() || player.queue.standalone;
  return {
    key: beatMapKey(current),
    active: scheduler.activeMap ? count(scheduler.activeMap) : null,
    dj: { ...dj.debug(), map: dj.activeMap ? count(dj.activeMap) : null },
    memoryKeys: [...cache.memory.keys()],
    cache: { ...cache.status },
    analysis: analysis.debug(),
    schedule: scheduler.debug(),
    perf: perf(),
    local: { ...localDialog.dialog, track: localDialog.dialog.track?.localKey || '', stored: localStore.keys() },
    chip: document.getElementById('beat-chip')?.classList.contains('show') ? document.getElementById('beat-text')?.textContent : '',
  };
});

// The player's entry: one Player for the page, its actions, its boot steps, its test
// snapshot, the playback bridge of the page API, and what the stage area reads of it
// (`stagePlayerDeps`; the stage hands its system back through the `stageBuilt` hook).
import { registerActions } from '../core/actions.js';
import { onBootPhase } from '../core/boot-phases.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { registerPlaybackBridge } from '../core/page-api.js';
import { apiJson } from '../core/api-client.js';
import { quillbeatEventOptions } from '../core/lifecycle.js';
import { showToast } from '../core/toast.js';
import { createBrowserPlayer } from './browser-env.js';
import {
  bindEqualizerControls, bindVolumeControl, bindQualityControl, bindProgressBar,
  resetAudioEffectSettings, togglePanel, progressBurst,
} from './controls.js';
import { addPlayerHook } from './hooks.js';
import { ensureQualityOptions, ensureSoundSection } from './panels.js';
import { queueKey } from './track.js';
import { storedCustomCover } from '../core/song-meta.js';
import { playerStageDeps } from './stage-link.js';

export { trackProvider, providerLabel, loginProvider, otherService, trackDuration, queueKey, coverAddress }
  from './track.js';

export const player = createBrowserPlayer(window, { toast: showToast, fetchJson: (address) => apiJson(address) });

const listen = (options) => quillbeatEventOptions(options || {});

export const stagePlayerDeps = playerStageDeps(player);

// The stage's side of a start; every call tolerates a page without a stage (none is built yet,
// or it has no WebGL).
let stageSystem = null;
addPlayerHook(player, 'stageBuilt', (system) => { stageSystem = system; });
const stage = () => (stageSystem?.stage?.available ? stageSystem.stage : null);
Object.assign(player.hooks, {
  showLoadingMist: () => stage()?.showLoadingMist(),
  hideLoadingMist: () => stage()?.hideLoadingMist(),
  boostInteraction: (reason, ms) => stage()?.boostInteraction(reason, ms),
  // The engine's token is the play token the cover imaging compares with `trackToken()`.
  loadCover: (track, o = {}) => stageSystem?.loadTrackCover(track,
    { trackToken: o.token, deferHeavy: true, delay: o.delay, timeout: o.timeout }),
  // The store is read directly while the stage (built on entering) is not there yet.
  customCoverFor: (record) => (stageSystem?.cover
    ? stageSystem.cover.customCoverOf(record) : storedCustomCover(localStorage, record)) || '',
  // Without a stage's cover store there is nowhere to keep it: no answer.
  customCoverFromFile: (file) => stageSystem?.cover?.setCustomCoverFromFile?.(file),
  trackSetup: (start) => stage()?.setTrackCameraProfile(start.track),
  visualPrep: () => stage()?.setBeatMap(null),
  // Each track starts its climax detection from rest.
  resetClimax: () => stage()?.resetClimax(),
  // Playback (re)started: a loading mist left from the start fades, and the next frame renders at once.
  refreshVisualState: () => {
    const s = stage();
    if (!s) return;
    if (player.elementPlays()) s.hideLoadingMist();
    s.boostInteraction('playback', 450);
  },
  // After a seek the beat camera and its map cursors start over at the new time.
  seekCursors: () => stage()?.resetBeatCamera(),
  progressBurst: (fraction) => progressBurst(player, fraction),
  // The session's first start brings the field in quickly from wherever its reveal is.
  firstStart: () => {
    const s = stage();
    s?.fadeField(s.uniforms.uAlpha.value, 1, 220);
  },
  // While the free camera flies, Space lifts it instead of pausing.
  freeCameraActive: () => stage()?.freeCam.active === true,
});

// The small now-playing card beside the cover: its texts, the source badge, and shown.
addPlayerHook(player, 'nowPlayingChanged', (track) => {
  if (!track) return;
  const cover = stageSystem?.cover;
  if (cover) {
    cover.showTrackInfo(track, { droppedFile: player.queue.index < 0 && track === player.queue.standalone });
    return;
  }
  // Without a stage the player's own texts stand; the card and the badge still show.
  document.getElementById('control-source')?.classList.add('control-source-badge', 'control-pill');
  document.getElementById('thumb-wrap')?.classList.add('visible');
});

registerActions('none', {
  nextTrack: () => player.nextTrack(),
  prevTrack: () => player.prevTrack(),
  cyclePlayMode: () => player.cyclePlayMode(),
  shuffleQueue: () => player.shuffleQueue(),
  clearQueue: () => player.clearQueue(),
  togglePlay: () => player.togglePlay(),
  closeSourceFallbackNotice: () => player.closeSourceFallbackNotice(),
  resetAudioEffectSettings: () => resetAudioEffectSettings(player),
});
registerActions('value', { setPlaybackQuality: (name) => player.setPlaybackQuality(name) });
registerActions('index', {
  removeFromQueue: (index) => player.removeFromQueue(index),
  queueIndexNext: (index) => player.queueIndexNext(index),
});
registerActions('event', {
  toggleQualityPanel: (event) => togglePanel(player.$('quality-control'), event),
  toggleVolumePanel: (event) => togglePanel(player.$('volume-control'), event),
});
registerActions('own', { playQueueAt: (index) => player.playAt(index, { manual: true }) });

onBootPhase('state', () => player.readStoredSettings());

onBootPhase('interface', () => {
  ensureQualityOptions(document);
  ensureSoundSection(document);
  bindVolumeControl(player, listen);
  bindQualityControl(player, listen);
  bindEqualizerControls(player, listen);
  bindProgressBar(player, listen);
  window.addEventListener('pagehide', () => player.saveLastPlayback(), listen());
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') player.saveLastPlayback();
  }, listen());
});

let started = false;
onBootPhase('startup', () => {
  player.renderPlayMode();
  player.restoreLastPlayback();
  player.scheduleProgress();
  started = true;
});

registerPlaybackBridge({
  audio: () => player.element,
  wantsPlaying: () => player.wantsPlaying,
  setWantsPlaying: (flag) => { player.wantsPlaying = !!flag; },
  resumeContext: () => player.audio.resume(),
  startSilently: () => player.startPlayback({ silent: true, fade: false }),
  userVolume: () => player.audio.volume,
  outputGain: () => (player.audio.chain ? { gain: player.audio.chain.master.gain } : null),
  contextTime: () => player.audio.chain?.context.currentTime ?? 0,
  cancelFade: () => player.audio.bumpGeneration(),
  showPosition: (seconds) => {
    player.lastPosition = seconds;
    player.updateProgress();
  },
  recordNativePause: () => player.recordState('native-pause'),
  recordNativeResume: () => player.recordState('native-resume'),
  nativeSource: () => player.element?.dataset.nativePlaybackSource || '',
});

registerTestSnapshot('player', () => ({
  started,
  queue: player.queue.items.map(queueKey),
  index: player.queue.index,
  mode: player.queue.mode,
  playing: player.playing,
  wantsPlaying: player.wantsPlaying,
  phase: player.phase,
  src: player.element?.getAttribute('src') || '',
  currentTime: player.element?.currentTime || 0,
  quality: { ...player.quality },
  volume: player.audio.volume,
  graph: player.audio.built,
  hooks: Object.keys(player.hooks).filter((name) => typeof player.hooks[name] === 'function').sort(),
}));

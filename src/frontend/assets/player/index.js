// The player's entry: one Player for the page, its actions for the dispatcher, its
// controls, and the last playback restored at boot.
import { createBrowserPlayer } from './browser-env.js';
import {
  bindEqualizerControls, bindVolumeControl, bindQualityControl, bindProgressBar, bindPlayerKeys,
  resetAudioEffectSettings, togglePanel, adjustVolume, setVolume, toggleMute,
} from './controls.js';
import { trackProvider, providerLabel, loginProvider, otherService, trackDuration, queueKey, coverAddress }
  from './track.js';

export { trackProvider, providerLabel, loginProvider, otherService, trackDuration, queueKey, coverAddress };

export let player = null;

// Actions by dispatcher table.
export function playerActions(p) {
  return {
    none: {
      nextTrack: () => p.nextTrack(),
      prevTrack: () => p.prevTrack(),
      cyclePlayMode: () => p.cyclePlayMode(),
      shuffleQueue: () => p.shuffleQueue(),
      clearQueue: () => p.clearQueue(),
      togglePlay: () => p.togglePlay(),
      closeSourceFallbackNotice: () => p.closeSourceFallbackNotice(),
      resetAudioEffectSettings: () => resetAudioEffectSettings(p),
    },
    value: {
      setPlaybackQuality: (name) => p.setPlaybackQuality(name),
    },
    index: {
      removeFromQueue: (i) => p.removeFromQueue(i),
      queueIndexNext: (i) => p.queueIndexNext(i),
    },
    event: {
      toggleQualityPanel: (event) => togglePanel(p.$('quality-control'), event),
      toggleVolumePanel: (event) => togglePanel(p.$('volume-control'), event),
    },
    named: {
      playQueueAt: (i) => p.playAt(i, { manual: true }),
    },
  };
}

// env: { window, toast, fetchJson, listen (listener options with the lifecycle signal) }
export function installPlayer({ window: win, toast, fetchJson, listen = () => ({}) }) {
  if (player) return player;
  player = createBrowserPlayer(win, { toast, fetchJson });
  const doc = win.document;
  bindVolumeControl(player, listen);
  bindQualityControl(player, listen);
  bindEqualizerControls(player, listen);
  bindProgressBar(player, listen);
  bindPlayerKeys(player, listen);
  player.renderPlayMode();
  player.restoreLastPlayback();
  player.scheduleProgress();
  win.addEventListener('pagehide', () => player.saveLastPlayback(), listen());
  doc.addEventListener('visibilitychange', () => {
    if (doc.visibilityState === 'hidden') player.saveLastPlayback();
  }, listen());
  return player;
}

export { adjustVolume, setVolume, toggleMute };

// The stored last playback: the song (not its position) saved as it plays and on leaving the
// page, and shown again, paused, at the next start. A dropped file is never stored. Input: the
// player.
import { LAST_PLAYBACK_KEY, lastPlaybackRecord, sameLastPlayback, readLastPlayback } from './playback-rules.js';

export function saveLastPlayback(player) {
  if (player.saveTimer) player.env.clearTimeout(player.saveTimer);
  player.saveTimer = 0;
  const track = player.currentTrack();
  // A dropped file plays from a blob: address that dies with the page: nothing to restore.
  if (!track || track === player.queue.standalone) return;
  const el = player.element;
  const record = lastPlaybackRecord(track, {
    elementDuration: el && player.hasSource() ? el.duration : NaN,
    lastDuration: player.lastDuration,
    now: player.env.now(),
  });
  // Playback progress alone changes nothing in the record (its position is always 0).
  if (sameLastPlayback(player.read(LAST_PLAYBACK_KEY), record)) return;
  player.write(LAST_PLAYBACK_KEY, JSON.stringify(record));
}

export function clearLastPlayback(player) {
  if (player.saveTimer) player.env.clearTimeout(player.saveTimer);
  player.saveTimer = 0;
  player.lastPosition = 0;
  player.lastDuration = 0;
  player.remove(LAST_PLAYBACK_KEY);
}

export function restoreLastPlayback(player) {
  const stored = readLastPlayback(player.read(LAST_PLAYBACK_KEY));
  if (!stored) return false;
  player.queue.replace([stored.song], 0);
  player.setPlaying(false);
  player.lastPosition = 0;
  player.lastDuration = stored.duration;
  const track = player.queue.items[0];
  player.renderNowPlaying(track);
  player.hook('loadCover', track, { delay: 320, timeout: 1400, token: player.playToken });
  player.queueChanged('restore-last-playback');
  player.updateProgress();
  return true;
}

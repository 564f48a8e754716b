// What the user does to the queue from the player bar, the queue panel and the song lists:
// play mode, shuffle, clear, remove, play next. Each tells the queue's views (`queueChanged`,
// `rebuildShelf`) and says what happened. Input: the player.
import { PLAY_MODE_LABELS } from './queue.js';
import { trackName } from './track.js';

export function cyclePlayMode(player) {
  const mode = player.queue.cycleMode();
  player.renderPlayMode();
  player.toast(`播放模式: ${PLAY_MODE_LABELS[mode]}`);
  return mode;
}

export function shuffleQueue(player) {
  player.queue.shuffle();
  player.queueChanged('shuffle-queue');
  player.toast('队列已随机');
  player.hook('rebuildShelf');
}

export function clearQueue(player) {
  player.queue.clear();
  player.clearLastPlayback();
  player.queueChanged('clear-queue');
}

export function removeFromQueue(player, index) {
  if (!player.queue.valid(index)) return;
  if (player.queue.remove(index)) player.clearLastPlayback();
  // The home view follows the queue's change like every other queue view.
  player.queueChanged('remove-queue-item');
}

export function queueIndexNext(player, index) {
  const record = player.queue.items[index];
  if (!record) return;
  player.queue.insertAsNext(record);
  player.queueChanged('queue-song');
  player.hook('rebuildShelf');
  player.toast(`已设为下一首: ${trackName(record)}`);
}

export function insertAsNext(player, record) {
  const at = player.queue.insertAsNext(record);
  player.queueChanged('queue-song');
  player.hook('rebuildShelf');
  return at;
}

// The variant for search, podcasts, shelf and artist views.
export function queueAsNext(player, record) {
  if (record?.type === 'podcast-radio') return -1;
  const at = player.insertAsNext(record);
  player.toast(`已设为下一首: ${trackName(record)}`);
  return at;
}

export function moveToFront(player, index) {
  const at = player.queue.moveToFront(index);
  if (at === 0) player.queueChanged('queue-song');
  return at;
}

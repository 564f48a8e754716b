// The player's one audio element: made on first use, its events kept in the player's state
// (position, duration, playing), a source attached for a start (with the seek that resumes a
// position), and the previous track stopped. Input: the player.
import { trackDuration } from './track.js';
import { resumeSeekTarget } from './playback-rules.js';

export function ensureElement(player) {
  if (player.element) return player.element;
  const doc = player.env.document;
  const el = doc.createElement('audio');
  el.crossOrigin = 'anonymous';
  el.preload = 'auto';
  el.id = 'quillbeat-audio';
  el.hidden = true;
  doc.body.appendChild(el);
  player.element = el;
  player.audio.attachElement(el);
  bindElement(player, el);
  player.scheduleProgress();
  return el;
}

function bindElement(player, el) {
  const refresh = () => player.updateProgress();
  for (const name of ['loadedmetadata', 'durationchange', 'play', 'pause', 'emptied']) el.addEventListener(name, refresh);
  el.addEventListener('timeupdate', () => {
    if (player.keepAlive) return;
    if (el.currentTime > 0 || !(player.lastPosition > 0)) player.lastPosition = el.currentTime;
    if (Number.isFinite(el.duration) && el.duration > 0) player.lastDuration = el.duration;
    if (!player.saveTimer) player.saveTimer = player.env.setTimeout(() => player.saveLastPlayback(), 900);
    refresh();
  });
  el.addEventListener('seeked', () => {
    if (player.keepAlive) return;
    player.lastPosition = el.currentTime;
    if (Number.isFinite(el.duration) && el.duration > 0) player.lastDuration = el.duration;
    refresh();
  });
  for (const name of ['play', 'playing', 'pause', 'ended', 'emptied', 'abort', 'error']) {
    el.addEventListener(name, () => player.recordState(name === 'ended' ? 'ended' : name));
  }
  el.addEventListener('ended', () => player.onEnded());
  el.addEventListener('loadedmetadata', () => {
    const standalone = player.queue.standalone;
    if (standalone && player.queue.index < 0 && Number.isFinite(el.duration)) standalone.duration = el.duration;
  });
}

export function stopPrevious(player) {
  if (player.keepAlive) {
    player.setPlaying(false);
    return;
  }
  player.audio.bumpGeneration();
  player.attachedToken = 0;
  if (player.element) player.element.pause();
  player.setPlaying(false);
  player.recordState('track-switch');
}

function absoluteAddress(player, address) {
  try {
    return new URL(address, player.env.window.location.href).href;
  } catch {
    return address;
  }
}

export function attach(player, address, nativeAddress, start, opts) {
  let el = player.element;
  if (el) {
    player.audio.bumpGeneration();
    if (!player.keepAlive) el.pause();
  } else {
    el = player.ensureElement();
  }
  player.audio.applyVolume();
  el.loop = false;
  el.src = address;
  el.dataset.nativePlaybackSource = absoluteAddress(player, nativeAddress);
  player.attachedToken = start.token;
  const resumeAt = Number(opts.resumeAt) > 0 ? Number(opts.resumeAt) : 0;
  player.lastPosition = resumeAt;
  player.lastDuration = trackDuration(start.track) || (resumeAt ? player.lastDuration : 0);
  player.updateProgress();
  // Setting src already runs the load algorithm; a second load() would restart it.
  armResumeSeek(player, el, resumeAt, start.token);
}

function armResumeSeek(player, el, resumeAt, token) {
  if (resumeSeekTarget(resumeAt, 1e9) === null) return;
  let done = false;
  const attempt = () => {
    if (done || !player.isCurrent(token) || el.readyState < 1) return;
    const target = resumeSeekTarget(resumeAt, el.duration);
    if (target === undefined || target === null) return;
    done = true;
    el.currentTime = target;
    player.lastPosition = target;
    player.hook('seekCursors', target);
  };
  attempt();
  for (const name of ['loadedmetadata', 'durationchange', 'canplay']) el.addEventListener(name, attempt, { once: true });
  for (const ms of [120, 520, 1200]) player.env.setTimeout(attempt, ms);
}

// Starting and pausing the element (with the gain fades), play/pause from the user, and the
// silent keep-alive that holds the audio session while a Kugou address is fetched after a
// press. Input: the player.
import { SILENT_WAV, playFailureMessage } from './playback-rules.js';

export async function startPlayback(player, { manual = false, silent = false, fade = true, transientRetry = false } = {}) {
  const el = player.element;
  if (!el) return false;
  const { audio } = player;
  try {
    audio.build(el);
    if (fade !== false) {
      audio.bumpGeneration();
      audio.setGainNow(0);
    }
    if (manual) {
      const playing = el.play();
      const resumed = audio.resume();
      await playing;
      await resumed;
    } else {
      await audio.resume();
      await el.play();
    }
  } catch (error) {
    if (manual && !transientRetry && error?.name === 'AbortError' && await waitCanPlay(player, el)) {
      return player.startPlayback({ manual: true, silent, fade: false, transientRetry: true });
    }
    player.stopSilentKeepAlive();
    player.env.warn('Audio play failed:', error?.name, error?.message, el.error?.code, el.error?.message);
    audio.setGainNow(audio.volume);
    player.setPlaying(false);
    player.hook('hideLoadingMist');
    player.restoreControls();
    if (!silent) player.toast(playFailureMessage(error?.name, el.error?.code, manual));
    return false;
  }
  endKeepAliveState(player);
  await audio.resume();
  player.hook('refreshVisualState');
  player.setPlaying(true);
  player.wantsPlaying = true;
  if (fade !== false) audio.rampGain(audio.volume, 460);
  else audio.setGainNow(audio.volume);
  player.restoreControls();
  player.hook('hideLoadingMist');
  return true;
}

// An aborted play() right after a source change: wait (up to 900 ms) until the element can play.
function waitCanPlay(player, el) {
  const { env } = player;
  const started = env.now();
  return new Promise((resolve) => {
    let settled = false;
    const finish = (ok) => {
      if (settled) return;
      settled = true;
      el.removeEventListener('canplay', onCan);
      el.removeEventListener('error', onError);
      const rest = Math.max(0, 120 - (env.now() - started));
      env.setTimeout(() => resolve(ok), rest);
    };
    const onCan = () => finish(true);
    const onError = () => finish(false);
    if (el.readyState >= 2) { finish(true); return; }
    el.addEventListener('canplay', onCan);
    el.addEventListener('error', onError);
    env.setTimeout(() => finish(el.readyState >= 2), 900);
  });
}

export async function togglePlay(player) {
  if (player.toggleBusy) return;
  player.toggleBusy = true;
  try {
    player.restoreControls();
    const el = player.element;
    if (!el || !player.hasSource()) {
      if (player.queue.length && player.queue.valid(player.queue.index)) {
        await player.playAt(player.queue.index, { manual: true, resumeAt: player.lastPosition });
      }
      return;
    }
    if (el.paused || el.ended) {
      await player.startPlayback({ manual: true });
      return;
    }
    await pauseWithFade(player);
  } catch (error) {
    player.env.warn('[TogglePlay]', error);
    player.setPlaying(player.elementPlays());
    if (!player.hasSource()) player.toast('播放控制失败');
  } finally {
    player.toggleBusy = false;
  }
}

async function pauseWithFade(player) {
  const el = player.element;
  player.wantsPlaying = false;
  const generation = player.audio.bumpGeneration();
  player.audio.rampGain(0, 420);
  await player.sleep(500);
  let paused = false;
  if (generation === player.audio.generation) {
    el.pause();
    player.audio.setGainNow(0);
    paused = true;
  }
  if (!paused && !el.paused) return;
  player.setPlaying(false);
  player.hook('hideLoadingMist');
  player.hook('listeningTick');
  player.recordState('manual-pause');
  player.saveLastPlayback();
  player.hook('hideControlsSoon', 520);
}

export function startSilentKeepAlive(player) {
  try {
    const el = player.ensureElement();
    if (player.keepAlive && !el.paused) return true;
    el.pause();
    el.muted = true;
    el.loop = true;
    el.src = SILENT_WAV;
    delete el.dataset.nativePlaybackSource;
    player.keepAlive = true;
    player.audio.build(el);
    player.audio.resume();
    el.play()?.catch?.(() => {});
    return true;
  } catch (error) {
    player.env.warn('[KeepAlive]', error);
    return false;
  }
}

export function stopSilentKeepAlive(player) {
  if (!player.keepAlive) return;
  const el = player.element;
  player.keepAlive = false;
  el.loop = false;
  el.pause();
  el.removeAttribute('src');
  el.load();
  el.muted = false;
}

function endKeepAliveState(player) {
  if (!player.element) return;
  player.keepAlive = false;
  player.element.loop = false;
  player.element.muted = false;
}

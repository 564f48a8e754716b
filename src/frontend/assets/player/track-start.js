// Starting a queue item: the session of the previous one ends, the track is set up and shown,
// its address comes from the song-URL route (or the local library) and the element starts it.
// Each step raises its player hooks; a step that throws is logged and the start goes on. A start
// whose token moved on stops where it notices. Input: the player (its queue, element and hooks).
import { trackProvider, isLocalTrack, trackName } from './track.js';
import { effectiveQuality, songUrlRequest, grantedQualityNotice } from './quality.js';
import { safeMediaAddress, isHttpAddress } from './safe-address.js';
import { skipFailedTrack } from './fallback.js';
import { fallbackPort, handleNoUrl, handleStartFailure } from './start-failure.js';

function isStackOverflow(error) {
  return error instanceof RangeError || /maximum call stack size exceeded/i.test(String(error?.message || ''));
}

function guarded(player, step, fn) {
  try {
    fn();
  } catch (error) {
    player.env.warn('[PlaybackSetupStep]', step, error);
  }
}

// The previous track's work stops and this one is set up, shown and its cover asked for. `run`
// receives the token and the start as soon as they exist (a failure later still has them).
function setUpTrack(player, index, opts, run) {
  const { queue } = player;
  player.phase = 'session-finalize';
  guarded(player, 'session-finalize', () => player.hook('listeningFinalize', false));
  queue.index = index;
  const token = ++player.playToken;
  run.token = token;
  player.phase = 'cancel-previous-track';
  guarded(player, 'cancel-previous-track', () => player.hook('cancelBeatWork'));
  player.beatToken += 1;
  player.phase = 'track-setup';
  const queued = queue.items[index];
  if (!queued) throw new Error('播放队列项目不存在');
  const track = player.copyRecord(queued);
  queue.items[index] = track;
  const start = {
    index, token, track, manual: !!opts.manual,
    context: opts.context || track.radioContext || null,
    podcast: track.type === 'podcast',
    firstStart: !player.firstStarted,
  };
  run.start = start;
  guarded(player, 'track-setup', () => {
    player.queueChanged('play-queue-at-switch');
    player.stopPrevious();
    player.releaseDropped();
    queue.standalone = null;
    player.hook('trackSetup', start);
    player.renderNowPlaying(track);
  });
  player.phase = 'lyric-prep';
  guarded(player, 'lyric-prep', () => player.hook('lyricsFallback', start));
  player.phase = 'cover-load';
  guarded(player, 'cover-load', () => {
    const first = start.firstStart;
    player.hook('loadCover', track, { delay: first ? 380 : 680, timeout: first ? 1400 : 1900, token });
    player.hideTrialBanner();
    player.hook('showLoadingMist');
    player.hook('resetClimax');
    if (first) {
      player.hook('firstStart');
      player.firstStarted = true;
    }
  });
}

export async function playAt(player, index, options = {}) {
  if (!player.queue.valid(index)) return;
  const opts = { ...options };
  if (player.env.userActivation?.()) opts.manual = true;
  player.phase = 'start';
  player.hook('boostInteraction', 'track-switch', 1500);
  const run = { token: 0, start: null };
  try {
    setUpTrack(player, index, opts, run);
    const { token, start } = run;

    player.phase = 'source-url';
    const source = await resolveSource(player, start, opts);
    if (!source) return;

    player.phase = 'visual-prep';
    try {
      player.hook('visualPrep', start, source);
    } catch (error) {
      player.env.warn('[PlaybackVisualPrep]', trackName(start.track), error);
    }

    player.phase = 'audio-start';
    const played = await (source.early || player.startPlayback({ manual: opts.manual, silent: source.service === 'qq' }));
    if (!player.isCurrent(token)) return;
    if (!played) {
      await handleStartFailure(player, start, opts, source);
      return;
    }

    player.phase = 'session-begin';
    player.restoreControls();
    player.hook('sessionBegin', start);
    player.queueChanged('play-queue-at');
    player.hook('rebuildShelf');
    player.saveLastPlayback();
    player.phase = 'idle';
  } catch (error) {
    const { token, start } = run;
    player.stopSilentKeepAlive();
    player.env.warn('Play failed:', player.phase, error);
    player.hook('hideLoadingMist');
    player.restoreControls();
    if (start && player.isCurrent(token)) player.releaseStaleSource(start, opts);
    if (!isStackOverflow(error) && player.isCurrent(token) && !opts.manual && player.queue.length > 1) {
      await skipFailedTrack(fallbackPort(player), index, token, '当前歌曲加载失败，正在尝试队列里的下一首。',
        { skipOrigin: opts.skipOrigin, cause: '歌曲加载失败' });
    } else {
      player.toast(isStackOverflow(error) ? '播放准备异常，已保持播放器可操作' : `播放失败: ${error?.message || error}`);
    }
  }
}

// A local track plays from the address the local library gives for it.
async function resolveLocal(player, start, opts, service, quality) {
  const { track, token } = start;
  let address = '';
  try {
    address = player.hooks.resolveLocalMediaUrl
      ? await player.hooks.resolveLocalMediaUrl(track.localUrl) : track.localUrl;
  } catch (error) {
    player.env.warn('[MobileLocalPlayback]', error);
  }
  if (!player.isCurrent(token)) return null;
  const playable = safeMediaAddress(address);
  if (!playable) {
    player.releaseStaleSource(start, opts);
    player.hook('hideLoadingMist');
    player.toast('本地音频读取失败或已失效');
    return null;
  }
  player.attach(playable, track.localUrl, start, opts);
  return { reply: { url: playable }, service, quality, early: null };
}

// Returns the source result, or null when the start ended here.
async function resolveSource(player, start, opts) {
  const { track, token } = start;
  const service = trackProvider(track);
  const kugou = service === 'kugou';
  if (!kugou) player.stopSilentKeepAlive();
  else if (opts.manual) player.startSilentKeepAlive();
  const quality = effectiveQuality(service, opts.qualityOverride, player.qualityState());

  if (isLocalTrack(track) && track.localUrl) return resolveLocal(player, start, opts, service, quality);

  const reply = await player.env.fetchJson(songUrlRequest(track, service, quality));
  if (!player.isCurrent(token)) {
    player.stopSilentKeepAlive();
    return null;
  }
  const url = reply && typeof reply.url === 'string' ? reply.url.trim() : '';
  // The media proxy takes http(s) only; any other address counts as none.
  if (!url || !isHttpAddress(url)) {
    player.stopSilentKeepAlive();
    await handleNoUrl(player, start, opts, reply || {}, quality, service);
    return null;
  }
  const notice = grantedQualityNotice(service, quality, reply,
    { qualitySwitch: !!opts.qualitySwitch, preference: player.quality.preference });
  if (notice) player.showSourceNotice(notice.title, notice.body);
  player.showTrialBanner(track, reply);
  const address = `/api/audio?url=${encodeURIComponent(url)}`;
  player.attach(address, address, start, opts);
  const early = kugou && opts.manual ? player.startPlayback({ manual: true }) : null;
  return { reply, service, quality, early, address };
}

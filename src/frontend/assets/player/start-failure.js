// What the player does when a start fails: no playable address (a lower QQ quality, the same
// song on the other service, a skip, or the restriction notice), an element that would not
// start (QQ quality retry, one Kugou retry, or a notice), and giving up when nothing in the
// queue plays. The decisions live in fallback.js; this is their side on the page. Input: the
// player.
import { trackDuration, trackName } from './track.js';
import { qqQualityRetry, otherServiceFallback } from './fallback.js';

// The shape fallback.js works against.
export function fallbackPort(player) {
  return {
    queue: player.queue,
    state: player.quality,
    isCurrent: (t) => player.isCurrent(t),
    startAt: (index, options) => player.playAt(index, options),
    notice: (title, body) => player.showSourceNotice(title, body),
    hideMist: () => player.hook('hideLoadingMist'),
    fetchJson: (address) => player.env.fetchJson(address),
    copy: (r) => player.copyRecord(r),
    queueChanged: (reason) => { player.queueChanged(reason); player.hook('rebuildShelf'); },
    giveUp: (index, reason, cause) => player.giveUp(index, reason, cause),
  };
}

export async function handleNoUrl(player, start, opts, reply, quality, service) {
  const { track, index, token } = start;
  player.releaseStaleSource(start, opts);
  const port = fallbackPort(player);
  if (service === 'qq' && await qqQualityRetry(port, track, index, token, opts, reply, quality)) return;
  if (await otherServiceFallback(port, track, reply, index, token, opts)) return;
  if (player.isCurrent(token)) player.showRestriction(track, reply);
}

export async function handleStartFailure(player, start, opts, source) {
  const { track, index, token } = start;
  if (source.service === 'qq'
    && await qqQualityRetry(fallbackPort(player), track, index, token, opts, source.reply, source.quality)) return;
  if (source.service === 'kugou' && !opts.kugouPlaybackRetried && player.isCurrent(token)) {
    player.showSourceNotice('酷狗播放地址同步中', '首次启动未完成，正在自动重试。');
    await player.sleep(700);
    if (player.isCurrent(token)) await player.playAt(index, { ...opts, kugouPlaybackRetried: true });
    return;
  }
  player.restoreControls();
  if (opts.manual) player.toast('播放启动失败，请重新选择歌曲');
  else player.showSourceNotice('歌曲已载入', '点击播放器中间的播放按钮继续播放。');
}

// A start that got no source of its own: the element still holds the previous track's, which a
// press on play would resume under this track's name. It is let go (a quality switch keeps it:
// that is the same song). Play then starts this track again.
export function releaseStaleSource(player, start, opts = {}) {
  const el = player.element;
  if (!el || player.keepAlive || opts.qualitySwitch || player.attachedToken === start.token) return;
  player.lastPosition = Number(opts.resumeAt) > 0 ? Number(opts.resumeAt) : 0;
  player.lastDuration = trackDuration(start.track) || 0;
  if (el.getAttribute('src')) {
    player.audio.bumpGeneration();
    el.pause();
    el.removeAttribute('src');
    delete el.dataset.nativePlaybackSource;
    el.load();
  }
  player.updateProgress();
}

// Nothing in the queue would start: the item that was asked for is shown again, not playing,
// and the user is told so and why.
export function giveUp(player, index, reason, cause) {
  const track = player.queue.items[index];
  if (track && player.queue.index !== index) {
    player.queue.index = index;
    player.renderNowPlaying(track);
    player.hook('loadCover', track, { delay: 0, timeout: 1400, token: player.playToken });
    player.queueChanged('playback-gave-up');
    player.hook('rebuildShelf');
    // Whatever the element holds belongs to another item now.
    player.releaseStaleSource({ track, token: -1 }, {});
  }
  player.phase = 'idle';
  player.setPlaying(player.elementPlays());
  player.hook('hideLoadingMist');
  player.restoreControls();
  const name = trackName(track) || '当前歌曲';
  const why = cause ? `：${cause}` : '';
  const rest = reason === 'single' ? '队列里没有其他歌曲。' : '队列里的其他歌曲也都无法播放。';
  player.showSourceNotice('无法播放', `「${name}」无法播放${why}。${rest}`);
  player.toast(`无法播放「${name}」${why}`);
}

// What happens when a start gets no playable address: a lower QQ quality, the same song
// on the other service, or a skip to the next queue item. The page's effects come in
// through `player` so the decisions run without a browser:
//   queue (PlayQueue), state { qqCap, preference }, isCurrent(token), startAt(index, options),
//   notice(title, body), hideMist(), fetchJson(address), copy(record), queueChanged(reason),
//   giveUp(index, reason, cause) (nothing more to try: show that item as not playable).
import { trackProvider, providerLabel, otherService, isLocalTrack, isPodcastTrack, trackName } from './track.js';
import { qqRetryPlan, qualityLabel, restrictionReason, failureCause } from './quality.js';
import { sameSongOnOtherService, substituteQuery } from './same-song.js';

// `skipOrigin`: the queue item the user (or the end of a track) asked for; skips carry it along so
// that, when nothing in the queue plays, the player comes back to that item and says why.
// `cause`: why the item at `index` failed, for that message.
export async function skipFailedTrack(player, index, token, message, { skipOrigin, cause } = {}) {
  player.hideMist();
  if (!player.isCurrent(token)) return;
  const origin = player.queue.valid(skipOrigin) ? skipOrigin : index;
  const { index: target, reason } = player.queue.skipTarget(index);
  if (reason) {
    player.giveUp?.(origin, reason, cause || '');
    return;
  }
  player.notice('已跳过受限歌曲', message || '未找到同名同歌手的另一个平台版本，正在播放下一首。');
  player.queue.index = target;
  await player.startAt(target, { fallbackDepth: 0, skipOrigin: origin });
}

export async function qqQualityRetry(player, record, index, token, options, reply, requested) {
  const plan = qqRetryPlan({
    tried: options.qqQualityTried || [],
    requested,
    level: reply ? reply.level : undefined,
    preference: player.state.preference,
  });
  if (!plan.candidate || !player.isCurrent(token)) return false;
  if (plan.cap) player.state.qqCap = plan.cap;
  player.notice('QQ 音质自动兼容', `当前音质启动失败，正在切到 ${qualityLabel(plan.candidate)}。`);
  await player.startAt(index, { ...options, qualityOverride: plan.candidate, qqQualityTried: plan.tried });
  return true;
}

export async function findOnOtherService(player, record) {
  const query = substituteQuery(record);
  if (!query) return null;
  const address = otherService(record) === 'qq'
    ? `/api/qq/search?keywords=${encodeURIComponent(query)}&limit=8`
    : `/api/search?keywords=${encodeURIComponent(query)}&limit=12`;
  const reply = await player.fetchJson(address);
  const list = Array.isArray(reply?.songs) ? reply.songs
    : Array.isArray(reply?.result?.songs) ? reply.result.songs : [];
  // A search route's failure is an "error" beside an empty list: the search failed, nothing was "not found".
  if (!list.length && reply?.error !== undefined && reply?.error !== null && reply?.error !== '') {
    throw new Error(String(reply.error));
  }
  const match = list.find((song) => song && typeof song === 'object' && sameSongOnOtherService(record, song));
  return match ? player.copy(match) : null;
}

// Options a substitute starts with: the user's intent carries over, quality attempts of
// the other service do not.
function substituteOptions(options) {
  const { qualityOverride, qualitySwitch, qqQualityTried, kugouPlaybackRetried, ...rest } = options;
  return { ...rest, fallbackDepth: 1 };
}

// true: handled (switched or skipped); false: the caller shows the restriction notice.
export async function otherServiceFallback(player, record, reply, index, token, options = {}) {
  const skip = { skipOrigin: options.skipOrigin, cause: failureCause(record, reply) };
  if (options.fallbackDepth > 0) {
    await skipFailedTrack(player, index, token, '自动换源后的版本仍不可播，正在播放下一首。', skip);
    return true;
  }
  if (isLocalTrack(record) || isPodcastTrack(record)) return false;
  const reason = restrictionReason(reply);
  const source = providerLabel(record);
  const target = otherService(record) === 'qq' ? 'QQ 音乐' : '网易云';
  player.notice('正在自动换源', `${source} 当前不可播，正在查找 ${target} 的同名同歌手版本。`);
  let found;
  try {
    found = await findOnOtherService(player, record);
  } catch {
    if (player.isCurrent(token)) await skipFailedTrack(player, index, token, '自动换源搜索失败，正在播放下一首。', skip);
    return true;
  }
  if (!player.isCurrent(token)) return true;
  if (found) {
    found.autoFallbackFrom = trackProvider(record);
    player.queue.items[index] = found;
    player.queueChanged('source-fallback');
    player.notice('已自动切换音源', `${trackName(record) || '当前歌曲'} 已从 ${source} 切到 ${target}。`);
    await player.startAt(index, substituteOptions(options));
    return true;
  }
  if (reason === 'login_required') return false;
  await skipFailedTrack(player, index, token, `没有找到同名同歌手的 ${target} 版本，正在播放下一首。`, skip);
  return true;
}

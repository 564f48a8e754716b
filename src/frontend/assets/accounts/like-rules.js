// Which songs can be liked or collected, the liked-songs playlist test and the collect
// failure texts.
import { present, trackProvider, isLocalTrack, isPodcastTrack } from '../player/track.js';

export function likeKind(song) {
  if (!song || isLocalTrack(song) || isPodcastTrack(song)) return null;
  const service = trackProvider(song);
  if (service === 'qq') return null;
  if (service === 'kugou') return present(song.hash) || present(song.id) ? 'kugou' : null;
  return present(song.id) ? 'netease' : null;
}

export function likeKey(song) {
  if (!song) return '';
  if (trackProvider(song) === 'kugou') return String(present(song.hash) ? song.hash : song.id ?? '').toUpperCase();
  return present(song.id) ? String(song.id) : '';
}

export function isLikedPlaylist(found, title) {
  if (found && Number(found.specialType) === 5) return true;
  const name = String(present(title) ? title : found?.name ?? '');
  return /我喜欢|喜欢的音乐|liked/i.test(name);
}

// A reply is a success when it carries no "error" and "success" is not false.
export const replySucceeded = (reply) => !!reply && !present(reply.error) && reply.success !== false;

// The NetEase like route passes the service's own "code" through: anything but 200 is a refusal
// (a session the service no longer accepts answers 301), not a like.
export const neteaseLikeSucceeded = (reply) => replySucceeded(reply) && (!present(reply.code) || Number(reply.code) === 200);

export function collectFailureText(reply) {
  if (!reply) return '收藏失败';
  if (reply.error === 'LOGIN_REQUIRED') return '登录后可同步到网易云';
  const detail = [reply.error, reply.message, reply.msg].find(present);
  if (!present(detail)) return '收藏失败';
  if (/exist|重复|已存在|already/i.test(String(detail))) return '歌曲已在歌单中';
  return `收藏失败: ${detail}`;
}

// Kugou likes retry: waits before the second and third try.
export const KUGOU_LIKE_WAITS = [0, 650, 1300];

export async function withRetries(attempt, waits, sleep) {
  let last = null;
  for (const wait of waits) {
    if (wait) await sleep(wait);
    try {
      last = await attempt();
      if (replySucceeded(last)) return { ok: true, reply: last };
    } catch (error) {
      last = { error: error?.message || 'KUGOU_LIKE_FAILED' };
    }
  }
  return { ok: false, reply: last, error: present(last?.error) ? String(last.error) : 'KUGOU_LIKE_FAILED' };
}

// Like checks: an answer is applied unless four or more newer checks started meanwhile.
export const likeCheckApplies = (started, counterNow) => counterNow - started < 4;

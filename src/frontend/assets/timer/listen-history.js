// Listening history: a session per started track, counted when it was really listened to,
// folded into the stored history and per-song / per-artist statistics.
import { queueKey, coverAddress, providerLabel, trackName, present } from '../player/track.js';

export const LISTEN_STATS_KEY = 'quillbeat-listen-stats-v1';
export const HISTORY_LIMIT = 180;
const TICK_CAP_MS = 4200;
const FORCED_CAP_MS = 1500;
const ADDITION_LIMIT_MS = 8000;

export function emptyStats() {
  return { history: [], songs: {}, artists: {}, updatedAt: 0 };
}

export function readStats(storage) {
  try {
    const raw = JSON.parse(storage.getItem(LISTEN_STATS_KEY) || 'null');
    if (!raw || typeof raw !== 'object') return emptyStats();
    const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
    return {
      history: Array.isArray(raw.history) ? raw.history.slice(0, HISTORY_LIMIT) : [],
      songs: obj(raw.songs), artists: obj(raw.artists), updatedAt: Number(raw.updatedAt) || 0,
    };
  } catch {
    return emptyStats();
  }
}

export function writeStats(storage, stats) {
  try { storage.setItem(LISTEN_STATS_KEY, JSON.stringify(stats)); } catch { /* session only */ }
}

export function beginSession(track, context, now, position = 0) {
  return {
    key: queueKey(track), track: { ...track }, context: context || '', startedAt: now,
    lastWall: now, lastPosition: position, listenMs: 0, furthest: 0,
  };
}

// audio: { position (s), duration (s), playing }. forced: a tick made on finishing or pausing.
export function tickSession(session, now, audio, forced = false) {
  if (!session) return session;
  const wall = Math.max(0, now - session.lastWall);
  const advance = Math.max(0, (Number(audio.position) - session.lastPosition) * 1000);
  let add = 0;
  if (advance > 0) add = Math.min(advance, wall, TICK_CAP_MS);
  else if (forced && audio.playing) add = Math.min(wall, FORCED_CAP_MS);
  const next = { ...session, lastWall: now, lastPosition: Number(audio.position) || 0 };
  if (add > 0 && add < ADDITION_LIMIT_MS) next.listenMs = session.listenMs + add;
  const duration = Number(audio.duration);
  if (duration > 0) next.furthest = Math.max(session.furthest, Math.min(1, (Number(audio.position) || 0) / duration));
  next.duration = duration > 0 ? duration : session.duration || 0;
  return next;
}

export function sessionCounts(session, completed) {
  if (completed) return true;
  if (session.listenMs >= 45000) return true;
  if (session.furthest >= 0.5) return true;
  return !(session.duration > 0) && session.listenMs >= 30000;
}

export function splitArtistNames(artist) {
  return String(artist ?? '').split(/\s*[/,]\s*|、|&/).map((s) => s.trim()).filter(Boolean);
}

// Returns the new statistics, or the old ones when the session does not count.
export function finishSession(stats, session, completed, now) {
  if (!session || !sessionCounts(session, completed)) return stats;
  const t = session.track;
  const entry = {
    key: session.key, id: t.id, mid: t.mid, mediaMid: t.mediaMid, type: t.type || 'song',
    sourceKey: t.source || t.provider || '', name: trackName(t) || '未知歌曲', artist: t.artist || '',
    cover: coverAddress(t, 220) || t.cover || '', source: providerLabel(t), playedAt: now,
    listenMs: Math.round(session.listenMs), completed: !!completed,
  };
  if (present(session.context)) entry.context = session.context;
  const history = [entry, ...stats.history.filter((h) => h.key !== session.key)].slice(0, HISTORY_LIMIT);
  const old = stats.songs[session.key] || { plays: 0, listenMs: 0, completed: 0 };
  const songs = {
    ...stats.songs,
    [session.key]: {
      key: session.key, name: entry.name, artist: entry.artist, cover: entry.cover, source: entry.source,
      plays: old.plays + 1, listenMs: old.listenMs + entry.listenMs, completed: old.completed + (completed ? 1 : 0),
      lastPlayedAt: now,
    },
  };
  const artists = { ...stats.artists };
  for (const name of splitArtistNames(t.artist)) {
    const a = artists[name] || { name, plays: 0, listenMs: 0 };
    artists[name] = { name, plays: a.plays + 1, listenMs: a.listenMs + entry.listenMs, lastPlayedAt: now };
  }
  return { history, songs, artists, updatedAt: now };
}

const byPlays = (a, b) => b.plays - a.plays || b.listenMs - a.listenMs || b.lastPlayedAt - a.lastPlayedAt;

export function topListened(stats) {
  return {
    song: Object.values(stats.songs).sort(byPlays)[0] || null,
    artist: Object.values(stats.artists).sort(byPlays)[0] || null,
  };
}

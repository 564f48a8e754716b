// Rules of the song detail and artist views: artist names, ids, name matching and durations.
import { present, trackProvider, isLocalTrack, isPodcastTrack, formatTime } from '../player/track.js';

export function artistNames(artist) {
  return String(artist ?? '').split(/\s*(?:\s\/\s|,|、)\s*/).map((s) => s.trim()).filter(Boolean);
}

const allDigits = (v) => /^\d+$/.test(String(v));

// NetEase songs that can be liked are the only ones with a NetEase artist page.
export function neteaseArtistId(song) {
  if (!isLikeableNetease(song)) return '';
  if (present(song.artistId)) return String(song.artistId);
  const found = Array.isArray(song.artists) ? song.artists.find((a) => present(a?.id)) : null;
  return found ? String(found.id) : '';
}

export function qqSingerMid(song) {
  if (!song || trackProvider(song) !== 'qq') return '';
  for (const name of ['artistMid', 'singerMid']) if (present(song[name])) return String(song[name]);
  if (present(song.artistId) && !allDigits(song.artistId)) return String(song.artistId);
  const a = Array.isArray(song.artists) ? song.artists[0] : null;
  if (a && present(a.mid)) return String(a.mid);
  if (a && present(a.id) && !allDigits(a.id)) return String(a.id);
  return '';
}

export function isLikeableNetease(song) {
  return !!song && trackProvider(song) === 'netease' && !isLocalTrack(song) && !isPodcastTrack(song) && present(song.id);
}

const ARTIST_NOISE = /[\s·・,，、/\\|&＋+_-]+/g;
const ARTIST_MARKS = /[()（）[\]【】"'“”‘’]/g;
export const normalizeArtistName = (s) => String(s ?? '').toLowerCase().replace(ARTIST_NOISE, '').replace(ARTIST_MARKS, '');

export function artistNameMatches(names, name) {
  const other = normalizeArtistName(name);
  if (!other) return false;
  return (names || []).some((n) => {
    const one = normalizeArtistName(n);
    return !!one && (one === other || one.includes(other) || other.includes(one));
  });
}

// The first artist a lookup searches for: "A feat. B", "A / B", "A & B", "A、B" all give A.
export function firstArtistForLookup(artist) {
  const parts = String(artist ?? '').split(/\s*[/,]\s*|、|&|\s(?:feat|ft)\.?\s/i);
  return parts.map((s) => s.trim()).find(Boolean) || '';
}

// Seconds of a record: a value above 1,000 counts as milliseconds.
export function detailDurationSeconds(song, playingDuration = 0) {
  const raw = ['duration', 'durationMs', 'dt'].map((k) => song?.[k]).find(present);
  const n = Number(raw);
  if (Number.isFinite(n) && n > 0) return n > 1000 ? n / 1000 : n;
  return playingDuration > 0 ? playingDuration : 0;
}

export function formatDetailDuration(seconds) {
  return seconds > 0 ? formatTime(seconds) : '未知';
}

export function serviceDisplayName(song) {
  if (isLocalTrack(song)) return '本地上传';
  if (isPodcastTrack(song)) return '网易云播客';
  const s = trackProvider(song);
  return s === 'qq' ? 'QQ 音乐' : s === 'kugou' ? '酷狗音乐' : '网易云音乐';
}

export function albumText(song) {
  if (isPodcastTrack(song)) return present(song.radioName) ? String(song.radioName) : 'Podcast';
  return present(song?.album) ? String(song.album) : '未知';
}

export function commentDate(ms) {
  const d = new Date(Number(ms));
  return Number.isFinite(d.getTime()) ? d.toLocaleDateString('zh-CN', { month: 'short', day: 'numeric' }) : '';
}

export const COMMENT_PAGE_SIZE = 18;

// The comments request of a song; `offset` pages NetEase comments (the QQ route has one page).
export function commentsRequest(song, offset = 0) {
  if (!song) return null;
  if (trackProvider(song) === 'qq' && !isLocalTrack(song)) {
    if (offset > 0) return null;
    const mid = song.mid ?? song.songmid ?? song.id;
    return `/api/qq/song/comments?id=${encodeURIComponent(song.id ?? '')}&mid=${encodeURIComponent(mid ?? '')}&limit=${COMMENT_PAGE_SIZE}`;
  }
  if (isLikeableNetease(song)) {
    const page = offset > 0 ? `&offset=${offset}` : '';
    return `/api/song/comments?id=${encodeURIComponent(song.id)}&limit=${COMMENT_PAGE_SIZE}${page}`;
  }
  return null;
}

// Adds a page of comments to those shown: a comment already shown (same id) is not repeated,
// since the service's recommended order can shift between two page requests.
export function mergeCommentPage(shown, page) {
  const seen = new Set(shown.map((c) => c?.id).filter(present).map(String));
  const added = [];
  for (const c of Array.isArray(page) ? page : []) {
    if (!c || typeof c !== 'object') continue;
    if (present(c.id)) {
      if (seen.has(String(c.id))) continue;
      seen.add(String(c.id));
    }
    added.push(c);
  }
  return { comments: shown.concat(added), added: added.length };
}

// Whether another page can be asked for after a page of `received` comments: only NetEase
// pages; a short page ends the list, and a known total ends it once that many are shown.
// `offset` is where the next page starts: the route counts pages of the page size, so it is
// the number of comments received so far, not the number shown after duplicates are dropped.
export function commentPaging({ song, offset, received, added, total }) {
  if (!isLikeableNetease(song)) return { more: false, offset };
  const next = offset + received;
  const known = Number(total);
  let more = received >= COMMENT_PAGE_SIZE;
  if (total !== null && total !== undefined && total !== '' && Number.isFinite(known)) more = more && next < known;
  // A full page that brought nothing new would ask for the same page forever.
  if (offset > 0 && added === 0) more = false;
  return { more, offset: next };
}

export function artistRequest(song) {
  const id = neteaseArtistId(song);
  if (id) return `/api/artist/detail?id=${encodeURIComponent(id)}&limit=36`;
  const mid = qqSingerMid(song);
  if (mid) return `/api/qq/artist/detail?mid=${encodeURIComponent(mid)}&limit=36`;
  return null;
}

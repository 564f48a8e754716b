// Search ranking: one score per song for the typed query, then NetEase and QQ Music results
// merged into one list. Pure functions; the search area feeds them the routes' "songs".
import {
  knownTitleArtists, VARIANT_QUERY_WORDS, VARIANT_TEXT_PATTERN, QQ_ONLY_SINGER_PATTERN, QQ_ONLY_SINGER_GIVEN_NAME,
} from './search-data.js';
import { present, trackProvider } from '../player/track.js';

const BRACKETED = /[（(【[][\s\S]*?[）)】\]]/g;
const NOISE = /[\s·・,，。.!！?？'"“”‘’|\-_/]+/g;

const text = (value) => (present(value) ? String(value) : '');
const length = (s) => [...s].length;

export function normalizeSearchText(value) {
  return text(value).toLowerCase().replace(BRACKETED, '').replace(NOISE, '');
}

export function isVariantQuery(q) {
  const lower = text(q).toLowerCase();
  return VARIANT_QUERY_WORDS.some((word) => lower.includes(word));
}

export function isVariantText(t) {
  return VARIANT_TEXT_PATTERN.test(text(t));
}

export function queryBoostsQq(q) {
  const lower = text(q).toLowerCase();
  return lower.split(/\s+/).includes('qq') || lower.includes('qq音乐') || lower.includes('qq音樂')
    || QQ_ONLY_SINGER_PATTERN.test(lower) || lower.includes(QQ_ONLY_SINGER_GIVEN_NAME);
}

export function queryNamesArtist(q, artist) {
  if (!text(artist)) return false;
  if (QQ_ONLY_SINGER_PATTERN.test(text(q)) && QQ_ONLY_SINGER_PATTERN.test(text(artist))) return true;
  const a = normalizeSearchText(artist);
  return length(a) >= 2 && normalizeSearchText(q).includes(a);
}

export function titleOwnArtists(q, song) {
  const nq = normalizeSearchText(q);
  const name = normalizeSearchText(song?.name);
  const out = [];
  for (const row of knownTitleArtists) {
    const hit = row.titles.some((form) => {
      const f = normalizeSearchText(form);
      return f && (nq.includes(f) || name === f || name.includes(f));
    });
    if (!hit) continue;
    for (const artist of row.artists) if (!out.includes(artist)) out.push(artist);
  }
  return out;
}

export function isTitleOwnArtist(song, artists) {
  const a = normalizeSearchText(song?.artist);
  if (!a || !artists?.length) return false;
  return artists.some((listed) => {
    const n = normalizeSearchText(listed);
    return n && (n.includes(a) || a.includes(n));
  });
}

const overlaps = (x, y) => !!x && !!y && (x === y || x.includes(y) || y.includes(x));

export function isCoverOfKnownTitle(q, song, index, ownArtists) {
  if (isTitleOwnArtist(song, ownArtists)) return false;
  const nq = normalizeSearchText(q);
  const n = normalizeSearchText(song?.name);
  if (!nq || !n) return false;
  if (!(n === nq || nq.includes(n) || n.startsWith(nq))) return false;
  const album = normalizeSearchText(song?.album);
  if (overlaps(album, n) || (album && album === nq)) return true;
  if (isVariantText(combinedText(song))) return true;
  return index > 0;
}

function combinedText(song) {
  return `${text(song?.name)} ${text(song?.artist)} ${text(song?.album)}`.toLowerCase();
}

export function scoreSearchResult(song, q, index = 0) {
  const Q = normalizeSearchText(q);
  const N = normalizeSearchText(song?.name);
  const A = normalizeSearchText(song?.artist);
  const L = normalizeSearchText(song?.album);
  const T = combinedText(song);
  const V = isVariantQuery(q);
  const D = queryNamesArtist(q, song?.artist);
  const O = titleOwnArtists(q, song);
  const P = isTitleOwnArtist(song, O);
  const nameOverlaps = !!N && !!Q && (N === Q || Q.includes(N) || N.includes(Q));
  let score = 0;
  if (N && Q) {
    if (N === Q) score += 90;
    else if (N.startsWith(Q)) score += 55;
    else if (N.includes(Q)) score += 32;
  }
  if (N && Q && Q.includes(N)) score += length(N) >= 2 ? 68 : 18;
  if (P && nameOverlaps) score += 122;
  else if (!V && O.length && nameOverlaps) score -= 58;
  if (D) score += 96;
  else if (A && Q.includes(A)) score += 64;
  else if (A && Q && A.includes(Q)) score += 22;
  if (D && N && Q.includes(N)) score += 34;
  if (QQ_ONLY_SINGER_PATTERN.test(text(q)) && !D) score -= 28;
  if (L && (L.includes(Q) || Q.includes(L))) score += 8;
  if (trackProvider(song) === 'qq') score += queryBoostsQq(q) ? 48 : 4;
  if (song?.playable === false) score -= 12;
  if (!V) {
    if (isVariantText(T)) score -= D ? 76 : 96;
    if (T.includes('live') || T.includes('现场')) score -= D ? 28 : 42;
    if (O.length && isCoverOfKnownTitle(q, song, index, O)) score -= 46;
  }
  return score - 0.75 * index;
}

export function searchIdentity(song) {
  const service = trackProvider(song);
  const id = present(song.mid) ? song.mid : present(song.id) ? song.id : `${text(song.name)}|${text(song.artist)}`;
  return `${service}:${id}`;
}

export function mergeSearchResults(netease, qq, limit, q) {
  const seen = new Set();
  const merged = [];
  for (const list of [netease, qq]) {
    (Array.isArray(list) ? list : []).forEach((song, index) => {
      if (!song || !present(song.name)) return;
      const identity = searchIdentity(song);
      if (seen.has(identity)) return;
      seen.add(identity);
      merged.push({ ...song, _searchScore: scoreSearchResult(song, q, index) });
    });
  }
  // Array.prototype.sort is stable: equal scores keep their merge order.
  merged.sort((a, b) => b._searchScore - a._searchScore);
  return merged.slice(0, limit);
}

// Whether two records of different services are the same song: equal normalised
// titles and at least one shared artist.
import { trackName } from './track.js';

const BRACKETED = /[（(【[][\s\S]*?[）)】\]]/g;
const NOISE = /[\s·・,，。.!！?？'"“”‘’|\-_/]+/g;

export function normalizeSearchText(text) {
  return String(text ?? '').toLowerCase().replace(BRACKETED, '').replace(NOISE, '');
}

const ARTIST_SPLIT = /\s*(?:[/,、&]|\s(?:feat|ft)\.?\s)\s*/i;

export function artistNames(record) {
  if (!record) return [];
  const names = [];
  if (Array.isArray(record.artists)) {
    for (const entry of record.artists) if (entry && entry.name != null) names.push(String(entry.name));
  }
  if (typeof record.artist === 'string') names.push(...record.artist.split(new RegExp(ARTIST_SPLIT, 'gi')));
  return names.map((name) => normalizeSearchText(name.trim())).filter(Boolean);
}

export function firstArtistText(record) {
  if (!record) return '';
  if (typeof record.artist === 'string' && record.artist.trim()) return record.artist;
  const first = Array.isArray(record.artists) ? record.artists.find((a) => a && a.name) : null;
  return first ? String(first.name) : '';
}

export function sameSongOnOtherService(a, b) {
  const title = normalizeSearchText(trackName(a));
  if (!title || title !== normalizeSearchText(trackName(b))) return false;
  const mine = artistNames(a);
  const theirs = new Set(artistNames(b));
  return mine.length > 0 && theirs.size > 0 && mine.some((name) => theirs.has(name));
}

// The search a substitute is looked for with: name and artist, trimmed.
export function substituteQuery(record) {
  return `${trackName(record)} ${firstArtistText(record)}`.trim();
}

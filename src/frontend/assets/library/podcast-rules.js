// What the podcast lists show: the radio and episode lines, the "我的播客" cards, and which
// member of a reply holds the radios. Pure functions; podcasts.js draws them.
import { present, formatTime } from '../player/track.js';

const SEP = '  ·  ';

// The radio routes have answered under "podcasts" and under "radios"; either is read.
export function radioList(reply) {
  if (Array.isArray(reply?.podcasts)) return reply.podcasts;
  if (Array.isArray(reply?.radios)) return reply.radios;
  return [];
}

export function formatFollows(subCount) {
  return `${Math.round(Number(subCount) / 1000)}k follows`;
}

export function formatEpisodeDuration(ms) {
  return formatTime(Math.floor(Number(ms) / 1000));
}

const countable = (v) => present(v) && Number.isFinite(Number(v));

/** The radio row's line; without any fact the list's fallback line, else "NetEase Radio". */
export function radioMetaLine(radio, fallback = '') {
  const r = radio || {};
  const parts = [
    present(r.djName) ? String(r.djName) : '',
    countable(r.programCount) ? `${r.programCount} episodes` : '',
    countable(r.subCount) ? formatFollows(r.subCount) : '',
  ].filter(Boolean);
  if (parts.length) return parts.join(SEP);
  return fallback || 'NetEase Radio';
}

/** The episode row's line: the radio (else the episode's artist), its host when that differs, the length. */
export function episodeMetaLine(episode, radio) {
  const ep = episode || {};
  const r = radio || {};
  const who = [r.name, ep.radioName, ep.artist].find(present);
  const parts = [who ? String(who) : ''];
  if (present(r.djName) && r.djName !== ep.artist) parts.push(String(r.djName));
  if (Number(ep.duration) > 0) parts.push(formatEpisodeDuration(ep.duration));
  return parts.filter(Boolean).join(SEP);
}

/**
 * A "我的播客" card. The collection's "title" (the server has also sent it as "name"), its
 * count (else the number of items it carries), the count line without a dangling separator
 * when there is no "sub", and the first item's cover when it has none of its own.
 */
export function collectionCard(collection) {
  const c = collection || {};
  const items = Array.isArray(c.items) ? c.items : [];
  const title = [c.title, c.name].find(present);
  const count = countable(c.count) ? Number(c.count) : items.length;
  const cover = present(c.cover) ? c.cover : items.map((i) => i?.cover).find(present) || '';
  return {
    key: present(c.key) ? String(c.key) : '',
    title: title ? String(title) : '',
    cover,
    provider: 'netease',
    meta: present(c.sub) ? `${count} 项 · ${c.sub}` : `${count} 项`,
  };
}

/** A collection of episodes plays at once; one of radios is listed. */
export function collectionItemsAreEpisodes(reply, items) {
  return reply?.itemType === 'voice' || items?.[0]?.type === 'podcast';
}

export function collectionRadioMeta(radio) {
  const r = radio || {};
  const who = [r.djName, r.artist].find(present) || 'Podcast';
  return countable(r.programCount) ? `${who} · ${r.programCount} 集` : String(who);
}

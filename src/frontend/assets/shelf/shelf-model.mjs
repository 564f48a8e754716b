// What the 3D shelf shows, without a scene: the items (the person's playlists and podcast
// collections, or the play queue), the window of cards that exist around the centre, the
// route each playlist's tracks come from, and the pane switch at the end of a pane.

import { formatPlayCount } from './shelf-rules.mjs';
import { collectionCard } from '../library/podcast-rules.js';

export const CARD_RADIUS = 5; // cards built on each side of the centre: 11 at most
export const PANE_SWITCH_STEPS = 3;

const PROVIDER_TAG = { netease: 'NE', qq: 'QQ', kugou: 'KG' };

/** The playlist id the shelf keys a card by: QQ and Kugou ids carry their service. */
export function shelfPlaylistId(provider, id) {
  if (provider === 'qq') return `qq:${id}`;
  if (provider === 'kugou') return `kugou:${id}`;
  return String(id);
}

/** The address of a card's tracks (or items), by its key. */
export function tracksAddress(playlistId) {
  const key = String(playlistId ?? '');
  if (key.startsWith('podcast:')) return `/api/podcast/my/items?key=${encodeURIComponent(key.slice(8))}&limit=36`;
  if (key.startsWith('qq:')) return `/api/qq/playlist/tracks?id=${encodeURIComponent(key.slice(3))}`;
  if (key.startsWith('kugou:')) return `/api/kugou/playlist/tracks?id=${encodeURIComponent(key.slice(6))}`;
  return `/api/playlist/tracks?id=${encodeURIComponent(key)}`;
}

function playlistItem(p) {
  const provider = PROVIDER_TAG[p.provider] ? p.provider : 'netease';
  const count = Math.max(0, Math.trunc(Number(p.trackCount) || 0));
  return {
    type: 'playlist',
    title: String(p.name ?? ''),
    sub: `${PROVIDER_TAG[provider]} · ${count} 首 · 播放 ${formatPlayCount(p.playCount)}`,
    tag: p.subscribed ? '收藏歌单' : '我的歌单',
    cover: p.cover ?? '',
    playlistId: shelfPlaylistId(provider, p.id),
    provider,
  };
}

// The server names its collections ("name") and may leave out the count and cover: the panel's
// card rules fill them from the items.
function podcastItem(c) {
  const card = collectionCard(c);
  const given = c.count == null || c.count === '' ? NaN : Number(c.count);
  const count = Number.isFinite(given) ? Math.max(0, Math.trunc(given)) : (Array.isArray(c.items) ? c.items.length : 0);
  return {
    type: 'podcastCollection',
    title: card.title,
    sub: `${count} items`,
    cover: card.cover,
    tag: '我的播客',
    podcastKey: String(c.key ?? ''),
    itemType: c.itemType ?? '',
    playlistId: `podcast:${c.key ?? ''}`,
  };
}

function queueItems(queue, currentIndex) {
  return queue.map((t, i) => ({
    type: 'queue',
    title: String(t?.name ?? t?.title ?? ''),
    sub: String(t?.artist || '未知歌手'),
    cover: t?.cover ?? '',
    tag: i === currentIndex ? '正在播放' : `#${i + 1}`,
    queueIndex: i,
  }));
}

/**
 * The items for the current state. `pane` ("mine" or "fav") falls back to the other when it is
 * empty. Answers { source: 'library' | 'queue', pane, items, podcastCount }.
 */
export function shelfItems({
  signedIn = false, playlists = [], podcasts = [], queue = [], currentIndex = -1, pane = 'mine', merged = false,
  showPodcasts = true,
}) {
  const mine = playlists.filter((p) => !p.subscribed).map(playlistItem);
  const fav = playlists.filter((p) => p.subscribed).map(playlistItem);
  const pods = showPodcasts ? podcasts.map(podcastItem) : [];
  if (signedIn && (playlists.length || pods.length)) {
    if (merged) return { source: 'library', pane: 'mine', items: [...mine, ...pods, ...fav], podcastCount: pods.length };
    const mineItems = [...mine, ...pods];
    let shown = pane === 'fav' ? 'fav' : 'mine';
    if (shown === 'mine' && !mineItems.length) shown = 'fav';
    else if (shown === 'fav' && !fav.length) shown = 'mine';
    return { source: 'library', pane: shown, items: shown === 'mine' ? mineItems : fav, podcastCount: pods.length };
  }
  return { source: 'queue', pane: 'queue', items: queueItems(queue, currentIndex), podcastCount: 0 };
}

/** The indices of the cards that exist around the centre. */
export function cardWindow(centre, count, radius = CARD_RADIUS) {
  if (count <= 0) return [];
  const c = Math.max(0, Math.min(count - 1, Math.round(centre)));
  const out = [];
  for (let i = Math.max(0, c - radius); i <= Math.min(count - 1, c + radius); i += 1) out.push(i);
  return out;
}

/** What opening a card does. */
export function cardAction(item) {
  if (!item) return { kind: 'empty' };
  if (item.type === 'queue') return { kind: 'playQueue', index: item.queueIndex };
  if (item.type === 'playlist' || item.type === 'podcastCollection') {
    return { kind: 'loadPlaylist', playlistId: item.playlistId, title: item.title };
  }
  return { kind: 'empty' };
}

/**
 * Scrolling past the end of a pane: after more than three extra steps at the last card of
 * "mine" the shelf moves to "fav", and back from the first card of "fav". Answers the new
 * overflow count and the pane to switch to (or null).
 */
export function paneOverflow({ pane, merged, centre, count, step, overflow = 0 }) {
  if (merged || !step) return { overflow: 0, switchTo: null };
  const atEnd = pane === 'mine' && step > 0 && centre >= count - 1;
  const atStart = pane === 'fav' && step < 0 && centre <= 0;
  if (!atEnd && !atStart) return { overflow: 0, switchTo: null };
  const next = overflow + 1;
  if (next > PANE_SWITCH_STEPS) return { overflow: 0, switchTo: atEnd ? 'fav' : 'mine' };
  return { overflow: next, switchTo: null };
}

export const paneToast = (pane) => (pane === 'fav' ? '收藏歌单' : '我的歌单');

// The library panel: the queue view, the user's playlists of the three services with their
// detail view, and loading a playlist into the queue.
import { apiJson } from '../core/api-client.js';
import { showToast } from '../core/toast.js';
import { player } from '../player/index.js';
import { trackProvider } from '../player/track.js';
import { h, fill, byId, coverThumb, emptyLine, skeletonRows, staggerIn } from '../ui/rows.js';
import { isLoggedIn, anyLoggedIn } from '../accounts/session.js';
import { isLiked, isLikeBusy, markPlaylistLiked, requestLikeStates } from '../accounts/likes.js';
import { renderPodcastCollections, setPodcastCollections } from './podcasts.js';
import {
  OWED_REDRAW_DELAY_MS, panelOpenPlan, playingRowScrollTop, openProtected,
} from './panel-rules.js';

export const FILTER_KEY = 'quillbeat-playlist-source-filter-v1';
export const PINNED_KEY = 'quillbeat-playlist-panel-pinned-v1';
const SOURCES = [['netease', '网易云'], ['qq', 'QQ 音乐'], ['kugou', '酷狗音乐']];
const SOURCE_TITLES = { netease: '网易云歌单', qq: 'QQ 音乐歌单', kugou: '酷狗音乐歌单' };
const SOURCE_TAGS = { netease: 'NE', qq: 'QQ', kugou: 'KG' };
const SERVICE_NAMES = { netease: 'Netease', qq: 'QQ Music', kugou: 'Kugou' };
const TRACK_ROUTES = { netease: '/api/playlist/tracks?id=', qq: '/api/qq/playlist/tracks?id=', kugou: '/api/kugou/playlist/tracks?id=' };
const PAGE = 28;
const DETAIL_PAGE = 64;
const DETAIL_MORE = 48;

const state = {
  lists: { netease: null, qq: null, kugou: null },
  shown: PAGE,
  tab: 'queue',
  detail: { key: '', loading: false, playlist: null, tracks: [], token: 0, renderLimit: DETAIL_PAGE, query: '', service: '' },
};
export const libraryState = state;

// The panel's own open/close bookkeeping: a queue redraw owed while nobody can see it, the
// keep-tab request an opener leaves, and when it last opened or scrolled to the playing row.
const panel = {
  visible: false, owed: false, keepTabOnce: false, openedAt: -Infinity, lastPlayingScroll: -Infinity, openTimer: 0,
  opens: 0,
};
export const libraryPanelState = panel;
let miniOpen = false;
const now = () => performance.now();
// The panes scroll; the panel itself does not.
const pane = (id) => byId(id);

const store = () => { try { return window.localStorage; } catch { return null; } };
const readKey = (k) => { try { return store()?.getItem(k) || ''; } catch { return ''; } };
const writeKey = (k, v) => { try { store()?.setItem(k, v); } catch { /* ignored */ } };

export function userPlaylists() {
  return SOURCES.flatMap(([s]) => state.lists[s] || []);
}
export const playlistsLoaded = () => SOURCES.some(([s]) => state.lists[s] !== null);

export function dropPlaylists(service) {
  state.lists[service] = null;
  renderPlaylistList();
}

export function availableSources() {
  return SOURCES.filter(([s]) => isLoggedIn(s) || (state.lists[s] || []).length);
}

export function selectedSource() {
  const available = availableSources().map(([s]) => s);
  const stored = readKey(FILTER_KEY);
  return available.includes(stored) ? stored : available[0] || '';
}

const tag = (list, provider) => (Array.isArray(list) ? list : []).map((p) => ({ ...p, provider }));

let refreshing = null;
export async function refreshUserPlaylists(force = false) {
  if (!anyLoggedIn()) {
    state.shown = PAGE;
    fill(byId('pl-list'), emptyLine('登录后显示个人歌单'));
    fill(byId('playlist-source-filter'), []);
    setPodcastCollections(null);
    fill(byId('podcast-list'), emptyLine('登录后显示我的播客'));
    return;
  }
  if (force) state.shown = PAGE;
  const need = force || !playlistsLoaded() || (isLoggedIn('qq') && !state.lists.qq?.length) || (isLoggedIn('kugou') && !state.lists.kugou?.length);
  if (!need) {
    renderPlaylistList();
    renderPodcastCollections();
    return;
  }
  if (refreshing) return refreshing;
  if (!playlistsLoaded()) {
    fill(byId('pl-list'), skeletonRows(3));
    fill(byId('podcast-list'), skeletonRows(3));
  }
  const get = (on, url, member) => (on ? apiJson(url).then((r) => r?.[member] || []) : Promise.resolve([]));
  refreshing = Promise.all([
    get(isLoggedIn('netease'), '/api/user/playlists', 'playlists'),
    get(isLoggedIn('qq'), '/api/qq/user/playlists', 'playlists'),
    get(isLoggedIn('kugou'), '/api/kugou/user/playlists', 'playlists'),
    get(isLoggedIn('netease'), '/api/podcast/my', 'collections'),
  ]).then(([ne, qq, kg, podcasts]) => {
    state.lists = { netease: tag(ne, 'netease'), qq: tag(qq, 'qq'), kugou: tag(kg, 'kugou') };
    setPodcastCollections(Array.isArray(podcasts) ? podcasts : []);
    renderPlaylistList();
    renderPodcastCollections();
    player.hook('rebuildShelf', 'refresh-user-playlists');
  }).catch((error) => {
    console.warn('User playlists failed:', error?.message || error);
  }).finally(() => { refreshing = null; });
  return refreshing;
}

// ---- tabs ----
const TAB_ALIASES = { queue: 'queue', playlists: 'playlists', pl: 'playlists', podcasts: 'podcasts', podcast: 'podcasts' };
export function switchPlaylistTab(value) {
  const tab = TAB_ALIASES[value] || 'queue';
  // A tab chosen while the panel is closed is what the next opening shows.
  if (!libraryPanelVisible()) panel.keepTabOnce = true;
  state.tab = tab;
  const panes = { queue: 'queue-pane', playlists: 'pl-pane', podcasts: 'podcast-pane' };
  const tabs = { queue: 'tab-queue', playlists: 'tab-pl', podcasts: 'tab-podcast' };
  for (const [name, id] of Object.entries(panes)) byId(id)?.classList.toggle('active', name === tab);
  for (const [name, id] of Object.entries(tabs)) byId(id)?.classList.toggle('active', name === tab);
  if (tab === 'queue') renderQueuePanel('tab');
  else refreshUserPlaylists(false);
}

export function togglePlaylistPanelPinned() {
  const el = byId('playlist-panel');
  const pinned = !(readKey(PINNED_KEY) === '1');
  writeKey(PINNED_KEY, pinned ? '1' : '0');
  if (!libraryPanelVisible()) panel.keepTabOnce = true;
  applyPinned(pinned);
  showToast(pinned ? '左侧歌单已常开' : '左侧歌单已恢复自动隐藏');
  if (pinned && el) {
    el.classList.add('show');
    el.setAttribute('aria-hidden', 'false');
  }
}

export function applyPinned(pinned = readKey(PINNED_KEY) === '1') {
  const el = byId('playlist-panel');
  el?.classList.toggle('pinned', pinned);
  const button = el?.querySelector('[data-action="togglePlaylistPanelPinned"]');
  button?.setAttribute('title', pinned ? '取消常开歌单' : '常开歌单');
}

// ---- opening the panel ----
export function libraryPanelVisible() {
  const el = byId('playlist-panel');
  return !!el && ['show', 'peek', 'pinned', 'mobile-open'].some((c) => el.classList.contains(c));
}

/** An opener that wants the current tab kept asks before it opens the panel. */
export function requestKeepTabOnOpen() {
  panel.keepTabOnce = true;
}

/** True for 1,400 ms after the panel opened: whatever hides the panel by itself waits. */
export function libraryPanelProtected() {
  return openProtected(now(), panel.openedAt);
}

/** Hides the panel; an automatic hide (auto: true) is refused while the opening is protected or pinned. */
export function hideLibraryPanel({ auto = false } = {}) {
  const el = byId('playlist-panel');
  if (!el) return false;
  if (auto && (libraryPanelProtected() || el.classList.contains('pinned'))) return false;
  el.classList.remove('show', 'peek');
  el.setAttribute('aria-hidden', 'true');
  return true;
}

function scrollToPlayingRow() {
  const scroller = pane('queue-pane');
  const row = byId('queue-list')?.querySelector('.queue-row.now');
  if (!scroller || !row) return;
  const rowTop = row.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
  scroller.scrollTop = playingRowScrollTop(rowTop, scroller.clientHeight, scroller.scrollHeight - scroller.clientHeight);
  panel.lastPlayingScroll = now();
}

function slideIn(el) {
  // `translate` composes with the stylesheet's transform transition instead of replacing it.
  el.animate?.([{ translate: '-12px 0' }, { translate: '0 0' }], { duration: 220, easing: 'cubic-bezier(.22, 1, .36, 1)' });
}

function onPanelOpened(el) {
  panel.openedAt = now();
  panel.opens += 1;
  const keepTab = panel.keepTabOnce || el.dataset.preserveTabOnOpen === '1';
  panel.keepTabOnce = false;
  const plan = panelOpenPlan({
    keepTab, tab: state.tab, queueLength: player.queue.items.length, currentIndex: player.queue.index,
    now: panel.openedAt, lastPlayingScrollAt: panel.lastPlayingScroll,
  });
  if (plan.tab) switchPlaylistTab(plan.tab);
  let animated = false;
  if (plan.scrollToPlaying) {
    if (panel.owed) { renderQueuePanel('panel-open'); animated = true; }
    scrollToPlayingRow();
  }
  // Only a shown panel slides; a peeking one (the guide, the phone's drawer) just appears.
  if (el.classList.contains('show') && !el.classList.contains('peek')) slideIn(el);
  clearTimeout(panel.openTimer);
  panel.openTimer = setTimeout(() => {
    if (!libraryPanelVisible()) return;
    if (panel.owed) renderQueuePanel('panel-open');
    else if (!animated && state.tab === 'queue') staggerIn(byId('queue-list')?.children || [], { delay: 0.01, duration: 0.2, max: 16 });
  }, OWED_REDRAW_DELAY_MS);
}

function watchPanelOpening() {
  const el = byId('playlist-panel');
  if (!el || typeof MutationObserver !== 'function') return;
  panel.visible = libraryPanelVisible();
  new MutationObserver(() => {
    const visible = libraryPanelVisible();
    if (visible && !panel.visible) {
      panel.visible = true;
      onPanelOpened(el);
    } else if (!visible) panel.visible = false;
  }).observe(el, { attributes: true, attributeFilter: ['class'] });
}

// ---- queue view ----
function likeButton(song, action, index) {
  const liked = isLiked(song);
  return h('button', {
    type: 'button', class: `row-like${liked ? ' liked' : ''}${isLikeBusy(song) ? ' busy' : ''}`,
    dataset: { action, index, stopPropagation: 'true' }, title: liked ? '取消红心' : '红心喜欢', 'aria-label': liked ? '取消红心' : '红心喜欢', text: '♥',
  });
}

function artistLink(song, action, index, extra = {}) {
  return h('button', { type: 'button', class: 'row-artist-link', dataset: { action, index, stopPropagation: 'true', ...extra }, text: song.artist || '未知歌手' });
}

/**
 * Draws the queue. While neither the panel nor the pop-over is visible the redraw is only owed
 * and done when the panel opens, unless the caller says `defer: false`.
 */
export function renderQueuePanel(reason = '', { defer = true } = {}) {
  if (defer && !libraryPanelVisible() && !miniOpen) {
    panel.owed = true;
    return;
  }
  panel.owed = false;
  const list = byId('queue-list');
  if (list) {
    const items = player.queue.items;
    if (!items.length) {
      fill(list, emptyLine('队列为空，搜索后点 + 设为下一首'));
      // Nothing to show on the queue tab of an open panel: the playlists come forward. Not when
      // the user has just chosen the queue tab.
      if (reason !== 'tab' && state.tab === 'queue' && libraryPanelVisible()) switchPlaylistTab('playlists');
    } else {
      fill(list, items.map((song, index) => h('div', {
        class: `queue-row${index === player.queue.index ? ' now' : ''}`, dataset: { action: 'playQueueAt', index },
      }, [
        coverThumb(song, 60, 38),
        h('div', { class: 'row-text' }, [h('div', { class: 'row-name', text: song.name || '' }), artistLink(song, 'openQueueArtist', index)]),
        likeButton(song, 'toggleLikeQueueIndex', index),
        h('button', { type: 'button', class: 'row-btn', dataset: { action: 'queueIndexNext', index, stopPropagation: 'true' }, title: '下一首播放', text: '下' }),
        h('button', { type: 'button', class: 'row-btn', dataset: { action: 'collectQueueIndex', index, stopPropagation: 'true' }, title: '收藏到歌单', text: '＋' }),
        h('button', { type: 'button', class: 'row-btn', dataset: { action: 'removeFromQueue', index, stopPropagation: 'true' }, title: '移除', text: '×' }),
      ])));
      if (reason === 'panel-open') staggerIn(list.children, { delay: 0.01, duration: 0.2, max: 16 });
    }
  }
  renderMiniQueue();
}

function renderMiniQueue() {
  const pop = byId('mini-queue-popover');
  if (!pop) return;
  const items = player.queue.items;
  const at = player.queue.index;
  const count = items.length ? `${items.length} 首${at >= 0 ? ` · 正在播放 ${at + 1}` : ''}` : '0 首';
  const rows = items.length ? items.map((song, index) => h('div', {
    class: `mini-queue-row${index === at ? ' now' : ''}`, dataset: { action: 'playQueueAt', index },
  }, [
    coverThumb(song, 60, 32),
    h('div', { class: 'row-text' }, [h('div', { class: 'row-name', text: song.name || '' }), h('div', { class: 'row-artist', text: song.artist || '' })]),
    h('button', { type: 'button', class: 'row-btn', dataset: { action: 'queueIndexNext', index, stopPropagation: 'true' }, title: '下一首播放', text: '下' }),
    h('button', { type: 'button', class: 'row-btn', dataset: { action: 'removeFromQueue', index, stopPropagation: 'true' }, title: '移除', text: '×' }),
  ])) : [emptyLine('队列为空，先搜索或打开歌单')];
  fill(pop, [h('div', { class: 'mini-queue-count', text: count }), ...rows]);
}

export function toggleMiniQueue(event) {
  event?.stopPropagation?.();
  miniOpen = !miniOpen;
  const pop = byId('mini-queue-popover');
  pop?.classList.toggle('show', miniOpen);
  if (miniOpen && pop) {
    renderMiniQueue();
    const row = pop.querySelector('.now');
    if (row) pop.scrollTop = Math.max(0, row.offsetTop - pop.clientHeight * 0.42);
  }
}
export function closeMiniQueue() {
  miniOpen = false;
  byId('mini-queue-popover')?.classList.remove('show');
}

// ---- playlist list and detail ----
export function setPlaylistSourceFilter(value) {
  if (!SOURCES.some(([s]) => s === value)) return;
  writeKey(FILTER_KEY, value);
  closeDetail();
  state.shown = PAGE;
  renderPlaylistList();
}

function closeDetail() {
  state.detail = { ...state.detail, key: '', loading: false, tracks: [], playlist: null, query: '', token: state.detail.token + 1 };
}

function playlistCard(p) {
  const service = trackProvider(p);
  return h('button', {
    type: 'button', class: `pl-card ${service}-source`, 'aria-label': `打开歌单：${p.name || ''}`,
    dataset: { playlistId: p.id, playlistProvider: service, playlistTitle: p.name || '' },
  }, [
    coverThumb(p, 88, 44, 'pl-card-cover'),
    h('span', { class: 'pl-card-text' }, [
      h('span', { class: 'pl-card-name', text: p.name || '' }),
      h('span', { class: `tag-source ${service}`, text: SOURCE_TAGS[service] }),
      h('span', { class: 'pl-card-meta', text: `${Number(p.trackCount) || 0} 首 · ${p.creator || ''}` }),
    ]),
  ]);
}

export function renderPlaylistList() {
  const list = byId('pl-list');
  if (!list) return;
  const sources = availableSources();
  const filter = byId('playlist-source-filter');
  const selected = selectedSource();
  if (filter) {
    filter.hidden = !sources.length;
    fill(filter, sources.map(([s, text]) => h('button', {
      type: 'button', class: `pl-source-tab${s === selected ? ' active' : ''}`, dataset: { action: 'setPlaylistSourceFilter', value: s }, text,
    })));
  }
  if (!anyLoggedIn() && !playlistsLoaded()) {
    fill(list, emptyLine('登录后显示个人歌单'));
    return;
  }
  const all = selected ? state.lists[selected] || [] : [];
  if (!all.length) {
    fill(list, emptyLine('未找到歌单'));
    return;
  }
  const shown = all.slice(0, state.shown);
  const children = [h('div', { class: 'pl-source-label', text: SOURCE_TITLES[selected] })];
  const detailKey = state.detail.key;
  for (const p of shown) {
    children.push(playlistCard(p));
    if (detailKey && detailKey === `${trackProvider(p)}:${p.id}`) children.push(renderDetail());
  }
  if (all.length > shown.length) {
    children.push(h('button', { type: 'button', class: 'glass-btn pl-load-more', dataset: { plLoadMore: '1' }, text: `加载更多 ${shown.length}/${all.length}` }));
  }
  fill(list, children);
}

function detailMatches() {
  const q = state.detail.query.trim().toLocaleLowerCase();
  if (!q) return state.detail.tracks;
  return state.detail.tracks.filter((t) => [t.name, t.artist, t.album].some((v) => String(v ?? '').toLocaleLowerCase().includes(q)));
}

function renderDetail() {
  const d = state.detail;
  const p = d.playlist || {};
  const matches = detailMatches();
  const shown = matches.slice(0, d.renderLimit);
  const total = d.tracks.length;
  const counter = d.loading ? '载入中' : d.query.trim() ? `${matches.length} 条结果` : `${shown.length}/${total}`;
  const search = h('input', {
    type: 'search', class: 'pl-detail-search', placeholder: '搜索歌名、歌手或专辑', 'aria-label': '检索歌单歌曲',
    dataset: { plDetailSearch: '1' }, value: d.query,
  });
  search.value = d.query;
  const rows = [];
  if (d.loading) rows.push(h('div', { class: 'pl-detail-row placeholder' }, [h('div', { class: 'row-name', text: '正在载入歌单' }), h('div', { class: 'row-artist', text: '请稍候' })]));
  else if (!total) rows.push(emptyLine('歌单暂无可播放歌曲'));
  else if (!matches.length) rows.push(emptyLine(`没有找到“${d.query.trim()}”`));
  else {
    for (const t of shown) {
      const index = d.tracks.indexOf(t);
      rows.push(h('div', { class: 'pl-detail-row', dataset: { plDetailRow: index } }, [
        coverThumb(t, 60, 38),
        h('div', { class: 'row-text' }, [h('div', { class: 'row-name', text: t.name || '' }),
          h('button', { type: 'button', class: 'row-artist-link', dataset: { plDetailArtist: index }, text: t.artist || '未知歌手' })]),
      ]));
    }
    if (matches.length > shown.length) rows.push(h('button', { type: 'button', class: 'glass-btn', dataset: { plDetailLoadMore: '1' }, text: `加载更多 ${shown.length}/${matches.length}` }));
    else if (matches.length > DETAIL_PAGE) rows.push(emptyLine(`已显示全部 ${matches.length} 首`, 'pl-detail-all'));
  }
  return h('div', { class: 'pl-detail' }, [
    h('div', { class: 'pl-detail-head' }, [
      coverThumb(p, 96, 48, 'pl-detail-cover'),
      h('div', { class: 'pl-detail-meta' }, [
        h('div', { class: 'pl-detail-name', text: p.name || '歌单详情' }),
        h('div', { class: 'pl-detail-sub', text: `${Number(p.trackCount) || total} 首 · ${p.creator || SERVICE_NAMES[d.service] || 'Netease'}` }),
        h('div', { class: 'pl-detail-counter', text: counter }),
      ]),
    ]),
    h('div', { class: 'pl-detail-tools' }, [
      h('button', { type: 'button', class: 'glass-btn', dataset: { plDetailPlay: '1' }, disabled: d.loading || !total, text: '播放歌单' }),
      h('button', { type: 'button', class: 'glass-btn', dataset: { plDetailCollapse: '1' }, text: '收起歌曲' }),
      h('button', { type: 'button', class: 'glass-btn', dataset: { plDetailTop: '1' }, text: '回到顶部' }),
    ]),
    h('div', { class: 'pl-detail-search-box' }, [search, d.query ? h('button', {
      type: 'button', class: 'pl-detail-search-clear', dataset: { plDetailSearchClear: '1' }, 'aria-label': '清空检索', text: '×',
    }) : null]),
    ...rows,
  ]);
}

export async function openPlaylistDetail(service, id, title) {
  const key = `${service}:${id}`;
  const d = state.detail;
  if (d.key === key && !d.loading && d.tracks.length) {
    closeDetail();
    renderPlaylistList();
    return;
  }
  const token = d.token + 1;
  const found = (state.lists[service] || []).find((p) => String(p.id) === String(id));
  state.detail = {
    key, loading: true, service, tracks: [], token, renderLimit: DETAIL_PAGE, query: '',
    playlist: found || { id, provider: service, name: title || 'Playlist Detail' },
  };
  renderPlaylistList();
  const card = [...document.querySelectorAll('#pl-list [data-playlist-id]')].find((el) => el.dataset.playlistId === String(id));
  const scroller = pane('pl-pane');
  if (card && scroller) scroller.scrollTop += card.getBoundingClientRect().top - scroller.getBoundingClientRect().top - 10;
  let tracks = [];
  try {
    const reply = await apiJson(TRACK_ROUTES[service] + encodeURIComponent(id));
    if (state.detail.token !== token) return;
    if (reply?.error && !Array.isArray(reply.tracks)) throw new Error(reply.error);
    tracks = (Array.isArray(reply?.tracks) ? reply.tracks : []).map((t) => ({ ...t, provider: t.provider || service, source: t.source || service }));
  } catch {
    if (state.detail.token !== token) return;
    showToast('歌单详情加载失败');
  }
  state.detail = { ...state.detail, loading: false, tracks };
  renderPlaylistList();
}

async function playDetail(index) {
  const d = state.detail;
  if (d.loading) return;
  if (!d.tracks.length) {
    showToast('歌单暂无可播放歌曲');
    return;
  }
  if (d.service === 'kugou') player.startSilentKeepAlive?.();
  const tracks = d.tracks.map((t) => ({ ...t, provider: d.service, source: d.service }));
  if (d.service === 'netease') markPlaylistLiked(d.playlist?.id, d.playlist?.name, d.playlist, tracks);
  const at = Math.min(Math.max(0, index), tracks.length - 1);
  player.queue.replace(tracks, at);
  player.queueChanged('playlist-detail-play');
  requestLikeStates(player.queue.items);
  await player.playAt(at, { manual: true });
}

// What the panel opens in other areas, handed over by the library's index.
const inputs = { openArtistForSong: () => {} };

function bindPlaylistList() {
  const list = byId('pl-list');
  if (!list || list.dataset.bound) return;
  list.dataset.bound = '1';
  list.addEventListener('click', (event) => {
    const el = event.target.closest('[data-playlist-id],[data-pl-detail-play],[data-pl-detail-row],[data-pl-detail-artist],[data-pl-detail-collapse],[data-pl-detail-top],[data-pl-load-more],[data-pl-detail-load-more],[data-pl-detail-search-clear]');
    if (!el || !list.contains(el)) return;
    const ds = el.dataset;
    const scroller = pane('pl-pane');
    if (ds.playlistId !== undefined) openPlaylistDetail(ds.playlistProvider || 'netease', ds.playlistId, ds.playlistTitle);
    else if (ds.plDetailArtist !== undefined) {
      event.stopPropagation();
      inputs.openArtistForSong(state.detail.tracks[Number(ds.plDetailArtist)]);
    } else if (ds.plDetailPlay !== undefined) playDetail(0);
    else if (ds.plDetailRow !== undefined) playDetail(Number(ds.plDetailRow));
    else if (ds.plDetailCollapse !== undefined) {
      closeDetail();
      renderPlaylistList();
      showToast('已收起歌单歌曲');
      if (scroller) scroller.scrollTop = 0;
    } else if (ds.plDetailTop !== undefined) { if (scroller) scroller.scrollTop = 0; }
    else if (ds.plLoadMore !== undefined) { state.shown += PAGE; renderPlaylistList(); }
    else if (ds.plDetailLoadMore !== undefined) { state.detail.renderLimit += DETAIL_MORE; renderPlaylistList(); }
    else if (ds.plDetailSearchClear !== undefined) setDetailQuery('');
  });
  list.addEventListener('input', (event) => {
    const input = event.target;
    if (!input?.dataset?.plDetailSearch || event.isComposing) return;
    setDetailQuery(input.value);
  });
  list.addEventListener('compositionend', (event) => {
    if (event.target?.dataset?.plDetailSearch) setDetailQuery(event.target.value);
  });
}

function setDetailQuery(query) {
  const scroller = pane('pl-pane');
  const top = scroller?.scrollTop || 0;
  state.detail.query = String(query ?? '');
  state.detail.renderLimit = DETAIL_PAGE;
  renderPlaylistList();
  if (scroller) scroller.scrollTop = top;
  const input = document.querySelector('#pl-list [data-pl-detail-search]');
  if (input) {
    input.focus();
    const end = input.value.length;
    input.setSelectionRange?.(end, end);
  }
}

export function bindLibraryPanel({ openArtistForSong }) {
  inputs.openArtistForSong = openArtistForSong;
  bindPlaylistList();
  const pinned = readKey(PINNED_KEY) === '1';
  applyPinned(pinned);
  watchPanelOpening();
  // A pinned panel stays open across starts (the phone's drawer has its own state).
  if (pinned && !document.documentElement.classList.contains('mobile-runtime')) {
    panel.keepTabOnce = true;
    byId('playlist-panel')?.classList.add('show');
    byId('playlist-panel')?.setAttribute('aria-hidden', 'false');
  }
  const scroller = pane('pl-pane');
  scroller?.addEventListener('scroll', () => {
    const left = scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
    if (state.tab !== 'playlists') return;
    const d = state.detail;
    if (d.key && !d.loading && left < 240 && detailMatches().length > d.renderLimit) {
      d.renderLimit += DETAIL_MORE;
      renderPlaylistList();
    } else if (!d.key && left < 180 && (state.lists[selectedSource()] || []).length > state.shown) {
      state.shown += PAGE;
      renderPlaylistList();
    }
  }, { passive: true });
}

// Used by the shelves and the home view.
export async function loadPlaylistIntoQueue(key, autoPlay = false, title = '') {
  const text = String(key ?? '');
  let service = 'netease';
  let id = text;
  if (text.startsWith('qq:')) { service = 'qq'; id = text.slice(3); }
  else if (text.startsWith('kugou:')) { service = 'kugou'; id = text.slice(6); }
  player.hook('showLoadingMist');
  let reply;
  try {
    reply = await apiJson(TRACK_ROUTES[service] + encodeURIComponent(id));
  } catch {
    player.hook('hideLoadingMist');
    showToast('歌单加载失败');
    return;
  }
  player.hook('hideLoadingMist');
  if (reply?.error) { showToast(`歌单加载失败: ${reply.error}`); return; }
  const tracks = Array.isArray(reply?.tracks) ? reply.tracks : [];
  if (!tracks.length) { showToast('歌单为空'); return; }
  try {
    player.queue.replace(tracks, 0);
    if (service === 'netease') markPlaylistLiked(id, title, reply.playlist, player.queue.items);
    if (service !== 'qq') requestLikeStates(player.queue.items);
    player.queueChanged('load-playlist');
    switchPlaylistTab('queue');
    player.hook('rebuildShelf');
  } catch {
    showToast('歌单已载入，界面刷新失败');
  }
  if (autoPlay) {
    try { await player.playAt(0, { manual: true }); } catch { showToast('歌单已载入，播放启动失败'); }
  }
  showToast(`载入: ${title || `歌单 ${text}`}`);
}


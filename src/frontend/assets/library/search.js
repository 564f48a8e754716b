// The search field: debounced search of NetEase and QQ Music, ranking, the drop-down list,
// the history chips and the podcast mode.
import { apiJson } from '../core/api-client.js';
import { player } from '../player/index.js';
import { trackProvider, present, queueKey } from '../player/track.js';
import { h, fill, byId, coverThumb, emptyLine, staggerIn } from '../ui/rows.js';
import { mergeSearchResults } from './ranking.js';
import {
  readSearchHistory, writeSearchHistory, withHistoryEntry, normalizeSearchMode, SEARCH_MODES, SEARCH_PLACEHOLDERS, searchRequests,
} from './search-history.js';
import { isLiked, requestLikeStates } from '../accounts/likes.js';

export const SEARCH_DEBOUNCE_MS = 180;
const SHOWN_LIMIT = 18;
const TAGS = { qq: 'QQ', kugou: 'KG', netease: 'NE' };
const NAMES = { qq: 'QQ 音乐', kugou: '酷狗音乐', netease: '网易云音乐' };

export const search = { mode: 'song', results: [], lastKey: '', token: 0, timer: 0 };

// The podcast mode's lists are podcasts.js's, which draws into this drop-down; the library's
// index connects them.
let podcastMode = { loadHot: () => {}, search: () => {}, clear: () => {} };
export function connectPodcastSearch(mode) {
  podcastMode = mode;
}
const loadHotPodcasts = () => podcastMode.loadHot();
const searchPodcasts = (query) => podcastMode.search(query);
const clearPodcastSearchState = () => podcastMode.clear();

const storage = () => { try { return window.localStorage; } catch { return null; } };
const input = () => byId('search-input');
const list = () => byId('search-results');

export function raiseSearchToken() {
  search.token += 1;
  return search.token;
}

export function showResults(show) {
  const el = list();
  if (!el) return;
  el.classList.toggle('show', show && el.children.length > 0);
  const text = input()?.value.trim();
  byId('search-area')?.classList.toggle('has-results', el.classList.contains('show') && (!!text || search.mode === 'podcast'));
}

export function clearResults() {
  raiseSearchToken();
  clearPodcastSearchState();
  search.results = [];
  search.lastKey = '';
  fill(list(), []);
  showResults(false);
}

function cancelPending() {
  clearTimeout(search.timer);
  search.timer = 0;
}

// ---- history ----
export function renderHistory() {
  const el = list();
  const history = readSearchHistory(storage() || { getItem: () => null });
  search.results = [];
  search.lastKey = '';
  if (search.mode !== 'song' || !history.length) {
    fill(el, []);
    showResults(false);
    return;
  }
  fill(el, [
    h('div', { class: 'search-history-head' }, [h('span', { text: '搜索历史' }),
      h('button', { type: 'button', class: 'search-history-clear', dataset: { searchHistoryClear: '1' }, text: '清空' })]),
    h('div', { class: 'search-history-chips' }, history.map((q) => h('button', {
      type: 'button', class: 'search-history-chip', dataset: { searchHistory: q }, text: q,
    }))),
  ]);
  showResults(true);
}

function pickHistory(q) {
  const field = input();
  if (!field) return;
  field.value = q;
  showSearchArea();
  runSearch(q);
  field.focus();
}

// ---- rows ----
function songRow(song, index) {
  const service = trackProvider(song);
  const liked = isLiked(song);
  const meta = [];
  const note = service === 'qq' && song.playable !== true ? 'QQ 播放需会话/授权' : '';
  if (present(song.artist)) {
    const line = [h('button', { type: 'button', class: 'search-artist-link', dataset: { action: 'openSearchResultArtist', index, stopPropagation: 'true' }, text: song.artist })];
    if (present(song.album)) line.push(' · ', song.album);
    meta.push(...line);
    if (note) meta.push(`  ·  ${note}`);
  } else {
    const parts = [song.album, note].filter(present);
    meta.push(parts.length ? parts.join('  ·  ') : NAMES[service]);
  }
  return h('div', { class: `search-result ${service}-source`, role: 'option', dataset: { action: 'playSearchResult', index } }, [
    coverThumb(song, 80, 40, 'search-cover'),
    h('div', { class: 'search-text' }, [
      h('div', { class: 'search-title' }, [
        h('span', { class: 'search-name', text: song.name || '' }),
        h('span', { class: `tag-source ${service}`, text: TAGS[service] }),
        Number(song.fee) === 1 ? h('span', { class: 'tag-vip', text: 'VIP' }) : null,
      ]),
      h('div', { class: 'search-meta' }, meta),
    ]),
    h('button', {
      type: 'button', class: `row-like${liked ? ' liked' : ''}`, title: liked ? '取消红心' : '红心喜欢',
      'aria-label': liked ? '取消红心' : '红心喜欢', dataset: { action: 'toggleLikeSearchResult', index, stopPropagation: 'true' }, text: '♥',
    }),
    h('button', { type: 'button', class: 'row-btn', title: '收藏到歌单', 'aria-label': '收藏到歌单', dataset: { action: 'collectSearchResult', index, stopPropagation: 'true' }, text: '⊕' }),
    h('button', { type: 'button', class: 'row-btn', title: '下一首播放', 'aria-label': '下一首播放', dataset: { action: 'queueSearchResult', index, stopPropagation: 'true' }, text: '+' }),
  ]);
}

export function renderSearchResults({ animate = true } = {}) {
  const el = list();
  fill(el, search.results.map(songRow));
  showResults(true);
  if (animate) staggerIn(el.children);
}

// Like states change the hearts only.
export function redrawSearchHearts() {
  const el = list();
  if (!el || !search.results.length) return;
  el.querySelectorAll('[data-action="toggleLikeSearchResult"]').forEach((btn) => {
    const song = search.results[Number(btn.dataset.index)];
    if (!song) return;
    const liked = isLiked(song);
    btn.classList.toggle('liked', liked);
    btn.title = liked ? '取消红心' : '红心喜欢';
    btn.setAttribute('aria-label', btn.title);
  });
}

// ---- running a search ----
// { songs, failed }: a service that could not be searched is told apart from one that found nothing.
async function fetchSongs(url, label) {
  if (!url) return { songs: [], failed: false };
  try {
    const reply = await apiJson(url);
    // A route's failure object (an "error" beside an empty "songs") resolves like an answer;
    // it is still a failed search.
    if (present(reply?.error)) throw new Error(String(reply.error));
    return { songs: Array.isArray(reply?.songs) ? reply.songs : [], failed: false };
  } catch (error) {
    console.warn(label, error?.message || error);
    return { songs: [], failed: true };
  }
}

// The line shown instead of results when services failed: never "nothing found" when nobody
// could be asked.
export function searchFailureText(failed, asked) {
  const names = failed.map((s) => NAMES[s]).join('、');
  if (failed.length >= asked) return `搜索失败：${names}暂时无法连接，请稍后重试`;
  return `没有找到相关歌曲（${names}搜索失败）`;
}

// An empty field shows the history, or the hot podcasts in podcast mode.
function showEmptyQuery() {
  if (search.mode === 'podcast') loadHotPodcasts();
  else renderHistory();
}

export async function runSearch(raw) {
  const q = String(raw ?? '').trim();
  if (!q) {
    showEmptyQuery();
    return;
  }
  if (search.mode === 'podcast') {
    searchPodcasts(q);
    return;
  }
  const token = raiseSearchToken();
  const mode = search.mode;
  const urls = searchRequests(mode, q);
  const single = mode !== 'song';
  const [ne, qq] = await Promise.all([
    fetchSongs(urls.netease, single ? 'Search:' : 'Netease search failed:'),
    fetchSongs(urls.qq, single ? 'Search:' : 'QQ search failed:'),
  ]);
  if (token !== search.token || input()?.value.trim() !== q) return;
  const merged = mergeSearchResults(ne.songs, qq.songs, SHOWN_LIMIT, q);
  if (!merged.length) {
    const failed = [ne.failed && 'netease', qq.failed && 'qq'].filter(Boolean);
    const asked = [urls.netease, urls.qq].filter(Boolean).length;
    search.results = [];
    search.lastKey = '';
    fill(list(), failed.length
      ? emptyLine(searchFailureText(failed, asked), 'search-empty search-failed')
      : emptyLine('没有找到相关歌曲', 'search-empty'));
    showResults(true);
    return;
  }
  search.lastKey = `${mode}|${q}`;
  const store = storage();
  if (store) writeSearchHistory(store, withHistoryEntry(readSearchHistory(store), q));
  search.results = merged;
  renderSearchResults();
  requestLikeStates(merged);
}

function searchingLine(q) {
  fill(list(), h('div', { class: 'search-empty' }, ['正在搜索 “', q, '”…']));
  showResults(true);
}

function onInput() {
  const field = input();
  if (!field || field._quillbeatComposing) return;
  cancelPending();
  const q = field.value.trim();
  if (!q) {
    showEmptyQuery();
    return;
  }
  if (search.mode !== 'podcast') searchingLine(q);
  search.timer = setTimeout(() => {
    search.timer = 0;
    runSearch(q);
  }, SEARCH_DEBOUNCE_MS);
}

function onKeydown(event) {
  const field = input();
  if (event.key === 'Enter') {
    if (field._quillbeatComposing || event.isComposing || event.keyCode === 229) return;
    cancelPending();
    const q = field.value.trim();
    if (search.mode !== 'podcast' && q && list()?.children.length && search.lastKey === `${search.mode}|${q}`) {
      if (!search.results.length) return;
      renderSearchResults({ animate: false });
      return;
    }
    runSearch(q);
  } else if (event.key === 'Escape') {
    cancelPending();
    field.blur();
    clearResults();
    hideSearchArea();
  }
}

export function showSearchArea() {
  byId('search-area')?.classList.add('active');
}
function hideSearchArea() {
  byId('search-area')?.classList.remove('active');
}

function onFocus() {
  showSearchArea();
  const q = input().value.trim();
  if (!q && search.mode !== 'podcast') renderHistory();
  else if (list()?.children.length) showResults(true);
  else if (search.mode === 'podcast') loadHotPodcasts();
}

export function setSearchMode(value) {
  const mode = normalizeSearchMode(value);
  const field = input();
  if (field) field.placeholder = SEARCH_PLACEHOLDERS[mode];
  if (mode === search.mode) return;
  search.mode = mode;
  for (const m of SEARCH_MODES) {
    const tab = byId(`search-mode-${m}`);
    tab?.classList.toggle('active', m === mode);
    tab?.setAttribute('aria-selected', m === mode ? 'true' : 'false');
  }
  clearResults();
  showSearchArea();
  runSearch(field?.value || '');
}

// ---- row actions ----
export async function playSearchRecord(song) {
  const q = player.queue;
  if (!q.items.length) q.replace([song], 0);
  else {
    const key = queueKey(song);
    const found = q.items.findIndex((item) => queueKey(item) === key);
    if (found >= 0) q.moveToFront(found);
    else {
      q.items.unshift(q.copy(song));
      if (q.index >= 0) q.index += 1;
    }
  }
  player.queueChanged('search-play');
  const el = list();
  if (el) showResults(false);
  const field = input();
  if (field) {
    field.value = '';
    field.blur();
  }
  await player.playAt(0, { manual: true });
}

export const searchResultAt = (index) => search.results[index] || null;

export function bindSearch() {
  const field = input();
  if (!field || field.dataset.searchBound) return;
  field.dataset.searchBound = '1';
  field.placeholder = SEARCH_PLACEHOLDERS[search.mode];
  field.addEventListener('compositionstart', () => { field._quillbeatComposing = true; });
  field.addEventListener('compositionend', () => {
    field._quillbeatComposing = false;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  field.addEventListener('input', onInput);
  field.addEventListener('keydown', onKeydown);
  field.addEventListener('focus', onFocus);
  byId('search-box')?.addEventListener('click', () => field.focus());
  list()?.addEventListener('click', (event) => {
    const chip = event.target.closest('[data-search-history]');
    if (chip) {
      event.stopPropagation();
      pickHistory(chip.dataset.searchHistory);
      return;
    }
    if (event.target.closest('[data-search-history-clear]')) {
      event.stopPropagation();
      const store = storage();
      if (store) writeSearchHistory(store, []);
      renderHistory();
    }
  });
  document.addEventListener('click', (event) => {
    const area = byId('search-area');
    // The path as dispatched: a click whose own row was redrawn meanwhile (the podcast back
    // button) is no longer inside the area, yet it was a click in it.
    if (!area || area.contains(event.target) || event.composedPath().includes(area)) return;
    list()?.classList.remove('show');
    area.classList.remove('has-results');
    hideSearchArea();
  });
}

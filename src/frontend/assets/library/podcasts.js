// Podcasts: the podcast mode of the search drop-down (hot list, search, a radio's episodes)
// and the "我的播客" tab of the library panel.
import { apiJson } from '../core/api-client.js';
import { showToast } from '../core/toast.js';
import { player } from '../player/index.js';
import { h, fill, byId, coverThumb, emptyLine, staggerIn } from '../ui/rows.js';
import {
  radioList, radioMetaLine, episodeMetaLine, collectionCard, collectionItemsAreEpisodes, collectionRadioMeta,
} from './podcast-rules.js';
import { isLoggedIn } from '../accounts/session.js';
import { showLoginDialog } from '../accounts/login-dialog.js';
import { search, raiseSearchToken, showResults, playSearchRecord } from './search.js';

const pod = { radios: [], fallback: '', radio: null, episodes: [], collections: null, items: new Map(), view: null };
export const podcastState = pod;

export function clearPodcastSearchState() {
  pod.radios = [];
  pod.radio = null;
  pod.episodes = [];
}

const inPodcastMode = () => search.mode === 'podcast';

function radioRow(radio, index) {
  return h('div', { class: 'search-result podcast-radio', dataset: { action: 'openPodcastPrograms', index } }, [
    coverThumb(radio, 80, 40, 'search-cover'),
    h('div', { class: 'search-text' }, [
      h('div', { class: 'search-title' }, [h('span', { class: 'search-name', text: radio.name || '' }), h('span', { class: 'tag-podcast', text: 'Podcast' })]),
      h('div', { class: 'search-meta', text: radioMetaLine(radio, pod.fallback) }),
    ]),
    h('button', { type: 'button', class: 'row-btn', title: 'Open', dataset: { action: 'openPodcastPrograms', index }, text: '›' }),
  ]);
}

// Going back from a radio's episodes passes no fallback: the rows then read "NetEase Radio".
export function renderPodcastRadios(list = pod.radios, fallback = '') {
  pod.radios = Array.isArray(list) ? list : [];
  pod.fallback = fallback;
  pod.radio = null;
  pod.episodes = [];
  search.results = [];
  const el = byId('search-results');
  if (!pod.radios.length) fill(el, emptyLine('No podcast found', 'search-empty'));
  else fill(el, pod.radios.map(radioRow));
  showResults(true);
  staggerIn(el.children);
}

export async function loadHotPodcasts() {
  const token = raiseSearchToken();
  fill(byId('search-results'), emptyLine('Loading podcasts...', 'search-empty'));
  showResults(true);
  try {
    const reply = await apiJson('/api/podcast/hot?limit=18');
    if (token !== search.token || !inPodcastMode()) return;
    renderPodcastRadios(radioList(reply), 'Hot podcasts');
  } catch (error) {
    console.warn('Podcast hot:', error?.message || error);
    if (token === search.token) fill(byId('search-results'), emptyLine('Podcast load failed', 'search-empty'));
  }
}

export async function searchPodcasts(query) {
  const token = raiseSearchToken();
  try {
    const reply = await apiJson(`/api/podcast/search?keywords=${encodeURIComponent(query)}&limit=18`);
    if (token !== search.token || !inPodcastMode() || byId('search-input')?.value.trim() !== query) return;
    renderPodcastRadios(radioList(reply), 'Search results');
  } catch (error) {
    console.warn('Podcast search:', error?.message || error);
  }
}

function episodeRow(ep, index) {
  return h('div', { class: 'search-result podcast-episode', dataset: { action: 'playPodcastProgram', index } }, [
    coverThumb(ep, 80, 40, 'search-cover'),
    h('div', { class: 'search-text' }, [
      h('div', { class: 'search-title' }, [h('span', { class: 'search-name', text: ep.name || '' })]),
      h('div', { class: 'search-meta', text: episodeMetaLine(ep, pod.radio) }),
    ]),
    h('button', { type: 'button', class: 'row-btn', title: '下一首播放', dataset: { action: 'queuePodcastProgram', index, stopPropagation: 'true' }, text: '+' }),
  ]);
}

export async function openPodcastPrograms(index) {
  const radio = pod.radios[index];
  const id = radio?.id ?? radio?.rid;
  if (!radio || id === undefined || id === null) return;
  const token = raiseSearchToken();
  fill(byId('search-results'), emptyLine('Loading episodes...', 'search-empty'));
  try {
    const reply = await apiJson(`/api/podcast/programs?id=${encodeURIComponent(id)}&limit=36`);
    if (token !== search.token || !inPodcastMode()) return;
    pod.radio = { ...radio, ...(reply?.radio && typeof reply.radio === 'object' ? reply.radio : {}) };
    pod.episodes = Array.isArray(reply?.programs) ? reply.programs : [];
    search.results = pod.episodes;
    const r = pod.radio;
    const head = h('div', { class: 'podcast-head' }, [
      h('button', { type: 'button', class: 'row-btn', dataset: { action: 'renderPodcastRadios' }, 'aria-label': '返回', text: '‹' }),
      coverThumb(r, 80, 40, 'search-cover'),
      h('div', { class: 'search-text' }, [
        h('div', { class: 'search-title' }, [h('span', { class: 'search-name', text: r.name || 'Podcast' }), h('span', { class: 'tag-podcast', text: 'Podcast' })]),
        h('div', { class: 'search-meta', text: pod.episodes.length ? (r.djName || `${pod.episodes.length} episodes`) : 'No playable episodes' }),
      ]),
    ]);
    fill(byId('search-results'), [head, ...pod.episodes.map(episodeRow)]);
    showResults(true);
  } catch (error) {
    console.warn('Podcast programs:', error?.message || error);
    if (token === search.token) fill(byId('search-results'), emptyLine('Episodes load failed', 'search-empty'));
  }
}

export function playPodcastProgram(index) {
  const ep = pod.episodes[index];
  if (ep) playSearchRecord(ep);
}

export function queuePodcastProgram(index) {
  const ep = pod.episodes[index];
  if (ep) player.queueAsNext(ep);
}

// ---- panel: 我的播客 ----
export function setPodcastCollections(list) {
  pod.collections = list;
  if (!list) pod.items.clear();
  pod.view = null;
}

export function renderPodcastCollections() {
  const el = byId('podcast-list');
  if (!el) return;
  if (!isLoggedIn('netease')) { fill(el, emptyLine('登录后显示我的播客')); return; }
  if (pod.view) { renderCollectionView(); return; }
  const list = pod.collections || [];
  if (!list.length) { fill(el, emptyLine('暂无播客数据')); return; }
  fill(el, list.map(collectionCard).map((c) => h('button', { type: 'button', class: 'pl-card podcast-collection', dataset: { podcastKey: c.key, podcastTitle: c.title } }, [
    coverThumb(c, 88, 44, 'pl-card-cover'),
    h('span', { class: 'pl-card-text' }, [h('span', { class: 'pl-card-name', text: c.title }),
      h('span', { class: 'pl-card-meta', text: c.meta })]),
  ])));
}

function renderCollectionView() {
  const { title, radios } = pod.view;
  const rows = radios.length ? radios.map((r) => h('button', {
    type: 'button', class: 'pl-card podcast-radio-card', dataset: { podcastRadioId: r.id ?? r.rid ?? '', podcastTitle: r.name || '' },
  }, [coverThumb(r, 88, 44, 'pl-card-cover'), h('span', { class: 'pl-card-text' }, [
    h('span', { class: 'pl-card-name', text: r.name || '' }),
    h('span', { class: 'pl-card-meta', text: collectionRadioMeta(r) }),
  ])])) : [emptyLine('暂无内容')];
  fill(byId('podcast-list'), [h('div', { class: 'podcast-collection-head' }, [
    h('span', { text: title || '我的播客' }), h('button', { type: 'button', class: 'glass-btn', dataset: { podcastBack: '1' }, text: '返回' }),
  ]), ...rows]);
}

// Episodes replace the queue, which the library panel then shows (its tab is the library
// index's to connect).
let showQueue = () => {};
export function connectPodcastPanel(inputs) {
  ({ showQueue } = inputs);
}

function playEpisodes(list, title, fallbackTitle, autoPlay = true) {
  player.queue.replace(list, 0);
  player.queueChanged('podcast');
  showQueue();
  player.hook('rebuildShelf');
  if (autoPlay) player.playAt(0, { manual: true });
  showToast(`载入: ${title || fallbackTitle}`);
}

export async function openPodcastCollection(key, title) {
  player.hook('showLoadingMist');
  try {
    const reply = await apiJson(`/api/podcast/my/items?key=${encodeURIComponent(key)}&limit=36`);
    if (reply?.loggedIn === false) {
      showLoginDialog({ provider: 'netease' });
      return;
    }
    const items = Array.isArray(reply?.items) ? reply.items : [];
    pod.items.set(key, items);
    if (!items.length) {
      showToast(`暂无内容: ${title || key}`);
      pod.view = { title, radios: [] };
      renderCollectionView();
      return;
    }
    if (collectionItemsAreEpisodes(reply, items)) {
      playEpisodes(items, title, '喜欢的声音');
      return;
    }
    pod.view = { title, radios: items };
    renderCollectionView();
  } catch {
    showToast('播客加载失败');
  } finally {
    player.hook('hideLoadingMist');
  }
}

export async function playPodcastRadio(id, autoPlay = true, title = '') {
  player.hook('showLoadingMist');
  try {
    const reply = await apiJson(`/api/podcast/programs?id=${encodeURIComponent(id)}&limit=36`);
    if (reply?.error) { showToast(`播客加载失败: ${reply.error}`); return; }
    const programs = Array.isArray(reply?.programs) ? reply.programs : [];
    if (!programs.length) { showToast('播客暂无可播放节目'); return; }
    playEpisodes(programs, title, '播客', autoPlay);
  } catch {
    showToast('播客加载失败');
  } finally {
    player.hook('hideLoadingMist');
  }
}

export function bindPodcastPanel() {
  const el = byId('podcast-list');
  if (!el || el.dataset.bound) return;
  el.dataset.bound = '1';
  el.addEventListener('click', (event) => {
    const target = event.target.closest('[data-podcast-key],[data-podcast-radio-id],[data-podcast-back]');
    if (!target) return;
    const ds = target.dataset;
    if (ds.podcastBack !== undefined) { pod.view = null; renderPodcastCollections(); }
    else if (ds.podcastKey !== undefined) openPodcastCollection(ds.podcastKey, ds.podcastTitle);
    else if (ds.podcastRadioId) playPodcastRadio(ds.podcastRadioId, true, ds.podcastTitle);
  });
}

// The library area: search, the library panel (queue, playlists, podcasts) and their actions.
import { registerActions } from '../core/actions.js';
import { onBootPhase } from '../core/boot-phases.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { player } from '../player/index.js';
import { addPlayerHook } from '../player/hooks.js';
import { queueKey } from '../player/track.js';
import {
  search, bindSearch, setSearchMode, playSearchRecord, searchResultAt, redrawSearchHearts, connectPodcastSearch,
} from './search.js';
import {
  libraryState, bindLibraryPanel, renderQueuePanel, switchPlaylistTab, togglePlaylistPanelPinned, refreshUserPlaylists,
  setPlaylistSourceFilter, toggleMiniQueue, closeMiniQueue, renderPlaylistList, userPlaylists, libraryPanelState,
  libraryPanelProtected, playlistsLoaded, dropPlaylists,
} from './playlists.js';
import {
  bindPodcastPanel, openPodcastPrograms, renderPodcastRadios, playPodcastProgram, queuePodcastProgram, podcastState,
  loadHotPodcasts, searchPodcasts, clearPodcastSearchState, connectPodcastPanel, setPodcastCollections,
  renderPodcastCollections,
} from './podcasts.js';
import './panel-edge.js';
import {
  toggleLike, openCollectDialog, onLikesChanged, requestLikeStates, connectUserPlaylists,
} from '../accounts/likes.js';
import { onSessionChange, statusesKnown, anyLoggedIn } from '../accounts/session.js';

// The detail area loads on first use (see areas.js).
const openArtistForSong = (track) => import('../detail/index.js').then((m) => m.openArtistForSong(track));

connectPodcastSearch({ loadHot: loadHotPodcasts, search: searchPodcasts, clear: clearPodcastSearchState });
connectPodcastPanel({ showQueue: () => switchPlaylistTab('queue') });
connectUserPlaylists({ all: userPlaylists, loaded: playlistsLoaded, refresh: refreshUserPlaylists });

// The user's playlists and podcasts follow the logins (the accounts area redraws its own parts).
onSessionChange((reason, detail) => {
  if (reason === 'login' || reason === 'kugou-in') refreshUserPlaylists(true);
  if (reason === 'netease-in') {
    refreshUserPlaylists(true);
    requestLikeStates([...player.queue.items, ...search.results]);
  }
  if (reason === 'qq-in' && !detail.was) refreshUserPlaylists(true);
  // Still logged in but no QQ playlist came yet: fetch them (without resetting the paging).
  else if (reason === 'qq-in' && !(libraryState.lists.qq || []).length) refreshUserPlaylists(false);
  if (reason === 'qq-out' || reason === 'kugou-out') dropPlaylists(reason.slice(0, -4));
  if (reason === 'netease-out' && detail.was) {
    // The NetEase session ended on the server: its lists and podcasts are no longer the user's.
    dropPlaylists('netease');
    setPodcastCollections(null);
    renderPodcastCollections();
  }
  if (reason === 'logout') {
    dropPlaylists(detail.service);
    refreshUserPlaylists(false);
  }
});

registerActions('value', {
  setSearchMode,
  switchPlaylistTab,
  setPlaylistSourceFilter,
});
registerActions('index', {
  playSearchResult: (index) => {
    const song = searchResultAt(index);
    if (song) playSearchRecord(song);
  },
  queueSearchResult: (index) => {
    const song = searchResultAt(index);
    if (song) player.queueAsNext(song);
  },
  toggleLikeSearchResult: (index) => toggleLike(searchResultAt(index)),
  collectSearchResult: (index) => openCollectDialog(searchResultAt(index)),
  openSearchResultArtist: (index) => openArtistForSong(searchResultAt(index)),
  toggleLikeQueueIndex: (index) => toggleLike(player.queue.items[index]),
  collectQueueIndex: (index) => openCollectDialog(player.queue.items[index]),
  openQueueArtist: (index) => openArtistForSong(player.queue.items[index]),
  openPodcastPrograms,
  playPodcastProgram,
  queuePodcastProgram,
});
registerActions('none', { togglePlaylistPanelPinned, closeMiniQueue });
registerActions('event', { toggleMiniQueue });
registerActions('own', {
  refreshUserPlaylists: () => refreshUserPlaylists(true),
  renderPodcastRadios: () => renderPodcastRadios(),
});

addPlayerHook(player, 'queueChanged', (reason) => renderQueuePanel(reason));
onLikesChanged(() => {
  redrawSearchHearts();
  renderQueuePanel('likes');
});

onBootPhase('interface', () => {
  bindSearch();
  bindLibraryPanel({ openArtistForSong });
  bindPodcastPanel();
  renderQueuePanel('boot');
  document.addEventListener('click', (event) => {
    if (!event.target.closest?.('#bottom-bar')) closeMiniQueue();
  });
});

onBootPhase('startup', () => {
  statusesKnown().then(() => refreshUserPlaylists(anyLoggedIn()));
});

registerTestSnapshot('library', () => ({
  searchMode: search.mode,
  searchToken: search.token,
  results: search.results.map((s) => ({ key: queueKey(s), score: s._searchScore })),
  lastKey: search.lastKey,
  tab: libraryState.tab,
  playlists: userPlaylists().map((p) => `${p.provider}:${p.id}`),
  detail: { key: libraryState.detail.key, loading: libraryState.detail.loading, tracks: libraryState.detail.tracks.length },
  podcasts: { radios: podcastState.radios.length, episodes: podcastState.episodes.length },
  panel: { owed: libraryPanelState.owed, opens: libraryPanelState.opens, protected: libraryPanelProtected() },
}));

export { renderPlaylistList };

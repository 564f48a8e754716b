// The local music library dialog (iPhone and iPad, and the desktop window): import through the
// native picker, views (all, heart, user playlists), playlists, hearts, deletion and playing a
// view as the queue.
// Song texts reach the DOM only as text.
import { registerActions } from '../core/actions.js';
import { onBootPhase } from '../core/boot-phases.js';
import { quillbeatEventOptions } from '../core/lifecycle.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { closeGsapModal, openGsapModal } from '../ui/modal.js';
import { showToast } from '../core/toast.js';
import { player } from '../player/index.js';
import { safeImageAddress } from '../player/safe-address.js';
import {
  deletePlaylist, deleteSong, heartModeList, importPickedFiles, importSummary, isUserPlaylist, matchesQuery,
  newPlaylistId, playableList, playlistNameProblem, readLibrary, songDisplayName, songKey, toggleHeart,
  togglePlaylistSong, viewSongs, viewTitle, writeLibrary,
} from './library-store.js';
import { createLocalMediaResolver } from './local-media.js';
import { nativeIntegrationActive } from '../native/index.js';

export const LIBRARY_CHANGED_EVENT = 'quillbeat:local-library-changed';

const $ = (id) => document.getElementById(id);
const storage = () => window.localStorage;

let doc = readLibrary(storage());
let view = 'all';
let query = '';
let nameDialog = { mode: 'create', id: '' };
let pendingPlaylistDelete = '';
let pendingSongDelete = '';

const media = createLocalMediaResolver({
  readAudio: async (url) => {
    const read = window.quillbeatMobile?.readLocalLibraryAudio;
    if (typeof read !== 'function') throw new Error('iOS native bridge is unavailable');
    return read(url);
  },
  urls: URL,
  Blob,
});
player.hooks.resolveLocalMediaUrl = (address) => media.resolveLocalMediaUrl(address);

function save() {
  writeLibrary(storage(), doc);
  window.dispatchEvent(new CustomEvent(LIBRARY_CHANGED_EVENT));
}

function make(tag, props = {}, children = []) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(props)) {
    if (name === 'text') el.textContent = value;
    else if (name === 'className') el.className = value;
    else if (value === true) el.setAttribute(name, '');
    else if (value !== false && value !== undefined && value !== null) el.setAttribute(name, String(value));
  }
  for (const child of children) if (child) el.append(child);
  return el;
}

const button = (text, action, attrs = {}) => make('button', { type: 'button', className: 'glass-btn', 'data-action': action, text, ...attrs });

function renderSidebar() {
  const side = $('local-library-sidebar');
  if (!side) return;
  const entry = (id, label, count) => button('', 'openLocalPlaylist', {
    className: `glass-btn local-library-entry${view === id ? ' active' : ''}`, 'data-local-playlist-id': id,
  });
  const rows = [make('div', { className: 'fx-sub', text: '我的音乐' })];
  for (const [id, label, count] of [['all', '全部歌曲', doc.songs.length], ['heart', '心动模式', viewSongs(doc, 'heart').length]]) {
    const el = entry(id, label, count);
    el.append(make('span', { text: label }), make('span', { className: 'count', text: String(count) }));
    rows.push(el);
  }
  for (const playlist of doc.playlists) {
    const el = entry(playlist.id);
    el.append(make('span', { text: playlist.name }), make('span', { className: 'count', text: String(viewSongs(doc, playlist.id).length) }));
    rows.push(make('div', { className: 'local-library-playlist' }, [
      el,
      button('✎', 'renameLocalPlaylist', { 'data-local-playlist-id': playlist.id, 'aria-label': `重命名歌单“${playlist.name}”` }),
      button('×', 'deleteLocalPlaylist', { 'data-local-playlist-id': playlist.id, 'aria-label': `删除歌单“${playlist.name}”`, className: 'glass-btn danger' }),
    ]));
  }
  rows.push(button('新建歌单', 'createLocalPlaylist'));
  side.replaceChildren(...rows);
}

function renderToolbar(songs) {
  const bar = $('local-library-toolbar');
  if (!bar) return;
  const tools = [button('导入文件', 'importMobileLocalLibraryFiles'), button('播放全部', 'playLocalLibrarySelection')];
  if (view === 'all' || view === 'heart') tools.push(button('播放心动', 'playLocalHeartMode'));
  bar.replaceChildren(
    make('div', { className: 'local-library-heading' }, [
      make('div', { className: 'local-library-view-title', text: viewTitle(doc, view) }),
      make('div', { className: 'fx-sub', text: `${songs.length} 首 · 已保存在设备` }),
    ]),
    make('div', { className: 'modal-tools' }, tools),
  );
}

function songRow(song, inPlaylistView) {
  const key = songKey(song);
  const cover = safeImageAddress(song.cover);
  const unplayable = song.playable === false;
  const meta = [song.artist, song.album].filter(Boolean).join(' · ') || song.originalName || '本地文件';
  const heart = Boolean(song.localHeart);
  const tools = [
    button('播放', 'playLocalLibrarySong', { 'data-local-song-key': key, disabled: unplayable }),
    button(heart ? '♥' : '♡', 'toggleLocalHeart', {
      'data-local-song-key': key, className: `glass-btn${heart ? ' on' : ''}`, 'aria-pressed': heart ? 'true' : 'false',
      'aria-label': heart ? '取消心动' : '标记心动', title: heart ? '取消心动' : '标记心动',
    }),
  ];
  if (inPlaylistView) {
    const member = doc.playlists.find((p) => p.id === view)?.songKeys.includes(key);
    tools.push(button(member ? '移出歌单' : '加入歌单', 'toggleLocalLibrarySong', {
      'data-local-song-key': key, className: `glass-btn${member ? ' on' : ''}`,
    }));
  }
  tools.push(button('删除', 'deleteLocalLibrarySong', { 'data-local-song-key': key, className: 'glass-btn danger' }));
  const art = cover ? make('img', { className: 'local-song-cover', alt: '', src: cover }) : make('div', { className: 'local-song-cover', text: '♪' });
  const row = make('div', { className: `local-song-row${unplayable ? ' unavailable' : ''}`, 'data-local-song-key': key }, [
    art,
    make('div', { className: 'local-song-text' }, [
      make('div', { className: 'local-song-name', text: song.name || '本地音乐' }),
      make('div', { className: 'local-song-meta', text: meta }),
    ]),
    make('div', { className: 'local-song-tools' }, tools),
  ]);
  row.hidden = !matchesQuery(song, query);
  return row;
}

function applyFilter() {
  const list = $('local-library-list');
  if (!list) return;
  const songs = new Map(viewSongs(doc, view).map((s) => [songKey(s), s]));
  let visible = 0;
  for (const row of list.children) {
    const song = songs.get(row.getAttribute('data-local-song-key'));
    row.hidden = !song || !matchesQuery(song, query);
    if (!row.hidden) visible += 1;
  }
  const empty = $('local-library-empty');
  if (!empty) return;
  if (!songs.size) empty.textContent = '使用“导入文件”添加音乐';
  else if (query.trim() && !visible) empty.textContent = '没有匹配的音乐';
  empty.hidden = !(!songs.size || (query.trim() && !visible));
}

function render() {
  if (view !== 'all' && view !== 'heart' && !isUserPlaylist(doc, view)) view = 'all';
  const songs = viewSongs(doc, view);
  renderSidebar();
  renderToolbar(songs);
  const inPlaylistView = isUserPlaylist(doc, view);
  $('local-library-list')?.replaceChildren(...songs.map((song) => songRow(song, inPlaylistView)));
  const search = $('local-library-search-input');
  if (search && search.value !== query) search.value = query;
  applyFilter();
}

export async function importLocalFiles() {
  // The phone's document picker, or the desktop window's file chooser; a plain browser has neither.
  if (!nativeIntegrationActive()) {
    showToast('本地歌单仅支持 iOS 应用');
    return;
  }
  let files;
  try {
    const pick = window.quillbeatMobile?.pickLocalLibraryFiles;
    if (typeof pick !== 'function') throw new Error('iOS native bridge is unavailable');
    files = await pick();
  } catch (error) {
    console.warn('[MobileLocalLibrary]', error);
    showToast('本地文件导入失败');
    return;
  }
  if (!Array.isArray(files) || !files.length) return;
  const result = importPickedFiles(doc, files, { openPlaylistId: isUserPlaylist(doc, view) ? view : '' });
  for (const name of result.unreadable) showToast(`${name} 不是可读取的歌单文件`);
  save();
  render();
  showToast(importSummary(result));
}

function playLocalList(songs, startKey) {
  const list = playableList(songs, startKey);
  if (!list) {
    showToast('这个歌单没有可播放的歌曲');
    return;
  }
  player.queue.replace(list.songs.map((s) => ({ ...s })), list.index);
  player.queueChanged('mobile-local-library');
  doc.queue = list.songs.map(songKey);
  save();
  player.playAt(list.index, { manual: true });
  closeLocalLibrary();
}

function openLocalLibrary() {
  doc = readLibrary(storage());
  render();
  const mask = $('local-library-modal');
  mask?.setAttribute('aria-hidden', 'false');
  openGsapModal(mask);
}

function closeLocalLibrary() {
  const mask = $('local-library-modal');
  mask?.setAttribute('aria-hidden', 'true');
  closeGsapModal(mask);
}

function openMask(id) {
  const mask = $(id);
  mask?.setAttribute('aria-hidden', 'false');
  openGsapModal(mask);
}

function closeMask(id) {
  const mask = $(id);
  mask?.setAttribute('aria-hidden', 'true');
  closeGsapModal(mask);
}

function openNameDialog(mode, id = '') {
  nameDialog = { mode, id };
  const rename = mode === 'rename';
  const title = $('local-playlist-name-title');
  const confirm = $('local-playlist-name-confirm');
  const input = $('local-playlist-name-input');
  if (title) title.textContent = rename ? '重命名歌单' : '新建歌单';
  if (confirm) confirm.textContent = rename ? '保存' : '创建';
  if (input) input.value = rename ? doc.playlists.find((p) => p.id === id)?.name || '' : '';
  openMask('local-playlist-name-modal');
  setTimeout(() => {
    input?.focus();
    if (rename) input?.select();
  }, 50);
}

function confirmName() {
  const input = $('local-playlist-name-input');
  const name = input?.value ?? '';
  const problem = playlistNameProblem(doc, name, nameDialog.mode === 'rename' ? nameDialog.id : '');
  if (problem) {
    showToast(problem);
    if (problem === '请输入歌单名称') input?.focus();
    return;
  }
  const trimmed = name.trim();
  if (nameDialog.mode === 'rename') {
    const playlist = doc.playlists.find((p) => p.id === nameDialog.id);
    if (playlist) playlist.name = trimmed;
  } else {
    doc.playlists.push({ id: newPlaylistId(Date.now(), Math.random), name: trimmed, songKeys: [] });
  }
  save();
  closeMask('local-playlist-name-modal');
  render();
  showToast(nameDialog.mode === 'rename' ? '歌单已重命名' : '歌单已创建');
}

// A confirmed deletion is kept, its dialog closes, and the library redraws.
function afterDelete(dialog, message) {
  save();
  closeMask(dialog);
  render();
  showToast(message);
}

registerActions('none', {
  openLocalLibrary,
  closeLocalLibrary,
  importMobileLocalLibraryFiles: () => importLocalFiles(),
  createLocalPlaylist: () => openNameDialog('create'),
  confirmCreateLocalPlaylist: confirmName,
  closeLocalPlaylistNameModal: () => closeMask('local-playlist-name-modal'),
  confirmDeleteLocalPlaylistOnly: () => {
    deletePlaylist(doc, pendingPlaylistDelete);
    if (view === pendingPlaylistDelete) view = 'all';
    pendingPlaylistDelete = '';
    afterDelete('local-playlist-delete-modal', '歌单已删除');
  },
  closeLocalPlaylistDeleteModal: () => closeMask('local-playlist-delete-modal'),
  playLocalLibrarySelection: () => {
    const songs = viewSongs(doc, view);
    playLocalList(songs, songs[0] ? songKey(songs[0]) : '');
  },
  playLocalHeartMode: () => {
    const songs = heartModeList(doc, Math.random);
    if (!songs.length) {
      showToast('先给可播放歌曲点亮心动');
      return;
    }
    playLocalList(songs, songKey(songs[0]));
  },
  confirmDeleteLocalLibrarySong: () => {
    deleteSong(doc, pendingSongDelete);
    pendingSongDelete = '';
    afterDelete('local-song-delete-modal', '歌曲已从本地音乐库删除');
  },
  closeLocalSongDeleteModal: () => closeMask('local-song-delete-modal'),
});

registerActions('own', {
  openLocalPlaylist: (id) => {
    const next = id || 'all';
    if (next !== view) query = '';
    view = next;
    render();
  },
  renameLocalPlaylist: (id) => openNameDialog('rename', id),
  deleteLocalPlaylist: (id) => {
    const playlist = doc.playlists.find((p) => p.id === id);
    if (!playlist) return;
    pendingPlaylistDelete = id;
    const textEl = $('local-playlist-delete-text');
    if (textEl) textEl.textContent = `确定删除“${playlist.name}”吗？歌曲会保留在本地音乐库。`;
    openMask('local-playlist-delete-modal');
  },
  playLocalLibrarySong: (key) => playLocalList(viewSongs(doc, view), key),
  toggleLocalHeart: (key) => {
    toggleHeart(doc, key);
    save();
    render();
  },
  toggleLocalLibrarySong: (key) => {
    if (!isUserPlaylist(doc, view)) {
      showToast('请先打开一个自定义歌单');
      return;
    }
    togglePlaylistSong(doc, view, key);
    save();
    render();
  },
  deleteLocalLibrarySong: (key) => {
    const song = doc.songs.find((s) => songKey(s) === key);
    if (!song) return;
    pendingSongDelete = key;
    const textEl = $('local-song-delete-text');
    if (textEl) textEl.textContent = `确定从本地音乐库和所有歌单中删除“${songDisplayName(song)}”吗？`;
    openMask('local-song-delete-modal');
  },
});

onBootPhase('interface', () => {
  $('local-library-search-input')?.addEventListener('input', (event) => {
    query = event.target.value;
    applyFilter();
  }, quillbeatEventOptions());
});

registerTestSnapshot('localLibrary', () => ({
  view,
  songs: doc.songs.map((s) => ({ key: songKey(s), name: s.name, playable: s.playable !== false, heart: Boolean(s.localHeart) })),
  playlists: doc.playlists,
  queue: doc.queue,
  objectUrl: media.current,
}));

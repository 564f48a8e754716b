// The like map shared by every list the page shows, like checks and toggles, and the
// collect-to-playlist dialog.
import { apiJson } from '../core/api-client.js';
import { showToast } from '../core/toast.js';
import { openGsapModal, closeGsapModal } from '../ui/modal.js';
import { trackProvider, present } from '../player/track.js';
import { h, fill, byId, coverThumb, emptyLine, skeletonRows } from '../ui/rows.js';
import {
  likeKind, likeKey, isLikedPlaylist, neteaseLikeSucceeded, collectFailureText, withRetries, KUGOU_LIKE_WAITS, likeCheckApplies,
} from './like-rules.js';
import { isLoggedIn } from './session.js';
import { showLoginDialog } from './login-dialog.js';

// The user's playlists are the library's (library/index.js connects them): the collect dialog
// lists them, a liked playlist marks its songs, and a Kugou like or a collect refreshes them.
let userLists = { all: () => [], loaded: () => false, refresh: async () => {} };
export function connectUserPlaylists(source) {
  userLists = source;
}
const userPlaylists = () => userLists.all();
const playlistsLoaded = () => userLists.loaded();
const refreshUserPlaylists = (force) => userLists.refresh(force);

export const likes = { map: new Map(), busy: new Set(), checks: 0 };
const listeners = new Set();
export const onLikesChanged = (fn) => listeners.add(fn);
function likesChanged() {
  for (const fn of listeners) {
    try { fn(); } catch (error) { console.warn('[Likes] redraw failed', error); }
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function isLiked(song) {
  const key = likeKey(song);
  return !!key && likes.map.get(key) === true;
}
export const isLikeBusy = (song) => likes.busy.has(likeKey(song));

export function clearLikes() {
  likes.map.clear();
  likesChanged();
}

export async function requestLikeStates(songs) {
  const list = (songs || []).filter(Boolean);
  const ne = isLoggedIn('netease') ? [...new Set(list.filter((s) => likeKind(s) === 'netease').map(likeKey))] : [];
  const kg = isLoggedIn('kugou') ? list.filter((s) => likeKind(s) === 'kugou') : [];
  const kgKeys = [...new Set(kg.map(likeKey))];
  if (!ne.length && !kgKeys.length) return;
  const started = ++likes.checks;
  const [neReply, kgReply] = await Promise.all([
    ne.length ? apiJson(`/api/song/like/check?ids=${ne.map(encodeURIComponent).join(',')}`).catch((error) => {
      console.warn('netease like check failed:', error?.message || error);
      return null;
    }) : null,
    kgKeys.length ? apiJson(`/api/kugou/song/like/check?ids=${kgKeys.map(encodeURIComponent).join(',')}`).catch((error) => {
      console.warn('kugou like check failed:', error?.message || error);
      return null;
    }) : null,
  ]);
  if (kgReply?.fileIds && typeof kgReply.fileIds === 'object') {
    for (const song of kg) {
      const id = kgReply.fileIds[likeKey(song)];
      if (present(id)) song.fileId = id;
    }
  }
  if (!likeCheckApplies(started, likes.checks)) return;
  for (const [reply, upper] of [[neReply, false], [kgReply, true]]) {
    if (!reply?.liked || typeof reply.liked !== 'object') continue;
    for (const [id, flag] of Object.entries(reply.liked)) likes.map.set(upper ? id.toUpperCase() : id, flag === true);
  }
  likesChanged();
}

export function markPlaylistLiked(id, title, record, tracks) {
  const found = userPlaylists().find((p) => String(p.id) === String(id) && trackProvider(p) === 'netease') || record;
  if (!isLikedPlaylist(found, title)) return false;
  for (const t of tracks || []) if (likeKind(t) === 'netease') likes.map.set(likeKey(t), true);
  likesChanged();
  return true;
}

function sendKugouLike(song, like) {
  const body = {
    hash: String(song.hash || song.id || ''), name: song.name || '', albumId: song.albumId ?? song.album_id ?? '',
    albumAudioId: song.albumAudioId ?? song.album_audio_id ?? '', fileId: song.fileId ?? 0, like,
  };
  return apiJson('/api/kugou/song/like', {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
  });
}

export async function toggleLike(song) {
  if (!song) {
    showToast('先播放或选择一首歌');
    return;
  }
  const kind = likeKind(song);
  if (!kind) {
    showToast(trackProvider(song) === 'qq' && song.type !== 'local' && song.type !== 'podcast'
      ? 'QQ 音乐红心同步待登录接口接入' : '本地文件暂不支持红心同步');
    return;
  }
  if (kind === 'kugou' && !isLoggedIn('kugou')) {
    showToast('登录后可同步到酷狗“我喜欢”');
    showLoginDialog({ provider: 'kugou' });
    return;
  }
  if (kind === 'netease' && !isLoggedIn('netease')) {
    showToast('登录后可同步到网易云');
    showLoginDialog({ provider: 'netease' });
    return;
  }
  const key = likeKey(song);
  if (likes.busy.has(key)) return;
  const old = likes.map.get(key) === true;
  const like = !old;
  likes.map.set(key, like);
  likes.busy.add(key);
  likesChanged();
  let ok = false;
  try {
    if (kind === 'netease') {
      ok = neteaseLikeSucceeded(await apiJson(`/api/song/like?id=${encodeURIComponent(key)}&like=${like}`));
    } else {
      ok = (await withRetries(() => sendKugouLike(song, like), KUGOU_LIKE_WAITS, sleep)).ok;
    }
  } catch (error) {
    console.warn('like failed:', error?.message || error);
    ok = false;
  }
  likes.busy.delete(key);
  if (ok) {
    showToast(like ? (kind === 'kugou' ? '已加入酷狗“我喜欢”' : '已加入红心喜欢') : '已取消红心');
    if (kind === 'kugou') {
      if (!like) song.fileId = 0;
      setTimeout(() => refreshUserPlaylists(true), 700);
    }
  } else {
    likes.map.set(key, old);
    showToast(kind === 'kugou' ? '酷狗红心同步失败' : '红心操作失败');
  }
  likesChanged();
}

// ---- collect to playlist ----
// The route reads ids from the body only as JSON numbers.
const asNumber = (v) => (/^\d+$/.test(String(v)) ? Number(v) : v);
const collect = { song: null, busy: false, open: false };

function ownPlaylists() {
  return userPlaylists().filter((p) => trackProvider(p) === 'netease' && !p.subscribed);
}

export function renderCollectList() {
  const list = byId('collect-list');
  if (!list) return;
  const song = collect.song;
  const head = song ? h('div', { class: 'collect-song' }, [
    coverThumb(song, 80, 40, 'collect-song-cover'),
    h('div', { class: 'collect-song-meta' }, [
      h('div', { class: 'collect-song-name', text: song.name || '当前歌曲' }),
      h('div', { class: 'collect-song-artist', text: song.artist || '' }),
    ]),
  ]) : null;
  let rows;
  if (!isLoggedIn('netease')) rows = [emptyLine('登录后显示你的歌单')];
  else if (!playlistsLoaded()) rows = skeletonRows(3);
  else {
    const own = ownPlaylists();
    rows = own.length ? own.map((p) => h('button', {
      type: 'button', class: 'collect-row', dataset: { action: 'addCollectTargetToPlaylist', collectPid: p.id },
    }, [coverThumb(p, 80, 40, 'collect-row-cover'), h('span', { class: 'collect-row-name', text: p.name || '' }),
      h('span', { class: 'collect-row-count', text: `${Number(p.trackCount) || 0} 首` })]))
      : [emptyLine('还没有可写入的歌单，可以先新建一个')];
  }
  fill(list, [head, ...rows]);
}

export async function openCollectDialog(song) {
  if (!song) {
    showToast('先播放或选择一首歌');
    return;
  }
  if (likeKind(song) !== 'netease') {
    showToast(trackProvider(song) === 'qq' && song.type !== 'local' && song.type !== 'podcast'
      ? 'QQ 音乐收藏到歌单待登录接口接入' : '本地文件暂不支持收藏到网易云歌单');
    return;
  }
  if (!isLoggedIn('netease')) {
    showToast('登录后可同步到网易云');
    showLoginDialog({ provider: 'netease' });
    return;
  }
  collect.song = song;
  collect.open = true;
  renderCollectList();
  openGsapModal(byId('collect-modal'));
  await refreshUserPlaylists(true);
  if (collect.open) renderCollectList();
}

export function closeCollectDialog() {
  collect.open = false;
  collect.song = null;
  const input = byId('collect-new-name');
  if (input) input.value = '';
  closeGsapModal(byId('collect-modal'));
}

async function verifyAdded(pid, id) {
  for (const wait of [0, 360, 820]) {
    if (wait) await sleep(wait);
    try {
      const reply = await apiJson(`/api/playlist/tracks?id=${encodeURIComponent(pid)}`);
      if ((reply?.tracks || []).some((t) => String(t.id) === String(id))) return;
    } catch { /* next try */ }
  }
  console.info('[Collect] the playlist does not list the song yet');
}

export async function addCollectTargetToPlaylist(pid) {
  const song = collect.song;
  if (!song || !present(pid) || collect.busy) return;
  collect.busy = true;
  const row = [...document.querySelectorAll('#collect-list [data-collect-pid]')].find((el) => el.dataset.collectPid === String(pid));
  row?.classList.add('busy');
  showToast('正在收藏到歌单...');
  let reply = null;
  try {
    reply = await apiJson('/api/playlist/add-song', {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ pid: asNumber(pid), id: asNumber(song.id) }),
    });
  } catch (error) {
    console.warn('collect failed:', error?.message || error);
  }
  collect.busy = false;
  row?.classList.remove('busy');
  if (!reply?.success) {
    showToast(collectFailureText(reply));
    return;
  }
  showToast('已收藏到歌单');
  closeCollectDialog();
  refreshUserPlaylists(true);
  setTimeout(() => verifyAdded(pid, song.id), 900);
}

export async function createPlaylistFromCollect() {
  const input = byId('collect-new-name');
  const name = String(input?.value || '').trim().slice(0, 40);
  if (!name) {
    showToast('先输入歌单名称');
    return;
  }
  let reply = null;
  try {
    reply = await apiJson(`/api/playlist/create?name=${encodeURIComponent(name)}`);
  } catch { reply = null; }
  const id = reply?.playlist?.id;
  if (!reply || reply.error || !present(id)) {
    showToast('创建歌单失败');
    return;
  }
  if (input) input.value = '';
  showToast('歌单已创建');
  await refreshUserPlaylists(true);
  renderCollectList();
  await addCollectTargetToPlaylist(id);
}

// The song detail and artist dialog: song facts and comments, or the artist's popular songs.
import { registerActions } from '../core/actions.js';
import { apiJson } from '../core/api-client.js';
import { showToast } from '../core/toast.js';
import { openGsapModal, closeGsapModal } from '../ui/modal.js';
import { player } from '../player/index.js';
import { trackProvider, isLocalTrack, present } from '../player/track.js';
import { h, fill, byId, coverThumb, imageOrPlaceholder, emptyLine } from '../ui/rows.js';
import {
  artistNames, artistNameMatches, firstArtistForLookup, detailDurationSeconds, formatDetailDuration, serviceDisplayName,
  albumText, commentDate, commentsRequest, artistRequest, neteaseArtistId, qqSingerMid, mergeCommentPage, commentPaging,
  COMMENT_PAGE_SIZE,
} from './detail-rules.js';
import { isLiked, openCollectDialog } from '../accounts/likes.js';
import { registerTestSnapshot } from '../core/test-view.js';

const detail = { token: 0, view: '', track: null, artistSongs: [], comments: [], paging: { offset: 0, more: false, loading: false, failed: false } };

const playingDuration = (track) => (track && track === player.currentTrack() ? Number(player.element?.duration) || 0 : 0);

function grid(rows) {
  return h('div', { class: 'detail-grid' }, rows.flatMap(([k, v]) => [
    h('div', { class: 'detail-key', text: k }), h('div', { class: 'detail-value', text: present(v) ? v : '未知' }),
  ]));
}

function lyricSource(track) {
  if (track !== player.currentTrack()) return '原词';
  const state = player.hook('lyricSourceState');
  if (state === 'custom') return '自定义歌词';
  if (state === 'placeholder') return '占位歌词';
  return '原词';
}

function section(title, body) {
  return h('section', { class: 'detail-section' }, [h('div', { class: 'detail-section-title', text: title }), body]);
}

function renderSong(track) {
  const service = serviceDisplayName(track);
  const chips = [service];
  if (isLiked(track)) chips.push('红心喜欢');
  if (present(track.customCover)) chips.push('自定义封面');
  if (player.hook('hasCustomLyrics', track) === true) chips.push('自定义歌词');
  const comments = h('div', { class: 'detail-comments', id: 'detail-comments' });
  const request = commentsRequest(track);
  fill(comments, emptyLine(request ? '正在载入评论...' : '本地文件暂无网易云评论'));
  const foot = h('div', { class: 'detail-comments-foot', id: 'detail-comments-foot' });
  fill(byId('track-detail-body'), [
    h('div', { class: 'detail-hero' }, [coverThumb(track, 180, 90, 'detail-cover'), h('div', { class: 'detail-hero-text' }, [
      h('div', { class: 'detail-name', text: track.name || '当前歌曲' }),
      h('div', { class: 'detail-artist', text: track.artist || (isLocalTrack(track) ? '本地文件' : '未知歌手') }),
    ])]),
    grid([
      ['歌曲名', track.name], ['歌手', track.artist || '未知歌手'], ['专辑', albumText(track)],
      ['时长', formatDetailDuration(detailDurationSeconds(track, playingDuration(track)))], ['来源', service], ['歌词源', lyricSource(track)],
    ]),
    h('div', { class: 'detail-chips' }, chips.map((c) => h('span', { class: 'detail-chip', text: c }))),
    section(trackProvider(track) === 'qq' ? 'QQ 音乐评论' : '网易云评论', h('div', {}, [comments, foot])),
  ]);
  return request;
}

function commentRow(c) {
  const user = c?.user || {};
  const line = [user.nickname || '音乐用户'];
  if (Number(c.likedCount) > 0) line.push(` · ${c.likedCount} 赞`);
  if (present(c.time)) line.push(` · ${commentDate(c.time)}`);
  const avatar = present(user.avatar) ? coverThumb({ cover: user.avatar, provider: 'netease' }, 64, 32, 'comment-avatar') : h('span', { class: 'comment-avatar cover-placeholder' });
  return h('div', { class: 'detail-comment' }, [avatar, h('div', { class: 'comment-body' }, [
    h('div', { class: 'comment-user', text: line.join('') }), h('div', { class: 'comment-text', text: c?.content ?? '' }),
  ])]);
}

// The footer under the comments: a "more" button while another page exists, the end line
// once more than one page was shown.
function renderCommentsFoot() {
  const { more, loading, failed } = detail.paging;
  let child = null;
  if (more) {
    const text = loading ? '正在载入评论...' : failed ? '评论加载失败，点击重试' : '加载更多评论';
    child = h('button', { type: 'button', class: 'detail-comments-more', dataset: { action: 'loadMoreTrackComments' }, disabled: loading, text });
  } else if (detail.comments.length > COMMENT_PAGE_SIZE) {
    child = emptyLine(`已显示全部 ${detail.comments.length} 条评论`, 'list-empty detail-comments-end');
  }
  fill(byId('detail-comments-foot'), child);
}

async function loadComments(request, token) {
  if (!request) return;
  let reply = null;
  try { reply = await apiJson(request); } catch { reply = null; }
  if (token !== detail.token) return;
  const box = byId('detail-comments');
  if (!reply || present(reply.error)) { fill(box, emptyLine('评论加载失败')); return; }
  const page = Array.isArray(reply.comments) ? reply.comments : [];
  const merged = mergeCommentPage([], page);
  detail.comments = merged.comments;
  detail.paging = { ...commentPaging({ song: detail.track, offset: 0, received: page.length, added: merged.added, total: reply.total }), loading: false, failed: false };
  fill(box, detail.comments.length ? detail.comments.map(commentRow) : emptyLine('暂无评论'));
  renderCommentsFoot();
}

// The next page of comments, added below those shown; one request at a time.
async function loadMoreComments() {
  const paging = detail.paging;
  if (detail.view !== 'song' || !paging.more || paging.loading) return;
  const request = commentsRequest(detail.track, paging.offset);
  if (!request) return;
  const token = detail.token;
  paging.loading = true;
  renderCommentsFoot();
  let reply = null;
  try { reply = await apiJson(request); } catch { reply = null; }
  if (token !== detail.token) return;
  if (!reply || present(reply.error)) {
    detail.paging = { ...paging, loading: false, failed: true };
    renderCommentsFoot();
    return;
  }
  const page = Array.isArray(reply.comments) ? reply.comments : [];
  const merged = mergeCommentPage(detail.comments, page);
  const fresh = merged.comments.slice(detail.comments.length);
  detail.comments = merged.comments;
  detail.paging = { ...commentPaging({ song: detail.track, offset: paging.offset, received: page.length, added: merged.added, total: reply.total }), loading: false, failed: false };
  byId('detail-comments')?.append(...fresh.map(commentRow));
  renderCommentsFoot();
}

function renderArtist(track) {
  const names = artistNames(track.artist);
  const shown = names.length ? names.join(' / ') : (track.artist || '未知歌手');
  const request = artistRequest(track);
  const loading = trackProvider(track) === 'qq' ? '正在载入 QQ 歌手主页...' : '正在载入歌手主页...';
  const missing = trackProvider(track) === 'qq' ? '当前 QQ 歌曲缺少 singerMid，无法打开 QQ 歌手主页。' : '当前歌曲缺少可用的歌手主页信息';
  const songs = h('div', { class: 'detail-artist-songs', id: 'detail-artist-songs' }, emptyLine(request ? loading : missing));
  fill(byId('track-detail-body'), [
    h('div', { class: 'detail-hero' }, [
      h('span', { class: 'detail-avatar cover-placeholder', id: 'detail-artist-avatar', text: [...(names[0] || '歌')][0] }),
      h('div', { class: 'detail-hero-text' }, [
        h('div', { class: 'detail-name', id: 'detail-artist-name', text: shown }),
        h('div', { class: 'detail-artist', text: `来自当前播放 · ${track.name || ''}` }),
      ]),
    ]),
    grid([['当前歌曲', track.name], ['关联歌手', shown], ['所属专辑', albumText(track)], ['来源', serviceDisplayName(track)]]),
    h('div', { class: 'detail-chips' }, (names.length ? names : ['未知歌手']).map((n) => h('span', { class: 'detail-chip', text: n }))),
    section('热门歌曲', songs),
  ]);
  return request;
}

function artistSongRow(song, index) {
  const seconds = detailDurationSeconds(song);
  return h('div', { class: 'detail-song-row', dataset: { action: 'playArtistDetailSong', index } }, [
    h('span', { class: 'detail-rank', text: String(index + 1).padStart(2, '0') }),
    coverThumb(song, 80, 40, 'row-cover'),
    h('div', { class: 'row-text' }, [h('div', { class: 'row-name', text: song.name || '' }),
      h('div', { class: 'row-artist', text: `${song.album || '未知专辑'}${seconds > 0 ? ` · ${formatDetailDuration(seconds)}` : ''}` })]),
    h('button', { type: 'button', class: 'row-btn', title: '收藏到歌单', dataset: { action: 'collectArtistDetailSong', index, stopPropagation: 'true' }, text: '⊕' }),
    h('button', { type: 'button', class: 'row-btn', title: '下一首播放', dataset: { action: 'queueArtistDetailSongNext', index, stopPropagation: 'true' }, text: '+' }),
  ]);
}

async function loadArtist(track, request, token) {
  if (!request) return;
  let reply = null;
  try { reply = await apiJson(request); } catch { reply = null; }
  if (token !== detail.token) return;
  const box = byId('detail-artist-songs');
  const names = artistNames(track.artist);
  const answerName = reply?.artist?.name;
  if (present(answerName) && names.length && !artistNameMatches(names, answerName)) {
    fill(box, emptyLine('歌手资料与当前歌曲不匹配，已停止展示错误主页。'));
    return;
  }
  if (present(answerName)) byId('detail-artist-name').textContent = String(answerName);
  if (present(reply?.artist?.avatar)) {
    const avatar = imageOrPlaceholder(reply.artist.avatar, 'detail-avatar');
    byId('detail-artist-avatar')?.replaceWith(avatar);
  }
  if (!reply || present(reply.error)) { fill(box, emptyLine('歌手主页加载失败')); return; }
  detail.artistSongs = (Array.isArray(reply.songs) ? reply.songs : []).map((s) => ({ ...s, provider: s.provider || trackProvider(track) }));
  fill(box, detail.artistSongs.length ? detail.artistSongs.map(artistSongRow) : emptyLine('暂无热门歌曲'));
}

export function openTrackDetail(view, track) {
  const t = track || player.currentTrack();
  if (!t) {
    showToast('先播放或选择一首歌');
    return;
  }
  player.hook('leaveImmersive');
  const token = ++detail.token;
  detail.view = view === 'artist' ? 'artist' : 'song';
  detail.track = t;
  detail.artistSongs = [];
  detail.comments = [];
  detail.paging = { offset: 0, more: false, loading: false, failed: false };
  const title = document.querySelector('#track-detail-modal .modal-title');
  if (title) title.textContent = detail.view === 'artist' ? '歌手详情' : '歌曲详情';
  openGsapModal(byId('track-detail-modal'));
  if (detail.view === 'artist') loadArtist(t, renderArtist(t), token);
  else loadComments(renderSong(t), token);
}

export function closeTrackDetail() {
  detail.token += 1;
  closeGsapModal(byId('track-detail-modal'));
}

export async function openArtistForSong(track) {
  if (!track) { showToast('未找到歌手信息'); return; }
  if (neteaseArtistId(track) || qqSingerMid(track)) { openTrackDetail('artist', track); return; }
  const name = firstArtistForLookup(track.artist);
  if (!name) { showToast('当前歌曲缺少歌手主页信息'); return; }
  showToast(`正在查找歌手主页: ${name}`);
  const qq = trackProvider(track) === 'qq';
  const url = qq ? `/api/qq/search?keywords=${encodeURIComponent(name)}&limit=8` : `/api/search?keywords=${encodeURIComponent(name)}&limit=10`;
  try {
    const reply = await apiJson(url);
    const hit = (reply?.songs || []).find((s) => artistNameMatches(artistNames(s.artist).concat(s.artist || ''), name)
      && (neteaseArtistId(s) || qqSingerMid(s)));
    if (hit) { openTrackDetail('artist', { ...hit, name: track.name, album: track.album, artist: hit.artist }); return; }
  } catch { /* the view opens with the name alone */ }
  openTrackDetail('artist', { ...track, artist: name });
}

registerActions('value', {
  openTrackDetailModal: (value) => openTrackDetail(value === 'artist' ? 'artist' : 'song'),
});
registerActions('none', { closeTrackDetailModal: closeTrackDetail, loadMoreTrackComments: loadMoreComments });
registerActions('index', {
  playArtistDetailSong: (index) => {
    if (!detail.artistSongs[index]) return;
    player.queue.replace(detail.artistSongs, index);
    player.queueChanged('artist-detail-play');
    player.hook('rebuildShelf');
    closeTrackDetail();
    player.playAt(index, { manual: true });
  },
  queueArtistDetailSongNext: (index) => {
    const song = detail.artistSongs[index];
    if (song) player.queueAsNext(song);
  },
  collectArtistDetailSong: (index) => {
    const song = detail.artistSongs[index];
    if (song) openCollectDialog(song);
  },
});

registerTestSnapshot('detail', () => ({
  view: detail.view, token: detail.token, comments: detail.comments.length, artistSongs: detail.artistSongs.length,
  moreComments: detail.paging.more, commentsOffset: detail.paging.offset,
}));

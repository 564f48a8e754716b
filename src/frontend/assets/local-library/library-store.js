// The local music library document: reading (with the v1 key as fallback and the media-address
// rule applied again), writing, importing picked files and playlist files, playlists, hearts,
// deletion, views and the row filter. DOM-free.

export const LIBRARY_KEY = 'quillbeat.mobile-local-library.v2';
export const LEGACY_LIBRARY_KEY = 'quillbeat.mobile-local-library.v1';
export const LOCAL_MEDIA_PREFIX = 'quillbeat-local://media/';

const text = (v) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
const isObject = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
const array = (v) => (Array.isArray(v) ? v : []);

/** A "file://" address becomes a "quillbeat-local://media/" one; anything else is kept. */
export function localMediaAddress(address) {
  const value = text(address);
  if (!/^file:\/\//i.test(value)) return value;
  try {
    const segments = new URL(value).pathname.split('/').filter(Boolean);
    const last = segments.at(-1);
    if (!last) return value;
    return LOCAL_MEDIA_PREFIX + encodeURIComponent(decodeURIComponent(last));
  } catch {
    return value;
  }
}

export const songKey = (song) => text(song?.localKey) || text(song?.id);

function normalizeSong(raw) {
  const song = { ...raw, type: 'local', source: 'local' };
  song.localUrl = localMediaAddress(raw.localUrl);
  return song;
}

export function emptyLibrary() {
  return { songs: [], playlists: [], queue: [] };
}

export function readLibrary(storage) {
  let raw = null;
  try {
    raw = storage.getItem(LIBRARY_KEY);
    if (raw === null) raw = storage.getItem(LEGACY_LIBRARY_KEY);
  } catch {
    return emptyLibrary();
  }
  let doc;
  try {
    doc = JSON.parse(raw || 'null');
  } catch {
    return emptyLibrary();
  }
  if (!isObject(doc)) return emptyLibrary();
  return {
    songs: array(doc.songs).filter(isObject).map(normalizeSong),
    playlists: array(doc.playlists).filter(isObject).map((p) => ({
      id: text(p.id), name: text(p.name), songKeys: array(p.songKeys).map(text),
    })),
    queue: array(doc.queue).map(text),
  };
}

export function writeLibrary(storage, doc) {
  try {
    storage.setItem(LIBRARY_KEY, JSON.stringify(doc));
  } catch {
    // a failed write leaves the page working on its copy
  }
}

const withoutExtension = (name) => {
  const t = text(name);
  const dot = t.lastIndexOf('.');
  return dot > 0 ? t.slice(0, dot) : t;
};

const durationOf = (value) => {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : 0;
};

export function songFromAudioFile(file) {
  const localUrl = localMediaAddress(file.url);
  const key = text(file.id);
  return {
    id: key,
    localKey: key,
    type: 'local',
    source: 'local',
    name: text(file.title) || withoutExtension(file.name),
    artist: text(file.artist) || '未知歌手',
    album: text(file.album) || '本地音乐',
    cover: text(file.cover),
    localUrl,
    originalName: text(file.name),
    duration: durationOf(file.duration),
    playable: Boolean(localUrl),
    localHeart: false,
  };
}

const ENTRY_ADDRESS = ['url', 'playUrl', 'audioUrl', 'src'];

export function playlistEntryAddress(entry) {
  for (const name of ENTRY_ADDRESS) if (text(entry[name])) return text(entry[name]);
  return '';
}

export function songFromPlaylistEntry(fileId, index, entry) {
  const key = `${fileId}:${index}`;
  const address = playlistEntryAddress(entry);
  return {
    id: key,
    localKey: key,
    type: 'local',
    source: 'local',
    name: text(entry.name) || text(entry.title) || '导入歌曲',
    artist: text(entry.singer) || text(entry.artist) || text(entry.author) || '导入歌单',
    album: text(entry.album),
    cover: text(entry.cover),
    localUrl: localMediaAddress(address),
    duration: durationOf(entry.duration),
    playable: /^https?:\/\//i.test(address),
    localHeart: false,
  };
}

/** The entry list of a parsed playlist file (only object entries). */
export function playlistEntries(value) {
  let list;
  if (Array.isArray(value)) list = value;
  else if (isObject(value)) {
    const candidates = [value.list, value.musicList, value.songs, value.data?.list, value.data?.songs, value.playlist?.tracks];
    list = candidates.find((c) => c !== undefined && c !== null);
  }
  return array(list).map((entry, index) => ({ entry, index })).filter(({ entry }) => isObject(entry));
}

/**
 * Adds the picked files to the document. Answers {imported, skipped, unreadable: [file names]}.
 * `openPlaylistId` is the user playlist that is open (new audio is appended to it).
 */
export function importPickedFiles(doc, files, { openPlaylistId = '' } = {}) {
  const keys = new Set(doc.songs.map(songKey));
  const result = { imported: 0, skipped: 0, unreadable: [] };
  const open = doc.playlists.find((p) => p.id === openPlaylistId);
  for (const file of array(files).filter(isObject)) {
    if (file.kind === 'audio') {
      const song = songFromAudioFile(file);
      if (!song.id || keys.has(song.id)) continue;
      keys.add(song.id);
      doc.songs.push(song);
      if (open) open.songKeys.push(song.id);
      result.imported += 1;
    } else if (file.kind === 'playlist' && text(file.content)) {
      let parsed;
      try {
        parsed = JSON.parse(file.content);
      } catch {
        result.skipped += 1;
        result.unreadable.push(text(file.name));
        continue;
      }
      const collected = [];
      for (const { entry, index } of playlistEntries(parsed)) {
        if (!playlistEntryAddress(entry)) {
          result.skipped += 1;
          continue;
        }
        const song = songFromPlaylistEntry(text(file.id), index, entry);
        if (keys.has(song.id)) continue;
        keys.add(song.id);
        doc.songs.push(song);
        collected.push(song.id);
        result.imported += 1;
      }
      if (collected.length) {
        doc.playlists.push({ id: text(file.id), name: withoutExtension(file.name), songKeys: collected });
      }
    }
  }
  return result;
}

export function importSummary({ imported, skipped }) {
  if (imported === 0) return '未发现新的可播放音频';
  return `已导入 ${imported} 首本地音乐${skipped > 0 ? ` · 跳过 ${skipped} 项` : ''}`;
}

export function newPlaylistId(now, random) {
  let tail = '';
  while (tail.length < 5) tail += Math.floor(random() * 36).toString(36);
  return `local-${now.toString(36)}${tail}`;
}

const songMap = (doc) => new Map(doc.songs.map((s) => [songKey(s), s]));

export function viewSongs(doc, view) {
  if (view === 'all') return doc.songs.slice();
  if (view === 'heart') return doc.songs.filter((s) => s.localHeart);
  const playlist = doc.playlists.find((p) => p.id === view);
  if (!playlist) return [];
  const map = songMap(doc);
  return playlist.songKeys.map((k) => map.get(k)).filter(Boolean);
}

export function viewTitle(doc, view) {
  if (view === 'all') return '本地音乐库';
  if (view === 'heart') return '心动模式';
  return doc.playlists.find((p) => p.id === view)?.name || '本地歌单';
}

export const isUserPlaylist = (doc, view) => doc.playlists.some((p) => p.id === view);

export function songSearchText(song) {
  return [song.name, song.artist, song.album, song.originalName].map((v) => text(v).toLocaleLowerCase()).join(' ');
}

export function matchesQuery(song, query) {
  const q = text(query).trim().toLocaleLowerCase();
  return !q || songSearchText(song).includes(q);
}

/** Null when the name is fine, else the refusal text. */
export function playlistNameProblem(doc, name, exceptId = '') {
  const trimmed = text(name).trim();
  if (!trimmed) return '请输入歌单名称';
  if (doc.playlists.some((p) => p.id !== exceptId && p.name === trimmed)) return '歌单名称已存在，请换一个名称';
  return null;
}

export function deletePlaylist(doc, id) {
  doc.playlists = doc.playlists.filter((p) => p.id !== id);
}

/** Adds or removes the song in the playlist; answers whether it is now in it. */
export function togglePlaylistSong(doc, playlistId, key) {
  const playlist = doc.playlists.find((p) => p.id === playlistId);
  if (!playlist) return false;
  const at = playlist.songKeys.indexOf(key);
  if (at >= 0) {
    playlist.songKeys.splice(at, 1);
    return false;
  }
  playlist.songKeys.push(key);
  return true;
}

export function toggleHeart(doc, key) {
  const song = doc.songs.find((s) => songKey(s) === key);
  if (!song) return false;
  song.localHeart = !song.localHeart;
  return song.localHeart;
}

export function deleteSong(doc, key) {
  doc.songs = doc.songs.filter((s) => songKey(s) !== key);
  for (const playlist of doc.playlists) playlist.songKeys = playlist.songKeys.filter((k) => k !== key);
  doc.queue = doc.queue.filter((k) => k !== key);
}

/** The playable songs and the start position among them, or null when none plays. */
export function playableList(songs, startKey = '') {
  const list = songs.filter((s) => s.playable !== false);
  if (!list.length) return null;
  const index = list.findIndex((s) => songKey(s) === startKey);
  return { songs: list, index: index < 0 ? 0 : index };
}

/** The hearted playable songs, shuffled (Fisher–Yates from the last position down). */
export function heartModeList(doc, random) {
  const list = doc.songs.filter((s) => s.localHeart && s.playable !== false);
  for (let i = list.length - 1; i > 0; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [list[i], list[j]] = [list[j], list[i]];
  }
  return list;
}

export function songDisplayName(song) {
  return text(song?.name) || text(song?.originalName) || '这首歌曲';
}

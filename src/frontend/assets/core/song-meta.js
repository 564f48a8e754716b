// Keys and values of the per-song settings (custom covers, backgrounds, lyrics): the song key
// and the media descriptor reader.

const META_KEY_MAX = 220;

const text = (v) => (v === undefined || v === null ? '' : String(v));
const serviceOf = (song) => [song.provider, song.source, song.type].map((v) => text(v).toLowerCase());

/** The key of a song's per-song settings; "" when nothing identifies it. */
export function songMetaKey(song) {
  if (!song || typeof song !== 'object') return '';
  if (text(song.customCoverKey)) return text(song.customCoverKey);
  const name = text(song.name || song.title).trim();
  const artist = text(song.artist).trim();
  const service = serviceOf(song);
  if (service.includes('qq')) {
    const id = text(song.mid) || text(song.songmid) || text(song.id);
    return `qq:${id || `${name}|${artist}`}`;
  }
  if (text(song.type) === 'local' && text(song.localKey)) return `local:${song.localKey}`;
  if (service.includes('podcast') && text(song.programId)) return `podcast:${song.programId}`;
  if (text(song.id)) return `id:${song.id}`;
  if (!name && !artist) return '';
  return `meta:${name}|${artist}`.slice(0, META_KEY_MAX);
}

/** Where the user's own covers are stored: {songMetaKey: data address}. */
export const CUSTOM_COVERS_KEY = 'quillbeat-custom-covers';

/** The user's own cover of a song (a data:image address), or ""; a bad store reads as empty. */
export function storedCustomCover(storage, song) {
  if (!song) return '';
  if (typeof song.customCover === 'string' && /^data:image\//.test(song.customCover)) return song.customCover;
  const key = songMetaKey(song);
  if (!key) return '';
  let map = {};
  try {
    map = JSON.parse(storage?.getItem(CUSTOM_COVERS_KEY) || '{}');
  } catch {
    map = {};
  }
  const value = map && typeof map === 'object' && !Array.isArray(map) ? map[key] : '';
  return typeof value === 'string' && /^data:image\//.test(value) ? value : '';
}

const HTTP = /^https?:\/\//i;
const IMAGE_DATA = /^data:image\//i;
const VIDEO_DATA = /^data:video\/(mp4|webm|quicktime);base64,/i;

const isImageAddress = (v) => IMAGE_DATA.test(v) || HTTP.test(v);
const isVideoAddress = (v) => VIDEO_DATA.test(v) || HTTP.test(v);

/** A stored background value as a media descriptor, or null; only safe addresses pass. */
export function readMediaDescriptor(value) {
  if (typeof value === 'string') {
    if (isImageAddress(value)) return { type: 'image', src: value };
    if (VIDEO_DATA.test(value)) return { type: 'video', src: value };
    return null;
  }
  if (!value || typeof value !== 'object') return null;
  if (value.type === 'image') return typeof value.src === 'string' && isImageAddress(value.src) ? { type: 'image', src: value.src } : null;
  if (value.type !== 'video') return null;
  const meta = {
    name: text(value.name).slice(0, 120),
    mime: text(value.mime).slice(0, 80),
    size: Number.isFinite(value.size) ? value.size : 0,
  };
  if (typeof value.id === 'string' && value.id) return { type: 'video', id: value.id, ...meta };
  if (typeof value.src === 'string' && isVideoAddress(value.src)) return { type: 'video', src: value.src, ...meta };
  return null;
}

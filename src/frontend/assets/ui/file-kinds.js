// Which of the user's chosen or dropped files is the song and which the cover. DOM-free.
// Desktop file managers often hand over audio with no type or a generic one, so the name's
// extension decides then.

const AUDIO_EXTENSIONS = new Set([
  'mp3', 'flac', 'm4a', 'aac', 'ogg', 'oga', 'opus', 'wav', 'wave', 'weba', 'webm', 'mka', 'aif', 'aiff', 'alac', 'ape', 'wma',
]);
const IMAGE_EXTENSIONS = new Set(['jpg', 'jpeg', 'png', 'webp', 'gif', 'bmp', 'avif']);
const VAGUE_TYPES = new Set(['', 'application/octet-stream', 'video/webm', 'video/ogg', 'video/mp4', 'video/x-matroska']);

const extension = (name) => {
  const match = /\.([^./\\]+)$/.exec(String(name ?? ''));
  return match ? match[1].toLowerCase() : '';
};

export function fileKind(file) {
  const type = String(file?.type ?? '').toLowerCase();
  const ext = extension(file?.name);
  if (type.startsWith('audio/')) return 'audio';
  if (type.startsWith('image/')) return 'image';
  if (VAGUE_TYPES.has(type)) {
    if (AUDIO_EXTENSIONS.has(ext)) return 'audio';
    if (IMAGE_EXTENSIONS.has(ext)) return 'image';
  }
  return 'other';
}

/** The first audio file and the first image among the files (each null when there is none). */
export function pickDroppedFiles(files) {
  let audio = null;
  let image = null;
  for (const file of files || []) {
    const kind = fileKind(file);
    if (kind === 'audio' && !audio) audio = file;
    else if (kind === 'image' && !image) image = file;
  }
  return { audio, image };
}

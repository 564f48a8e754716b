// The user's own files: "上传音乐" (the hidden file input) and files dropped anywhere on the
// page. An audio file plays as the standalone track; an image that comes with it becomes its
// cover; an image alone becomes the current track's cover. The drop overlay shows while files
// are dragged over the page.
import { onBootPhase } from '../core/boot-phases.js';
import { quillbeatEventOptions } from '../core/lifecycle.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { player } from '../player/index.js';
import { addPlayerHook } from '../player/hooks.js';
import { showToast } from '../core/toast.js';
import { pickDroppedFiles } from './file-kinds.js';

const COVER_SIDE = 640;

const $ = (id) => document.getElementById(id);
const state = { dragDepth: 0, overlayShown: 0, handled: 0, lastKinds: null };

const carriesFiles = (event) => [...(event.dataTransfer?.types || [])].includes('Files');

function setOverlay(on) {
  const overlay = $('drop-overlay');
  if (!overlay) return;
  if (on && !overlay.classList.contains('show')) state.overlayShown += 1;
  overlay.classList.toggle('show', on);
  overlay.setAttribute('aria-hidden', on ? 'false' : 'true');
}

/** Plays or applies what the user chose or dropped. */
export function handleFiles(fileList) {
  const { audio, image } = pickDroppedFiles([...(fileList || [])]);
  state.handled += 1;
  state.lastKinds = { audio: audio?.name || '', image: image?.name || '' };
  if (audio) {
    player.playDroppedFile(audio, image).catch((error) => {
      console.warn('[DroppedFile]', error);
      showToast('本地文件播放失败');
    });
    return;
  }
  if (image) {
    const applying = player.hook('customCoverFromFile', image);
    if (applying) {
      applying.catch((error) => {
        console.warn('[DroppedFile] cover', error);
        showToast('封面图片无法读取');
      });
    } else {
      showToast('当前无法设置封面');
    }
    return;
  }
  showToast('不支持的文件，请选择音频或封面图片');
}

// A cover small enough for the stage and the stored last playback, as a data address.
async function coverDataAddress(file) {
  const bitmap = await createImageBitmap(file);
  try {
    const scale = Math.min(1, COVER_SIDE / Math.max(bitmap.width, bitmap.height));
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(bitmap.width * scale));
    canvas.height = Math.max(1, Math.round(bitmap.height * scale));
    canvas.getContext('2d').drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    return canvas.toDataURL('image/jpeg', 0.9);
  } finally {
    bitmap.close?.();
  }
}

function showCover(track) {
  player.hook('loadCover', track, { token: player.playToken, delay: 120, timeout: 1400 });
}

// Without an image the track shows its custom cover, or none (never the previous song's).
addPlayerHook(player, 'droppedTrack', (track, coverFile) => {
  if (!coverFile) {
    showCover(track);
    return;
  }
  coverDataAddress(coverFile).then((address) => {
    if (player.queue.standalone !== track) return;
    track.cover = address;
    player.renderNowPlaying(track);
    showCover(track);
  }).catch((error) => {
    console.warn('[DroppedFile] cover', error);
    if (player.queue.standalone === track) showCover(track);
  });
});

onBootPhase('interface', () => {
  const listen = (options) => quillbeatEventOptions(options || {});
  const input = $('file-input');
  input?.addEventListener('change', () => {
    if (input.files?.length) handleFiles(input.files);
    // The same file chosen again must fire another change.
    input.value = '';
  }, listen());

  document.addEventListener('dragenter', (event) => {
    if (!carriesFiles(event)) return;
    state.dragDepth += 1;
    setOverlay(true);
  }, listen());
  document.addEventListener('dragover', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
    setOverlay(true);
  }, listen());
  document.addEventListener('dragleave', (event) => {
    if (!$('drop-overlay')?.classList.contains('show')) return;
    state.dragDepth = Math.max(0, state.dragDepth - 1);
    if (state.dragDepth === 0 || !event.relatedTarget) {
      state.dragDepth = 0;
      setOverlay(false);
    }
  }, listen());
  document.addEventListener('drop', (event) => {
    state.dragDepth = 0;
    setOverlay(false);
    if (!carriesFiles(event)) return;
    // A panel that takes files of its own (the visual archives) has handled this drop.
    if (event.defaultPrevented) return;
    event.preventDefault();
    handleFiles(event.dataTransfer.files);
  }, listen());
  document.addEventListener('dragend', () => {
    state.dragDepth = 0;
    setOverlay(false);
  }, listen());
});

registerTestSnapshot('fileDrop', () => ({
  overlay: Boolean($('drop-overlay')?.classList.contains('show')),
  overlayShown: state.overlayShown,
  handled: state.handled,
  lastKinds: state.lastKinds,
  standalone: player.queue.standalone ? { name: player.queue.standalone.name, hasCover: Boolean(player.queue.standalone.cover) } : null,
}));

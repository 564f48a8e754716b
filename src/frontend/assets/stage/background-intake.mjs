// Background files the user picks: an image is scaled down and kept as a data address, a
// video goes to the media store; either becomes the track's or the global medium.
import { backgroundImageSize, backgroundFileKind } from './background-media.mjs';

function readDataUrl(win, file) {
  return new Promise((resolve, reject) => {
    const r = new win.FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error || new Error('read failed'));
    r.readAsDataURL(file);
  });
}

function decodeImage(win, address) {
  return new Promise((resolve, reject) => {
    const i = new win.Image();
    i.onload = () => resolve(i);
    i.onerror = () => reject(new Error('decode failed'));
    i.src = address;
  });
}

// The image at the background's size, as WebP where the browser writes it, else JPEG.
async function scaledImage(win, doc, file) {
  const original = await readDataUrl(win, file);
  const img = await decodeImage(win, original);
  const { width, height } = backgroundImageSize(img.naturalWidth, img.naturalHeight);
  const c = doc.createElement('canvas');
  c.width = width;
  c.height = height;
  c.getContext('2d').drawImage(img, 0, 0, width, height);
  try {
    const data = c.toDataURL('image/webp', 0.84);
    return /^data:image\/webp/.test(data) ? data : c.toDataURL('image/jpeg', 0.86);
  } catch {
    return original;
  }
}

/**
 * deps: {window, document, toast, storeBackgroundVideo?(file) → Promise<{descriptor} | {error}>,
 *        setTrackImage(address), setTrackMedia(media), setGlobalMedia(media)}
 */
export function createBackgroundIntake(deps) {
  const { window: win, document: doc, toast } = deps;

  async function imageIntake(file, global) {
    let data;
    try {
      data = await scaledImage(win, doc, file);
    } catch {
      toast('背景图片读取失败');
      return;
    }
    if (global) deps.setGlobalMedia({ type: 'image', src: data });
    else deps.setTrackImage(data);
  }

  async function videoIntake(file, global) {
    let result;
    try {
      result = deps.storeBackgroundVideo ? await deps.storeBackgroundVideo(file) : { error: '背景视频读取失败' };
    } catch (err) {
      console.warn('background video store failed:', err?.message || err);
      result = { error: '背景视频读取失败' };
    }
    if (result?.error || !result?.descriptor) { toast(result?.error || '背景视频读取失败'); return; }
    if (global) deps.setGlobalMedia(result.descriptor);
    else deps.setTrackMedia(result.descriptor);
  }

  async function takeBackgroundFile(file, global = false) {
    if (!file) return;
    const kind = backgroundFileKind(file);
    if (kind === 'image') await imageIntake(file, global);
    else if (kind === 'video') await videoIntake(file, global);
    else toast('请选择图片或视频文件');
  }

  // File inputs: the first chosen file only, and the input is emptied so the same file works again.
  function bindFileInput(input, global) {
    if (!input) return;
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      input.value = '';
      takeBackgroundFile(file, global);
    });
  }

  return { takeBackgroundFile, bindFileInput };
}

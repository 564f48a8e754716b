// The background video element: its source (an address, or a stored file as a blob address
// that is revoked once replaced) and its muted loop. A newer medium drops an older load.
import { backgroundMediaKey } from './background-media.mjs';

/** deps: {window, document, loadBackgroundVideo?(id) → Promise<Blob>} */
export function createBackgroundVideo({ window: win, document: doc, loadBackgroundVideo }) {
  const state = { url: '', serial: 0 };
  const element = () => doc.getElementById('custom-bg-video');

  function revokeUrl(except) {
    if (state.url && state.url !== except) {
      try { win.URL.revokeObjectURL(state.url); } catch { /* ignore */ }
      state.url = '';
    }
  }

  function loop(el) {
    el.muted = true;
    el.loop = true;
    el.playsInline = true;
  }

  function attach(el, src, key, serial) {
    if (serial !== state.serial) return;
    if (state.url && state.url !== src) revokeUrl(src);
    if (el.getAttribute('src') !== src) { el.setAttribute('src', src); el.load(); }
    el.dataset.mediaKey = key;
    loop(el);
    el.setAttribute('playsinline', '');
    el.play?.()?.catch?.(() => {});
  }

  function clear(el) {
    el.pause?.();
    el.removeAttribute('src');
    delete el.dataset.mediaKey;
    el.load?.();
    revokeUrl('');
  }

  /** Shows `media` when it is a video, else empties the element. */
  function apply(media) {
    const el = element();
    state.serial += 1;
    const serial = state.serial;
    if (!el) return;
    if (!media || media.type !== 'video') {
      clear(el);
      return;
    }
    loop(el);
    const key = backgroundMediaKey(media);
    if (el.dataset.mediaKey === key && el.getAttribute('src')) {
      if (el.paused) el.play?.()?.catch?.(() => {});
      return;
    }
    if (media.src) { attach(el, media.src, key, serial); return; }
    if (!loadBackgroundVideo) return;
    Promise.resolve(loadBackgroundVideo(media.id)).then((blob) => {
      if (serial !== state.serial || !blob) return;
      revokeUrl('');
      state.url = win.URL.createObjectURL(blob);
      attach(el, state.url, key, serial);
    }).catch((err) => console.warn('background video load failed:', err?.message || err));
  }

  const snapshot = () => ({
    videoKey: element()?.dataset.mediaKey || '', videoSrcKind: (element()?.getAttribute('src') || '').split(':')[0],
  });

  return { apply, snapshot };
}

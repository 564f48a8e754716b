// Cover loading: a track's cover (the user's own, the background image, or the service's through the image proxy)
// drawn square at the field's resolution. Every load takes a new cover serial and checks it, and the track token,
// before it writes.
import { sizedCoverUrl, proxiedCoverUrl, centreSquare, coverKey } from './cover-analysis.mjs';
import { coverTextureSize } from './presets.mjs';
import { normalizeCoverResolution } from './visual-settings.mjs';
import { isWebAddress } from './background-media.mjs';
import { makeCanvas } from './cover-apply.mjs';

/**
 * deps: {stage, window, document, settings, tokenOk(token), imaging (createCoverApply's), customCoverOf(track),
 *        currentTrack?(), trackToken?(), backgroundParticleImage?(track)}
 */
export function createCoverLoading(deps) {
  const { stage, window: win, document: doc, settings, tokenOk, imaging } = deps;
  const u = stage.uniforms;
  const cover = imaging.state;
  let reloadTimer = 0;

  function readable(canvas) {
    try { canvas.getContext('2d').getImageData(0, 0, 1, 1); return true; } catch { return false; }
  }

  function albumBg(url) {
    const el = doc.getElementById('album-bg');
    if (!el) return;
    if (url && (isWebAddress(url) || /^(data:image\/|blob:|\/api\/cover\?url=)/i.test(url))) {
      el.style.backgroundImage = `url(${JSON.stringify(url)})`;
      el.classList.add('visible');
    } else {
      el.classList.remove('visible');
    }
  }

  function clearCover() {
    cover.serial += 1;
    cover.source = null;
    cover.coverCanvas = null;
    u.uHasCover.value = 0;
    imaging.easeDepth(0, 0, 0);
    doc.getElementById('album-bg')?.classList.remove('visible');
    const thumb = doc.getElementById('thumb-cover');
    if (thumb) thumb.removeAttribute('src');
    doc.getElementById('control-cover')?.classList.add('cover-empty');
  }

  function loadImage(src) {
    return new Promise((resolve, reject) => {
      const img = new win.Image();
      img.crossOrigin = 'anonymous';
      img.decoding = 'async';
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error('cover image failed'));
      img.src = src;
    });
  }

  function drawSquare(img, crop) {
    const size = coverTextureSize(normalizeCoverResolution(settings.coverResolution));
    const c = makeCanvas(doc, size, size);
    const ctx = c.getContext('2d');
    const w = img.naturalWidth || img.width, h = img.naturalHeight || img.height;
    if (crop) {
      const { sx, sy, side } = centreSquare(w, h);
      ctx.drawImage(img, sx, sy, side, side, 0, 0, size, size);
    } else {
      ctx.drawImage(img, 0, 0, size, size);
    }
    return c;
  }

  async function loadCoverFromUrl(url, key, opts, uiUrl) {
    if (/^(data:image\/|blob:)/i.test(url)) return loadCoverFromData(url, key, opts, uiUrl);
    if (!isWebAddress(url)) { clearCover(); return false; }
    const serial = ++cover.serial;
    // The blurred background and the thumbnails read the cover through the proxy too.
    const shown = proxiedCoverUrl(url);
    albumBg(shown);
    let canvas = null;
    try {
      canvas = drawSquare(await loadImage(proxiedCoverUrl(url)), true);
    } catch {
      if (serial !== cover.serial || !tokenOk(opts.trackToken)) return false;
      try {
        // The direct address keeps crossOrigin "anonymous": a host without CORS fails to load instead of
        // tainting the canvas.
        canvas = drawSquare(await loadImage(url), false);
      } catch {
        if (serial === cover.serial) clearCover();
        return false;
      }
    }
    if (serial !== cover.serial || !tokenOk(opts.trackToken)) return false;
    if (!readable(canvas)) { clearCover(); return false; }
    cover.source = { kind: 'url', src: url, key };
    imaging.applyCoverCanvas(canvas, uiUrl ?? shown, { ...opts, key, serial });
    return true;
  }

  async function loadCoverFromData(src, key, opts, uiUrl) {
    const serial = ++cover.serial;
    let canvas;
    try {
      canvas = drawSquare(await loadImage(src), true);
    } catch {
      if (serial === cover.serial) clearCover();
      return false;
    }
    if (serial !== cover.serial || !tokenOk(opts.trackToken)) return false;
    if (!readable(canvas)) { clearCover(); return false; }
    albumBg(src);
    cover.source = { kind: 'data', src, key };
    imaging.applyCoverCanvas(canvas, uiUrl ?? src, { ...opts, key, serial });
    return true;
  }

  function loadTrackCover(track, opts = {}) {
    if (!track) { clearCover(); return Promise.resolve(false); }
    const particleImage = deps.backgroundParticleImage?.(track) || '';
    const own = deps.customCoverOf(track) || (track.cover ? sizedCoverUrl(String(track.cover), 400) : '');
    const o = { ...opts, track };
    if (particleImage) {
      const key = `background-image|${particleImage.slice(0, 180)}`;
      const done = /^data:/.test(particleImage) ? loadCoverFromData(particleImage, key, { ...o, keepTrackUi: true })
        : loadCoverFromUrl(particleImage, key, { ...o, keepTrackUi: true });
      const thumb = doc.getElementById('thumb-cover');
      if (thumb && own) thumb.setAttribute('src', /^data:/.test(own) ? own : proxiedCoverUrl(own) || own);
      return done;
    }
    const key = coverKey(track);
    if (!own) { clearCover(); return Promise.resolve(false); }
    if (/^data:image\//.test(own)) return loadCoverFromData(own, key, o);
    return loadCoverFromUrl(own, key, o);
  }

  function refreshTrackCover(reason = 'refresh') {
    const track = deps.currentTrack?.();
    const opts = { trackToken: deps.trackToken?.(), deferHeavy: true, delay: 280, timeout: 1200, reason };
    if (!track) {
      const img = deps.backgroundParticleImage?.(null) || '';
      if (img) return loadCoverFromData(img, `background-image|${img.slice(0, 180)}`, { ...opts, keepTrackUi: true });
      clearCover();
      return Promise.resolve(false);
    }
    return loadTrackCover(track, opts);
  }

  // A new cover resolution draws the cover on the field again at the new size.
  stage.on('resolution', () => {
    win.clearTimeout(reloadTimer);
    reloadTimer = win.setTimeout(() => {
      const src = cover.source;
      if (!src) return;
      if (src.kind === 'data') loadCoverFromData(src.src, src.key, { afterResolution: true });
      else loadCoverFromUrl(src.src, src.key, { afterResolution: true });
    }, 260);
  });

  return { loadImage, clearCover, loadTrackCover, refreshTrackCover };
}

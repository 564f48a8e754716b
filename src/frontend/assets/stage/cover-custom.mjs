// The user's own covers: an image file (cropped square in the crop dialog when it is not), stored by the track's
// cover key under CUSTOM_COVERS_KEY and put on every queued copy of the track; clearing brings the service's back.
import { CUSTOM_COVERS_KEY, storedCustomCover } from '../core/song-meta.js';
import { coverKey, isSquareImage, cropGeometry } from './cover-analysis.mjs';
import { makeCanvas } from './cover-apply.mjs';

/**
 * deps: {window, document, storage, toast(), loadImage(src), applyCoverCanvas(canvas, url, opts),
 *        refreshTrackCover(reason), currentTrack?(), queue?() (tracks), onQueueChanged?()}
 */
export function createCustomCovers(deps) {
  const { window: win, document: doc, storage, toast } = deps;
  let crop = null; // the open crop dialog's {cancel, apply}

  function customCovers() {
    try {
      const m = JSON.parse(storage.getItem(CUSTOM_COVERS_KEY) || '{}');
      return m && typeof m === 'object' && !Array.isArray(m) ? m : {};
    } catch { return {}; }
  }

  function customCoverOf(track) {
    return storedCustomCover(storage, track);
  }

  function ensureCropDialog() {
    let modal = doc.getElementById('cover-crop-modal');
    if (modal) return modal;
    modal = doc.createElement('div');
    modal.id = 'cover-crop-modal';
    modal.className = 'modal-mask';
    const card = doc.createElement('div');
    card.className = 'cover-crop-card';
    const title = doc.createElement('div');
    title.textContent = '裁剪封面';
    const stageEl = doc.createElement('div');
    stageEl.id = 'cover-crop-stage';
    const img = doc.createElement('img');
    img.id = 'cover-crop-img';
    img.alt = '';
    stageEl.appendChild(img);
    const zoom = doc.createElement('input');
    zoom.id = 'cover-crop-zoom';
    Object.assign(zoom, { type: 'range', min: '1', max: '3.2', step: '0.01', value: '1' });
    const preview = doc.createElement('canvas');
    preview.id = 'cover-crop-preview';
    preview.width = 144;
    preview.height = 144;
    const row = doc.createElement('div');
    const cancel = doc.createElement('button');
    cancel.type = 'button';
    cancel.textContent = '取消';
    cancel.dataset.role = 'cancel';
    cancel.addEventListener('click', () => cropCancel());
    const apply = doc.createElement('button');
    apply.type = 'button';
    apply.textContent = '应用';
    apply.dataset.role = 'apply';
    apply.addEventListener('click', () => cropApply());
    row.append(cancel, apply);
    card.append(title, stageEl, zoom, preview, row);
    modal.appendChild(card);
    doc.body.appendChild(modal);
    return modal;
  }

  function openCropDialog(image) {
    return new Promise((resolve) => {
      const modal = ensureCropDialog();
      const stageEl = doc.getElementById('cover-crop-stage');
      const img = doc.getElementById('cover-crop-img');
      const zoomEl = doc.getElementById('cover-crop-zoom');
      const preview = doc.getElementById('cover-crop-preview');
      const w = image.naturalWidth || image.width, h = image.naturalHeight || image.height;
      const view = { zoom: 1, ox: 0, oy: 0, geo: null };
      const ac = new AbortController();
      const signal = ac.signal;
      img.src = image.src;
      zoomEl.min = '1';
      zoomEl.max = '3.2';
      zoomEl.value = '1';
      modal.classList.add('open', 'show');
      const redraw = () => {
        view.geo = cropGeometry(w, h, stageEl.getBoundingClientRect().width, view.zoom, view.ox, view.oy);
        view.ox = view.geo.offsetX; view.oy = view.geo.offsetY;
        const g = view.geo;
        img.style.width = `${w * g.scale}px`;
        img.style.height = `${h * g.scale}px`;
        img.style.transform = `translate(calc(-50% + ${g.offsetX}px), calc(-50% + ${g.offsetY}px))`;
        const pctx = preview.getContext('2d');
        pctx.clearRect(0, 0, preview.width, preview.height);
        pctx.drawImage(image, g.sx, g.sy, g.side, g.side, 0, 0, preview.width, preview.height);
      };
      let dragFrom = null;
      stageEl.addEventListener('pointerdown', (e) => {
        dragFrom = { x: e.clientX, y: e.clientY, ox: view.ox, oy: view.oy };
        stageEl.classList.add('dragging');
        try { stageEl.setPointerCapture(e.pointerId); } catch { /* ignore */ }
      }, { signal });
      stageEl.addEventListener('pointermove', (e) => {
        if (!dragFrom) return;
        view.ox = dragFrom.ox + e.clientX - dragFrom.x;
        view.oy = dragFrom.oy + e.clientY - dragFrom.y;
        redraw();
      }, { signal });
      const up = () => { dragFrom = null; stageEl.classList.remove('dragging'); };
      stageEl.addEventListener('pointerup', up, { signal });
      stageEl.addEventListener('pointercancel', up, { signal });
      stageEl.addEventListener('wheel', (e) => {
        e.preventDefault();
        view.zoom = Math.min(3.2, Math.max(1, view.zoom + (e.deltaY < 0 ? 0.1 : -0.1)));
        zoomEl.value = String(view.zoom);
        redraw();
      }, { signal, passive: false });
      zoomEl.addEventListener('input', () => { view.zoom = Number(zoomEl.value) || 1; redraw(); }, { signal });
      const close = (result) => {
        ac.abort();
        crop = null;
        modal.classList.remove('open', 'show');
        img.removeAttribute('src');
        resolve(result);
      };
      crop = {
        cancel: () => close(null),
        apply: () => {
          const g = view.geo;
          const out = makeCanvas(doc, 512, 512);
          out.getContext('2d').drawImage(image, g.sx, g.sy, g.side, g.side, 0, 0, 512, 512);
          close(out);
        },
      };
      redraw();
    });
  }

  // The dialog's buttons (own ones, or the page's "closeCoverCropModal" / "commitCoverCrop" actions).
  function cropCancel() { crop?.cancel(); }
  function cropApply() { crop?.apply(); }

  function readFileAsDataUrl(file) {
    return new Promise((resolve, reject) => {
      const r = new win.FileReader();
      r.onload = () => resolve(String(r.result));
      r.onerror = () => reject(r.error || new Error('read failed'));
      r.readAsDataURL(file);
    });
  }

  async function setCustomCoverFromFile(file) {
    if (!file) return;
    const dataUrl = await readFileAsDataUrl(file);
    const image = await deps.loadImage(dataUrl);
    const w = image.naturalWidth, h = image.naturalHeight;
    let canvas;
    if (isSquareImage(w, h)) {
      canvas = makeCanvas(doc, 512, 512);
      canvas.getContext('2d').drawImage(image, 0, 0, 512, 512);
    } else {
      canvas = await openCropDialog(image);
      if (!canvas) return;
    }
    saveCustomCover(canvas);
  }

  function saveCustomCover(canvas) {
    let data = canvas.toDataURL('image/webp', 0.88);
    if (!/^data:image\/webp/.test(data)) data = canvas.toDataURL('image/jpeg', 0.88);
    const track = deps.currentTrack?.();
    if (!track) {
      deps.applyCoverCanvas(canvas, data, {});
      toast('已应用临时封面');
      return;
    }
    track.customCover = data;
    const key = coverKey(track);
    if (!key) {
      deps.refreshTrackCover('custom-cover');
      toast('封面已应用');
      return;
    }
    for (const t of deps.queue?.() || []) if (coverKey(t) === key) t.customCover = data;
    try {
      const map = customCovers();
      map[key] = data;
      storage.setItem(CUSTOM_COVERS_KEY, JSON.stringify(map));
      toast('封面已保存');
    } catch (err) {
      console.warn('custom cover save failed:', err?.message || err);
      toast('封面已应用，存储空间不足');
    }
    deps.refreshTrackCover('custom-cover');
    deps.onQueueChanged?.();
    syncClearButton();
  }

  function clearCustomCover() {
    const track = deps.currentTrack?.();
    if (!track) { toast('先播放或选择一首歌'); return; }
    const key = coverKey(track);
    if (!customCoverOf(track)) { toast('当前没有自定义封面'); return; }
    delete track.customCover;
    for (const t of deps.queue?.() || []) if (key && coverKey(t) === key) delete t.customCover;
    try {
      const map = customCovers();
      delete map[key];
      storage.setItem(CUSTOM_COVERS_KEY, JSON.stringify(map));
    } catch { /* kept in memory */ }
    win.setTimeout(() => deps.refreshTrackCover('custom-cover-clear'), 260);
    toast('已恢复默认封面');
    deps.onQueueChanged?.();
    syncClearButton();
  }

  function syncClearButton() {
    const has = !!customCoverOf(deps.currentTrack?.());
    const btn = doc.getElementById('clear-cover-btn');
    if (btn) {
      btn.classList.toggle('has-cover', has);
      btn.title = has ? '取消自定义封面' : '当前没有自定义封面';
    }
    doc.getElementById('search-area')?.classList.toggle('has-cover-action', has);
  }

  return { customCoverOf, openCropDialog, cropCancel, cropApply, setCustomCoverFromFile, clearCustomCover,
    syncClearButton };
}

// The background rows of the effects panel: colour, opacity, the track's and the global
// medium's status, the particle switch, and the upload hints once the rows exist.
import { backgroundMediaStatus } from './background-media.mjs';
import { normalizeHexColor } from './colors.mjs';

const HINTS = [['bg-image-value', 'bg-media-hint', '支持图片 / 视频上传'],
  ['global-bg-media-value', 'global-bg-media-hint', '全局优先 · 清除后回退']];

function addHints(doc) {
  for (const [id, hintId, text] of HINTS) {
    const el = doc.getElementById(id);
    if (!el) continue;
    el.title = '支持图片 JPG / PNG / WebP 与视频 MP4 / WebM / MOV 上传';
    if (!doc.getElementById(hintId)) {
      const hint = doc.createElement('div');
      hint.id = hintId;
      hint.className = 'fx-hint';
      hint.textContent = text;
      el.parentElement?.appendChild(hint);
    }
  }
}

/** Returns sync(trackMedia, globalMedia): redraws the rows that exist. */
export function createBackgroundPanel({ document: doc, settings }) {
  let hintsDone = false;
  const setText = (id, text) => {
    const el = doc.getElementById(id);
    if (el) el.textContent = text;
    return el;
  };
  return function sync(trackMedia, globalMedia) {
    const custom = settings.backgroundColorMode === 'custom';
    const color = normalizeHexColor(settings.backgroundColor, '#000000');
    const picker = doc.getElementById('bg-color-picker');
    if (picker) picker.value = color;
    const value = setText('bg-color-value', custom ? color.toUpperCase() : '封面渐变');
    value?.closest?.('.fx-row, .row, div')?.classList.toggle('bg-cover-mode', !custom);
    const slider = doc.getElementById('fx-bgopacity');
    if (slider) slider.value = String(settings.backgroundOpacity);
    const own = setText('bg-image-value', backgroundMediaStatus(trackMedia));
    setText('global-bg-media-value', backgroundMediaStatus(globalMedia));
    doc.getElementById('t-backgroundImageAsAlbumParticles')?.classList.toggle('on', settings.backgroundImageAsAlbumParticles === true);
    // Once the panel's rows exist (the panel is built after the first refresh).
    if (!hintsDone && own) {
      hintsDone = true;
      addHints(doc);
    }
  };
}

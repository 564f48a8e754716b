// The custom-lyric editor's view: the modal's texts, the status line and the two source
// buttons. Every text goes in with textContent; the controller decides what to show.
import { closeGsapModal, openGsapModal } from '../ui/modal.js';

const FOCUS_DELAY_MS = 120;
const SOURCE_TITLES = {
  original: '使用网易云或本地解析歌词',
  customSaved: '打开并编辑自定义歌词',
  customNew: '新增自定义歌词',
};

export function createLyricEditorView(doc = document, { beforeOpen = () => {} } = {}) {
  const $ = (id) => doc.getElementById(id);
  let closeTimer = 0;

  function setStatus(text, cls = '') {
    const el = $('custom-lyric-status');
    if (!el) return;
    el.textContent = text;
    el.classList.toggle('good', cls === 'good');
    el.classList.toggle('fail', cls === 'fail');
  }

  return {
    open({ title, subtitle, text, status, statusClass }) {
      clearTimeout(closeTimer);
      beforeOpen();
      const titleEl = $('custom-lyric-title');
      if (titleEl) titleEl.textContent = title;
      const sub = $('custom-lyric-subtitle');
      if (sub) sub.textContent = subtitle;
      const input = $('custom-lyric-input');
      if (input) input.value = text;
      setStatus(status, statusClass);
      openGsapModal($('custom-lyric-modal'));
      setTimeout(() => $('custom-lyric-input')?.focus(), FOCUS_DELAY_MS);
    },
    setStatus,
    clearField() {
      const input = $('custom-lyric-input');
      if (input) input.value = '';
    },
    closeLater(ms) {
      clearTimeout(closeTimer);
      closeTimer = setTimeout(() => closeGsapModal($('custom-lyric-modal')), ms);
    },
    close() {
      clearTimeout(closeTimer);
      closeGsapModal($('custom-lyric-modal'));
    },
    setSourceButtons({ custom, hasCustom }) {
      const original = $('lyric-source-original');
      const mine = $('lyric-source-custom');
      if (original) {
        original.classList.toggle('active', !custom);
        original.setAttribute('title', SOURCE_TITLES.original);
      }
      if (mine) {
        mine.classList.toggle('active', custom);
        mine.classList.toggle('has-custom', hasCustom);
        mine.setAttribute('title', hasCustom ? SOURCE_TITLES.customSaved : SOURCE_TITLES.customNew);
      }
    },
    fieldText: () => $('custom-lyric-input')?.value ?? '',
  };
}

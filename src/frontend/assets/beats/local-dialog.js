// Local files: their maps from browser storage or the server's cache, else the dialog that
// lets the user choose the QV (song) or DJ (low-band grid) analysis.

import { localBeatKey, beatCountOf } from './beat-cache.js';
import { TooLongError, LOCAL_ANALYSIS_MAX_SECONDS } from './analysis.js';

const DESC = {
  dj: '适合 DJ、长混音或鼓点密集的本地音频，会使用更稳定的低频锁拍并进入 DJ 视觉驱动。',
  qv: '适合普通歌曲和日常播放，会沿用 Quillbeat 电影视角的综合节奏分析。',
};
const LABEL = { qv: 'QV', dj: 'DJ' };

/**
 * deps: { doc, store (local-store), cache, scheduler, dj, analysis, player: {beatToken(), bumpBeatToken(),
 *         playToken(), standalone(), element()}, stage: {setMap, reset}, chip, toast, warn, openModal, closeModal,
 *         leaveImmersive(), setTimeout }
 */
export function createLocalBeatDialog(deps) {
  const { doc, store } = deps;
  const dialog = { track: null, address: '', mode: 'qv', analyzing: false, token: 0, open: false, runMode: '' };
  const $ = (id) => doc.getElementById(id);

  function status(text, kind = '') {
    const el = $('local-beat-status');
    if (!el) return;
    el.textContent = text;
    el.classList.toggle('warn', kind === 'warn');
    el.classList.toggle('fail', kind === 'fail');
  }

  function refresh() {
    const key = dialog.track?.localKey || '';
    $('local-beat-modal')?.querySelector('.modal')?.classList.toggle('analyzing', dialog.analyzing);
    const title = $('local-beat-title');
    if (title) title.textContent = dialog.track?.name || '本地歌曲';
    const stored = key ? store.modesFor(key) : [];
    const sub = $('local-beat-sub');
    if (sub) sub.textContent = stored.length ? stored.map((m) => `${LABEL[m]} 已缓存`).join(' / ') : '选择一种电影视角分析方式';
    $('local-beat-tab-qv')?.classList.toggle('active', dialog.mode === 'qv');
    $('local-beat-tab-dj')?.classList.toggle('active', dialog.mode === 'dj');
    const desc = $('local-beat-desc');
    if (desc) desc.textContent = DESC[dialog.mode];
    const startBtn = $('local-beat-start-btn');
    if (startBtn) {
      startBtn.disabled = dialog.analyzing;
      startBtn.textContent = key && store.mapFor(key, dialog.mode) ? '使用缓存' : '开始分析';
    }
    const cancelBtn = $('local-beat-cancel-btn');
    if (cancelBtn) cancelBtn.hidden = !dialog.analyzing;
    const laterBtn = $('local-beat-later-btn');
    if (laterBtn) laterBtn.hidden = dialog.analyzing;
  }

  function applyLocalMap(record, mode, map, announce) {
    const key = record?.localKey;
    if (!key || !map) return false;
    record.localBeatMode = mode;
    store.setPreference(key, mode);
    if (mode === 'dj') {
      deps.dj.applyLocalDjMap(record, map);
    } else {
      deps.dj.setDjMode(false, record);
      deps.cache.memory.set(`local:${key}`, map);
      deps.scheduler.applyBeatMap(map);
    }
    deps.chip.hide();
    if (announce) deps.toast(`${LABEL[mode]} 本地节奏缓存已载入`);
    return true;
  }

  function saveLocalMap(key, mode, map, record, skipServer) {
    if (!key || !map) return;
    store.put(key, mode, map);
    if (!skipServer) deps.cache.storeBeatMap(localBeatKey(key, mode), map, record, mode);
  }

  async function findLocalBeatMap(record, address) {
    const key = record?.localKey;
    if (!key || !address) return;
    const preferred = store.preference(key);
    const other = preferred === 'dj' ? 'qv' : 'dj';
    for (const mode of [preferred, other]) {
      const map = store.mapFor(key, mode);
      if (map) { applyLocalMap(record, mode, map, true); return; }
    }
    const playToken = deps.player.playToken();
    const moved = () => playToken !== deps.player.playToken() || deps.player.standalone() !== record;
    try {
      for (const mode of [preferred, other]) {
        const map = await deps.cache.lookupBeatMap(localBeatKey(key, mode));
        if (moved()) return;
        if (map) {
          saveLocalMap(key, mode, map, record, true);
          applyLocalMap(record, mode, map, true);
          return;
        }
      }
    } catch { /* a failed lookup opens the dialog */ }
    if (moved()) return;
    openDialog(record, address);
  }

  function openDialog(record, address) {
    deps.leaveImmersive();
    dialog.track = record || deps.player.standalone();
    dialog.address = address || deps.player.element()?.src || '';
    dialog.mode = dialog.track?.localKey ? store.preference(dialog.track.localKey) : 'qv';
    dialog.analyzing = false;
    dialog.open = true;
    status('');
    refresh();
    deps.openModal($('local-beat-modal'));
  }

  function close(force = false) {
    if (dialog.analyzing && !force) return;
    dialog.open = false;
    deps.closeModal($('local-beat-modal'));
  }

  function selectMode(value) {
    if (dialog.analyzing) return;
    dialog.mode = value === 'dj' ? 'dj' : 'qv';
    refresh();
  }

  function elementDuration() {
    const d = Number(deps.player.element()?.duration);
    return Number.isFinite(d) && d > 0 ? d : 0;
  }

  async function start() {
    const track = dialog.track || deps.player.standalone();
    const address = dialog.address || track?.localUrl || deps.player.element()?.src || '';
    const mode = dialog.mode;
    const key = track?.localKey;
    if (!key || !address || dialog.analyzing) return;
    const stored = store.mapFor(key, mode);
    if (stored) {
      applyLocalMap(track, mode, stored, true);
      close(true);
      return;
    }
    dialog.analyzing = true;
    dialog.runMode = mode;
    const token = ++dialog.token;
    refresh();
    status(`${LABEL[mode]} 分析准备中...`, 'warn');
    let map = null;
    try {
      // Decoding a long file would take most of a GiB: refused before any fetch.
      if (elementDuration() > LOCAL_ANALYSIS_MAX_SECONDS) throw new TooLongError();
      if (mode === 'dj') {
        deps.dj.setDjMode(true, track);
        deps.dj.cancel();
        const djToken = deps.dj.token;
        deps.scheduler.applyBeatMap(null);
        deps.stage.reset();
        map = await deps.dj.runDjAnalysis(address, djToken, elementDuration());
        if (djToken !== deps.dj.token) map = null;
      } else {
        deps.dj.setDjMode(false, track);
        deps.analysis.abortBeatAnalysis();
        const beatToken = deps.player.bumpBeatToken();
        deps.scheduler.applyBeatMap(null);
        deps.stage.reset();
        map = await deps.analysis.analyzeTrackBeats(address, beatToken, { song: track, local: true });
        if (beatToken !== deps.player.beatToken()) map = null;
      }
      if (token !== dialog.token || !map) return;
      saveLocalMap(key, mode, map, track, false);
      applyLocalMap(track, mode, map, false);
      dialog.analyzing = false;
      status(`${LABEL[mode]} 分析完成: ${beatCountOf(map) || (map.beats?.length ?? 0)} 个主拍`);
      refresh();
      deps.toast(`${LABEL[mode]} 本地节奏分析完成`);
      deps.setTimeout(() => { if (!dialog.analyzing) close(); }, 900);
    } catch (error) {
      if (token !== dialog.token) return;
      deps.warn('local beat analysis failed:', error instanceof TooLongError ? error.message : error);
      dialog.analyzing = false;
      deps.chip.hide();
      if (mode === 'dj') deps.dj.setDjMode(false, track);
      status('分析失败，请换另一种模式重试', 'fail');
      refresh();
      deps.toast('本地节奏分析失败');
    }
  }

  function cancel() {
    if (!dialog.analyzing) { close(); return; }
    dialog.analyzing = false;
    dialog.token += 1;
    deps.player.bumpBeatToken();
    deps.dj.cancel();
    deps.analysis.abortBeatAnalysis();
    deps.chip.hide();
    if (dialog.runMode === 'dj') deps.dj.setDjMode(false, dialog.track);
    status('已取消分析', 'fail');
    refresh();
  }

  /** A track start: a running analysis is cancelled and the dialog closes. */
  function trackStarted() {
    if (dialog.analyzing) cancel();
    if (dialog.open) close(true);
  }

  function onKey(event) {
    if (event.key !== 'Escape' || !dialog.open) return;
    if (dialog.analyzing) cancel(); else close();
  }

  // The analysing dialog shows the chip's texts in its status line.
  function chipText(text) {
    if (dialog.analyzing) status(text || '分析中...', 'warn');
  }

  return {
    dialog, findLocalBeatMap, applyLocalMap, saveLocalMap, openDialog, close, selectMode, start, cancel,
    trackStarted, onKey, chipText, refresh,
    get busy() { return dialog.analyzing; },
  };
}

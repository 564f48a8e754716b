// The lyrics of the playing track: loads the track's own lyrics, keeps the user's custom text per
// song, chooses which list is active and answers the editor's save and delete. Everything the
// browser provides comes in through `env`, so node tests drive it with fakes.
//
// env: {
//   apiJson(url) → Promise<object>, storage, now() → ms, toast(text),
//   currentTrack() → track | null, titleText() → the player's title text,
//   audioDuration() → seconds or NaN, isPlaying() → bool,
//   isCurrentStart(token) → whether the track start that asked is still the current one,
//   songKey(track) → per-song key, view (see lyric-editor.js), onActiveChange(active),
//   log(...args)
// }

import {
  isFallbackList, lyricRequestUrl, noLyricsLine, parseCustomLyrics, parseLrc, parseYrc, timingSourceOf,
  withNoLyricsLine,
} from './lyric-parse.js';
import { leadInSpan, lineEnd, lineProgress, lyricLineIndexAt, MIN_LINE_SPAN } from './lyric-timeline.js';
import { readCustomLyricPrefs, readCustomLyrics, writeCustomLyricState } from './custom-lyric-store.js';

export const EDITOR_CLOSE_DELAY_MS = 520;
const STAGE_SPAN = 4.8;

const collapse = (text) => String(text ?? '').replace(/\s+/gu, ' ').trim();

export function createLyricsController(env) {
  const view = env.view ?? {};
  const call = (name, ...args) => (typeof view[name] === 'function' ? view[name](...args) : undefined);

  let original = { lines: [], wordTimed: false, source: 'fallback' };
  let active = { lines: [], mode: 'original', wordTimed: false, source: 'fallback' };
  let hint = 0;

  function titleInfo() {
    const track = env.currentTrack();
    if (track) return { title: track.name || track.title, artist: track.artist };
    return { title: env.titleText?.() ?? '', artist: '' };
  }

  function keyOfCurrent() {
    const track = env.currentTrack();
    return track ? env.songKey(track) : '';
  }

  function setActive(next) {
    const fallback = isFallbackList(next.lines);
    active = { ...next, lines: next.lines.slice(), source: fallback ? 'fallback' : next.source };
    hint = 0;
    env.onActiveChange?.(active);
    updateSourceButtons();
  }

  function updateSourceButtons() {
    const key = keyOfCurrent();
    const hasCustom = Boolean(key && readCustomLyrics(env.storage)[key]?.text);
    call('setSourceButtons', { custom: active.mode === 'custom', hasCustom });
  }

  /** Applies the saved custom text of the current song; false when there is none or it is empty. */
  function applyCustom({ silent }) {
    const key = keyOfCurrent();
    const saved = key ? readCustomLyrics(env.storage)[key] : undefined;
    if (!saved?.text) {
      if (!silent) openEditor();
      return false;
    }
    const lines = parseCustomLyrics(saved.text, env.audioDuration());
    if (!lines.length) {
      if (!silent) env.toast('自定义歌词内容为空');
      return false;
    }
    setActive({
      lines: withNoLyricsLine(lines, titleInfo()),
      mode: 'custom',
      wordTimed: false,
      source: lines[0].source === 'custom-lrc' ? 'custom-lrc' : 'custom-text',
    });
    return true;
  }

  function activateOriginal() {
    setActive({ lines: original.lines, mode: 'original', wordTimed: original.wordTimed, source: original.source });
  }

  function chooseActive() {
    const key = keyOfCurrent();
    const saved = key ? readCustomLyrics(env.storage)[key] : undefined;
    const pref = key ? readCustomLyricPrefs(env.storage)[key] : undefined;
    const wantCustom = Boolean(saved?.text) && (pref === 'custom' || (pref === undefined && original.source === 'fallback'));
    if (wantCustom && applyCustom({ silent: true })) return;
    activateOriginal();
  }

  function storeOriginal(lines, wordTimed, source) {
    const usable = withNoLyricsLine(lines, titleInfo());
    original = { lines: usable, wordTimed, source: isFallbackList(usable) || !usable.length ? 'fallback' : source };
    chooseActive();
  }

  async function loadTrackLyrics(track, token) {
    if (!track) return;
    const kinds = [track.type, track.source, track.provider].map((v) => String(v ?? '').toLowerCase());
    // No service knows a podcast's or the user's own file's lyrics; custom lyrics still apply.
    if (kinds.includes('podcast') || kinds.includes('local')) {
      storeOriginal([], false, 'fallback');
      return;
    }
    try {
      const reply = await env.apiJson(lyricRequestUrl(track));
      if (!env.isCurrentStart(token)) return;
      const yrc = parseYrc(typeof reply?.yrc === 'string' ? reply.yrc : '');
      const lrc = parseLrc(typeof reply?.lyric === 'string' ? reply.lyric : '');
      const source = timingSourceOf(yrc, lrc);
      const lines = yrc.length ? yrc : lrc;
      storeOriginal(lines, source === 'yrc-word', source);
    } catch (error) {
      if (!env.isCurrentStart(token)) return;
      env.log?.('[Lyrics] load failed:', String(error?.message ?? error));
      storeOriginal([], false, 'fallback');
    }
  }

  function setLyricSourceMode(mode) {
    const key = keyOfCurrent();
    if (mode === 'custom') {
      if (!applyCustom({ silent: true })) {
        openEditor();
        return;
      }
      openEditor();
    } else {
      activateOriginal();
    }
    if (key) {
      const lyrics = readCustomLyrics(env.storage);
      const prefs = { ...readCustomLyricPrefs(env.storage), [key]: mode === 'custom' ? 'custom' : 'original' };
      writeCustomLyricState(env.storage, lyrics, prefs);
    }
    env.toast(mode === 'custom' ? '已切换到自定义歌词' : '已切换到原歌词');
  }

  function openEditor() {
    const track = env.currentTrack();
    if (!track) {
      env.toast('先播放或选择一首歌');
      return;
    }
    const key = env.songKey(track);
    const saved = key ? readCustomLyrics(env.storage)[key] : undefined;
    const isPodcast = [track.type, track.source].some((v) => String(v ?? '').toLowerCase() === 'podcast');
    const who = String(track.artist ?? '').trim() || (isPodcast ? 'Podcast' : '');
    const suffix = saved?.text ? ' · 已保存自定义歌词' : ' · 可粘贴 LRC 或逐行输入';
    call('open', {
      title: String(track.name || track.title || '').trim() || '当前歌曲',
      subtitle: `${who}${suffix}`,
      text: saved?.text ?? '',
      status: saved?.text ? '已读取本地自定义歌词' : '提示：带 [00:12.00] 时间轴会更精准；纯文本会自动铺开',
      statusClass: saved?.text ? 'good' : '',
    });
  }

  function saveCustomLyricForCurrent(text) {
    const track = env.currentTrack();
    const key = track ? env.songKey(track) : '';
    if (!track || !key) {
      call('setStatus', '请先播放或选择一首歌', 'fail');
      env.toast('先播放或选择一首歌');
      return false;
    }
    const trimmed = String(text ?? '').trim();
    if (!trimmed) {
      call('setStatus', '请输入歌词内容', 'fail');
      return false;
    }
    const lines = parseCustomLyrics(trimmed, env.audioDuration());
    if (!lines.length) {
      call('setStatus', '没有识别到可显示的歌词行', 'fail');
      return false;
    }
    const lyrics = { ...readCustomLyrics(env.storage), [key]: { text: String(text), updatedAt: env.now() } };
    const prefs = { ...readCustomLyricPrefs(env.storage), [key]: 'custom' };
    const written = writeCustomLyricState(env.storage, lyrics, prefs);
    if (written) {
      applyCustom({ silent: true });
      call('setStatus', `已保存 ${lines.length} 行，并切换为自定义歌词`, 'good');
      env.toast('自定义歌词已保存');
    } else {
      env.log?.('custom lyric save failed:', 'storage refused the write');
      // Storage is full: use the text for this session without losing what was stored before.
      setActive({
        lines: withNoLyricsLine(lines, titleInfo()),
        mode: 'custom',
        wordTimed: false,
        source: lines[0].source === 'custom-lrc' ? 'custom-lrc' : 'custom-text',
      });
      call('setStatus', '已应用，但本地存储空间不足', 'fail');
      env.toast('自定义歌词已应用');
    }
    call('closeLater', EDITOR_CLOSE_DELAY_MS);
    return true;
  }

  function deleteCustomLyricForCurrent() {
    const track = env.currentTrack();
    const key = track ? env.songKey(track) : '';
    if (!track || !key) {
      call('setStatus', '请先播放或选择一首歌', 'fail');
      return false;
    }
    const lyrics = readCustomLyrics(env.storage);
    if (!lyrics[key]?.text) {
      call('setStatus', '当前歌曲没有自定义歌词', 'fail');
      return false;
    }
    delete lyrics[key];
    const prefs = readCustomLyricPrefs(env.storage);
    delete prefs[key];
    writeCustomLyricState(env.storage, lyrics, prefs);
    activateOriginal();
    call('clearField');
    call('setStatus', '已删除，恢复原歌词', 'good');
    env.toast('已恢复原歌词');
    return true;
  }

  /** Text, progress and span for displays other than the stage. */
  function currentLyricState(time, stageDisplay) {
    const lines = active.lines;
    const audio = env.audioDuration();
    const title = collapse(noLyricsLine(titleInfo())?.text ?? '');
    if (env.isPlaying() && lines.length) {
      const index = lyricLineIndexAt(lines, time, hint);
      hint = Math.max(0, index);
      if (index >= 0) {
        const line = lines[index];
        const next = lines[index + 1];
        const span = Math.max(MIN_LINE_SPAN, lineEnd(line, next, time, audio) - line.t);
        return { text: collapse(line.text) || title, progress: lineProgress(line, next, time, audio), progressSpan: span };
      }
      if (title) {
        const span = leadInSpan(lines, audio);
        return { text: title, progress: Math.min(1, Math.max(0, time / span)), progressSpan: span };
      }
    }
    if (stageDisplay?.text) return { text: stageDisplay.text, progress: stageDisplay.progress ?? 0, progressSpan: STAGE_SPAN };
    const track = env.currentTrack();
    const name = track ? String(track.name || track.title || '').trim() : '';
    return { text: name || 'Quillbeat', progress: 0, progressSpan: STAGE_SPAN };
  }

  return {
    loadTrackLyrics,
    chooseActive,
    setLyricSourceMode,
    openCustomLyricEditor: openEditor,
    saveCustomLyricForCurrent,
    deleteCustomLyricForCurrent,
    currentLyricState,
    original: () => original,
    active: () => active,
  };
}

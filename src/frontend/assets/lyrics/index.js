// The lyrics area: binds the lyrics controller to the player, the editor and the page's
// actions. The stage's lyric lines read the active list through `lyrics` and `onLyricsChange`.
import { registerActions } from '../core/actions.js';
import { leaveImmersiveMode, registerImmersiveParticipant } from '../chrome/chrome-area.js';
import { onBootPhase } from '../core/boot-phases.js';
import { apiJson } from '../core/api-client.js';
import { quillbeatEventOptions } from '../core/lifecycle.js';
import { songMetaKey } from '../core/song-meta.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { showToast } from '../core/toast.js';
import { player } from '../player/index.js';
import { addPlayerHook } from '../player/hooks.js';
import { createLyricsController } from './lyrics-controller.js';
import { createLyricEditorView } from './lyric-editor.js';
import { noLyricsLine } from './lyric-parse.js';
import { readCustomLyrics } from './custom-lyric-store.js';
import { lyricStageSettings, mountStageLines } from './stage-lines/index.js';

const listeners = new Set();
let lyricsVisible = true;

/** Stage and other displays: called with the new active lyrics whenever the list changes. */
export function onLyricsChange(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export const lyricsVisibility = () => lyricsVisible;

// The editor is a dialog: immersive mode ends through its own module, which restores the arrangement.
const editorView = createLyricEditorView(document, { beforeOpen: () => leaveImmersiveMode() });

function audioDuration() {
  const d = player.element?.duration;
  return Number.isFinite(d) && d > 0 ? d : NaN;
}

export const lyrics = createLyricsController({
  apiJson: (url) => apiJson(url),
  storage: window.localStorage,
  now: () => Date.now(),
  toast: showToast,
  currentTrack: () => player.currentTrack() ?? null,
  titleText: () => document.getElementById('control-title')?.textContent ?? '',
  audioDuration,
  isPlaying: () => Boolean(player.playing),
  isCurrentStart: (token) => player.isCurrent(token),
  songKey: songMetaKey,
  view: editorView,
  onActiveChange: (active) => {
    for (const fn of listeners) {
      try { fn(active); } catch (error) { console.warn('[Lyrics] listener failed:', error); }
    }
  },
  log: (...args) => console.warn(...args),
});

const isPodcast = (track) => [track?.type, track?.source].some((v) => String(v ?? '').toLowerCase() === 'podcast');

// While a new track is being prepared its title line shows instead of the old song's words.
addPlayerHook(player, 'lyricsFallback', (start) => {
  const line = noLyricsLine({ title: start?.track?.name || start?.track?.title, artist: start?.track?.artist });
  for (const fn of listeners) {
    try { fn({ lines: line ? [line] : [], mode: 'original', wordTimed: false, source: 'fallback' }); } catch { /* ignore */ }
  }
});
// The song detail's "歌词源" row and its "自定义歌词" chip.
player.hooks.lyricSourceState = () => {
  const active = lyrics.active();
  if (active.mode === 'custom') return 'custom';
  return active.source === 'fallback' ? 'placeholder' : 'original';
};
player.hooks.hasCustomLyrics = (track) => {
  const key = track ? songMetaKey(track) : '';
  if (!key) return false;
  try {
    return Boolean(readCustomLyrics(window.localStorage)[key]?.text);
  } catch {
    return false;
  }
};

addPlayerHook(player, 'sessionBegin', (start) => {
  if (!start?.track) return;
  lyrics.loadTrackLyrics(isPodcast(start.track) ? { ...start.track, type: 'podcast' } : start.track, start.token);
});

// One switch: the record's `particleLyrics` (archives flip it too) and the "词" button agree.
mountStageLines({ lyrics, onLyricsChange, lyricsVisibility, player, followSwitch: (on) => setLyricsVisible(on) });

registerActions('value', { setLyricSourceMode: (mode) => lyrics.setLyricSourceMode(mode) });
registerActions('none', {
  openCustomLyricEditor: () => lyrics.openCustomLyricEditor(),
  saveCustomLyricForCurrent: () => lyrics.saveCustomLyricForCurrent(editorView.fieldText()),
  deleteCustomLyricForCurrent: () => lyrics.deleteCustomLyricForCurrent(),
  closeCustomLyricModal: () => editorView.close(),
  toggleLyricsPanel: () => {
    setLyricsVisible(!lyricsVisible);
    showToast(lyricsVisible ? '歌词已开启' : '歌词已关闭');
  },
});

function setLyricsVisible(on) {
  lyricsVisible = Boolean(on);
  const stageSettings = lyricStageSettings();
  if (stageSettings) stageSettings.particleLyrics = lyricsVisible;
  document.documentElement.classList.toggle('mobile-lyrics-visible', lyricsVisible);
  for (const fn of listeners) {
    try { fn(lyrics.active()); } catch { /* ignore */ }
  }
}

// Immersive mode shows the 3D lyrics and puts them back as they were when it ends.
registerImmersiveParticipant({
  save: () => lyricsVisible,
  enter: () => {
    if (!lyricsVisible) setLyricsVisible(true);
  },
  restore: (wasVisible) => {
    if (lyricsVisible !== wasVisible) setLyricsVisible(wasVisible);
  },
});

onBootPhase('binding', () => {
  document.getElementById('custom-lyric-input')?.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      lyrics.saveCustomLyricForCurrent(editorView.fieldText());
    }
  }, quillbeatEventOptions());
  document.documentElement.classList.toggle('mobile-lyrics-visible', lyricsVisible);
});

registerTestSnapshot('lyrics', () => {
  const active = lyrics.active();
  const time = player.element?.currentTime ?? 0;
  return {
    mode: active.mode,
    source: active.source,
    visible: lyricsVisible,
    lines: active.lines.map((l) => ({ t: l.t, duration: l.duration, text: l.text, fallback: Boolean(l.fallback) })),
    current: lyrics.currentLyricState(time),
  };
});

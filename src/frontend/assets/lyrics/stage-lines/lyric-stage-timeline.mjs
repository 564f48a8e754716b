// Which lyric line the stage shows at the audio time, each frame: a new line, the title line
// before the first one, or nothing. DOM-free; the stage lines act on the returned step.
import { DEFAULT_LINE_SECONDS } from '../lyric-parse.js';
import { lineProgress, lyricLineIndexAt } from '../lyric-timeline.js';
import { collapseLyricText } from './lyric-text-fit.mjs';

export const TITLE_INDEX = -2;

export function createStageTimeline() {
  return { index: -1, text: '', hint: 0, title: false };
}

const titleText = (title, artist) => {
  const name = collapseLyricText(title);
  if (!name) return '';
  const who = collapseLyricText(artist);
  return who ? `${name} - ${who}` : name;
};

/**
 * One frame of the timeline. f: {on, playing, lines, time, title, artist, trackDuration}.
 * → {kind: 'clear' | 'retire' | 'show' | 'hold', text, timeLeft, progress, nextText, index}
 * "show" starts a new current line; "hold" only updates progress and the next text.
 */
export function stageTimelineStep(state, f) {
  const lines = f.lines ?? [];
  if (!f.on) {
    const was = state.index !== -1;
    state.index = -1; state.text = ''; state.title = false;
    return { kind: 'clear', changed: was, text: '', progress: 0, nextText: '', index: -1 };
  }
  if (!f.playing || !lines.length) {
    const was = state.index !== -1;
    state.index = -1; state.text = ''; state.title = false;
    return { kind: 'retire', changed: was, text: '', progress: 0, nextText: '', index: -1 };
  }
  const time = f.time;
  const duration = Number.isFinite(f.trackDuration) && f.trackDuration > 0 ? f.trackDuration : NaN;
  const index = lyricLineIndexAt(lines, time, state.hint);
  state.hint = Math.max(0, index);
  if (index < 0) {
    const text = titleText(f.title, f.artist);
    if (!text) {
      const was = state.index !== -1;
      state.index = -1; state.text = ''; state.title = false;
      return { kind: 'clear', changed: was, text: '', progress: 0, nextText: '', index: -1 };
    }
    const first = lines[0];
    const span = first.t > 0 ? Math.max(0.8, first.t) : Math.max(0.8, Math.min(duration || DEFAULT_LINE_SECONDS, DEFAULT_LINE_SECONDS));
    const progress = lineProgress({ t: 0, duration: span, text }, { t: span }, time, duration);
    // The title line a starting track showed stays as it is when the lyrics arrive.
    const isNew = !(state.title && state.text === text);
    state.index = TITLE_INDEX; state.text = text; state.title = true;
    return { kind: isNew ? 'show' : 'hold', text, timeLeft: first.t - time, progress,
      nextText: collapseLyricText(first.text), index: TITLE_INDEX };
  }
  const line = lines[index];
  const next = lines[index + 1];
  const text = collapseLyricText(line.text);
  // A new list (another track, custom lyrics) may put other words at the same index.
  const isTitle = line.fallback === true;
  const isNew = isTitle && state.title && state.text === text ? false : state.index !== index || state.text !== text;
  state.index = index; state.text = text; state.title = isTitle;
  const end = next ? next.t : line.t + (line.duration > 0 ? line.duration : DEFAULT_LINE_SECONDS);
  return {
    kind: isNew ? 'show' : 'hold',
    text,
    timeLeft: end - time,
    progress: lineProgress(line, next, time, duration),
    nextText: next ? collapseLyricText(next.text) : '',
    wordTimed: Boolean(line.words?.length),
    index,
  };
}

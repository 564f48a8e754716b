// Where the audio is in a line list: the current line (from the last one, so a playing track
// costs a step or two per frame) and how far the current line has been sung.

import { DEFAULT_LINE_SECONDS } from './lyric-parse.js';

const LOOK_AHEAD = 0.05;
const WORD_LOOK_AHEAD = 0.03;
const LINE_LOOK_AHEAD = 0.02;
const MIN_WORD_SPAN = 0.08;
const UNTIMED_WORD_SPAN = 0.24;
export const MIN_LINE_SPAN = 0.75;

/** Index of the line playing at `time` (starting the walk at `hint`), or -1 before the first. */
export function lyricLineIndexAt(lines, time, hint = 0) {
  if (!lines?.length) return -1;
  const at = time + LOOK_AHEAD;
  let i = Number.isInteger(hint) ? Math.min(Math.max(hint, 0), lines.length - 1) : 0;
  while (i + 1 < lines.length && lines[i + 1].t <= at) i += 1;
  while (i >= 0 && lines[i].t > at) i -= 1;
  return i;
}

/** Where a line without its own end stops: the next line, else the audio's end or the line's length. */
export function lineEnd(line, next, time, audioDuration) {
  if (next && next.t > line.t) return next.t;
  const audioEnd = Number.isFinite(audioDuration) && audioDuration > 0 ? audioDuration : time + 4;
  return Math.min(audioEnd, line.t + (line.duration > 0 ? line.duration : DEFAULT_LINE_SECONDS));
}

/** Progress 0..1 through a line: by its words when it has them, else an eased sweep. */
export function lineProgress(line, next, time, audioDuration) {
  if (!line) return 0;
  if (line.words?.length) {
    const at = time + WORD_LOOK_AHEAD;
    const count = Math.max(1, line.charCount || line.text.length);
    let progress = 0;
    for (const word of line.words) {
      const span = Math.max(MIN_WORD_SPAN, word.d > 0 ? word.d : UNTIMED_WORD_SPAN);
      if (at < word.t) return progress;
      if (at < word.t + span) {
        const inside = (word.c0 + (word.c1 - word.c0) * ((at - word.t) / span)) / count;
        return Math.max(progress, inside);
      }
      progress = Math.max(progress, word.c1 / count);
    }
    return 1;
  }
  const at = time + LINE_LOOK_AHEAD;
  const span = Math.max(MIN_LINE_SPAN, lineEnd(line, next, time, audioDuration) - line.t);
  const v = Math.min(1, Math.max(0, (at - line.t) / span));
  return v * v * (3 - 2 * v);
}

/** The lead-in before the first line: until it starts, or a short span when it starts at once. */
export function leadInSpan(lines, audioDuration) {
  const first = lines?.[0];
  if (first && first.t > 0) return first.t;
  const audio = Number.isFinite(audioDuration) && audioDuration > 0 ? audioDuration : DEFAULT_LINE_SECONDS;
  return Math.min(audio, DEFAULT_LINE_SECONDS);
}

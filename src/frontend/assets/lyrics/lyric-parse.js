// Lyric texts into timed line lists: LRC, the word-timed format of the lyric routes ("yrc"),
// and the user's own text. DOM-free; the page and `node --test` import the same file.
//
// A line: { t, duration, text, charCount, source, words?, fallback? } with times in seconds;
// words: { text, t, d, c0, c1 } where c0..c1 is the word's range in the line's text.

export const DEFAULT_LINE_SECONDS = 4.8;
export const MIN_LINE_SECONDS = 0.45;
export const MAX_LINE_SECONDS = 12;
export const FALLBACK_LINE_SECONDS = 9999;
const MIN_WORD_SECONDS = 0.06;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const LINE_BREAK = /\r?\n/;

const PLACEHOLDER_STRIP = /[\s，,。.!！?？、~～]/gu;
const PLACEHOLDER_TEXTS = new Set(['纯音乐请欣赏', '暂无歌词', '暂无歌词敬请期待', '此歌曲为没有填词的纯音乐请您欣赏']);

/** Whether a text only says "no lyrics" (or says nothing once punctuation is gone). */
export function isPlaceholderText(text) {
  const core = String(text ?? '').replace(PLACEHOLDER_STRIP, '');
  return core === '' || PLACEHOLDER_TEXTS.has(core);
}

const allPlaceholders = (lines) => lines.every((line) => isPlaceholderText(line.text));

/** Sorts by start, fills missing durations from the gap to the next line, clamps, counts characters. */
export function normalizeLines(lines) {
  const sorted = [...lines].sort((a, b) => a.t - b.t);
  return sorted.map((line, i) => {
    const next = sorted[i + 1];
    let duration = line.duration;
    if (!(duration > 0)) duration = next && next.t > line.t ? next.t - line.t : DEFAULT_LINE_SECONDS;
    const charCount = Math.max(1, Number.isFinite(line.charCount) ? line.charCount : line.text.length);
    return { ...line, duration: clamp(duration, MIN_LINE_SECONDS, MAX_LINE_SECONDS), charCount };
  });
}

const LRC_TAG = /\[(\d{1,2}):(\d{1,2})(?:\.(\d{1,3}))?\]/g;

/** LRC text into lines; a line with several time tags repeats its text at each time. */
export function parseLrc(text) {
  const lines = [];
  for (const raw of String(text ?? '').split(LINE_BREAK)) {
    const tags = [...raw.matchAll(LRC_TAG)];
    if (tags.length === 0) continue;
    const body = raw.replace(LRC_TAG, '').trim();
    if (!body) continue;
    for (const [, min, sec, frac] of tags) {
      const fraction = frac ? Number(frac) / 10 ** frac.length : 0;
      lines.push({ t: Number(min) * 60 + Number(sec) + fraction, duration: 0, text: body, source: 'lrc' });
    }
  }
  return normalizeLines(lines);
}

const YRC_LINE = /^\[(\d+),(\d+)\](.*)$/;
const YRC_WORD = /\((\d+),(\d+),(-?\d+)\)([^(]*)/g;
const YRC_GROUP = /\((\d+),(\d+),(-?\d+)\)/g;

// Collapses white space runs, cuts leading and trailing space, and maps every old character
// position to its new one so word ranges follow the text.
function tidyWithMap(raw) {
  const map = new Array(raw.length + 1);
  let out = '';
  let pendingSpace = false;
  for (let i = 0; i < raw.length; i += 1) {
    const ch = raw[i];
    if (/\s/u.test(ch)) {
      // The run's one space is emitted before the next character; positions past the run's
      // first character fall after it.
      map[i] = out.length + (pendingSpace ? 1 : 0);
      if (out.length > 0) pendingSpace = true;
      continue;
    }
    if (pendingSpace) {
      out += ' ';
      pendingSpace = false;
    }
    map[i] = out.length;
    out += ch;
  }
  map[raw.length] = out.length;
  return { text: out, at: (i) => Math.min(map[i], out.length) };
}

/** The word-timed lyric format into lines (source "yrc-word" with words, else "yrc-line"). */
export function parseYrc(text) {
  const lines = [];
  for (const raw of String(text ?? '').split(LINE_BREAK)) {
    const m = YRC_LINE.exec(raw);
    if (!m) continue;
    const lineStartMs = Number(m[1]);
    const lineDurationMs = Number(m[2]);
    const rest = m[3];
    const words = [];
    let joined = '';
    for (const [, startMs, lengthMs, , wordRaw] of rest.matchAll(YRC_WORD)) {
      const wordText = wordRaw.replace(/\s+/gu, ' ');
      if (!wordText) continue;
      let start = Number(startMs);
      if (start < lineStartMs - 500) start += lineStartMs;
      words.push({
        text: wordText, t: start / 1000, d: Math.max(MIN_WORD_SECONDS, Number(lengthMs) / 1000),
        c0: joined.length, c1: joined.length + wordText.length,
      });
      joined += wordText;
    }
    const source = words.length ? joined : rest.replace(YRC_GROUP, '');
    const tidy = tidyWithMap(source);
    if (!tidy.text) continue;
    const kept = words
      .map((w) => ({ ...w, c0: tidy.at(w.c0), c1: tidy.at(w.c1) }))
      .filter((w) => w.c1 > w.c0);
    const line = { t: lineStartMs / 1000, duration: lineDurationMs / 1000, text: tidy.text };
    if (kept.length) {
      line.words = kept;
      line.source = 'yrc-word';
    } else {
      line.source = 'yrc-line';
    }
    lines.push(line);
  }
  return normalizeLines(lines);
}

/** The title line shown when a track has no usable lyrics; null without a title. */
export function noLyricsLine({ title, artist } = {}) {
  const name = String(title ?? '').trim();
  if (!name) return null;
  const who = String(artist ?? '').trim();
  const text = who ? `${name} - ${who}` : name;
  return { t: 0, duration: FALLBACK_LINE_SECONDS, text, charCount: Math.max(1, text.length), source: 'fallback', fallback: true };
}

/** Keeps lines that say something; otherwise the list is the title line (or empty without a title). */
export function withNoLyricsLine(lines, titleInfo) {
  const spoken = (lines ?? []).filter((line) => String(line.text ?? '').trim() !== '');
  if (spoken.length && !allPlaceholders(spoken)) return spoken;
  const line = noLyricsLine(titleInfo);
  return line ? [line] : [];
}

export const isFallbackList = (lines) => lines.length === 1 && lines[0].fallback === true;

/** The step between plain custom lines: spread over the track when its length is known. */
export function customLineStep(lineCount, audioDuration) {
  if (Number.isFinite(audioDuration) && audioDuration > 8 && lineCount > 0) {
    return clamp(audioDuration / lineCount, 2.8, 7.2);
  }
  return DEFAULT_LINE_SECONDS;
}

/** The user's own text: LRC when it has usable timed lines, else plain lines spread evenly. */
export function parseCustomLyrics(text, audioDuration) {
  const trimmed = String(text ?? '').trim();
  if (!trimmed) return [];
  const lrc = parseLrc(trimmed);
  if (lrc.length && !allPlaceholders(lrc)) return lrc.map((line) => ({ ...line, source: 'custom-lrc' }));
  const plain = trimmed.split(LINE_BREAK).map((l) => l.trim()).filter((l) => l && !isPlaceholderText(l));
  if (!plain.length) return [];
  const step = customLineStep(plain.length, audioDuration);
  return normalizeLines(plain.map((l, i) => ({ t: i * step, duration: step, text: l, source: 'custom-text' })));
}

/** The timing source of a fresh lyric answer. */
export function timingSourceOf(yrcLines, lrcLines) {
  if (yrcLines.some((line) => line.words?.length)) return 'yrc-word';
  if (yrcLines.length) return 'yrc-line';
  if (lrcLines.length) return 'lrc-line';
  return 'fallback';
}

const serviceOf = (track) => {
  const fields = [track.provider, track.source, track.type].map((v) => String(v ?? '').toLowerCase());
  if (fields.includes('qq')) return 'qq';
  if (fields.includes('kugou')) return 'kugou';
  return 'netease';
};

/** The lyric route address of a track of any service. */
export function lyricRequestUrl(track) {
  const str = (v) => (v === undefined || v === null ? '' : String(v));
  const service = serviceOf(track);
  if (service === 'qq') {
    const mid = str(track.mid) || str(track.songmid) || str(track.id);
    const qqId = str(track.qqId) || (/^\d+$/.test(str(track.id)) ? str(track.id) : '');
    return `/api/qq/lyric?mid=${encodeURIComponent(mid)}&id=${encodeURIComponent(qqId)}`;
  }
  if (service === 'kugou') {
    const hash = str(track.hash) || str(track.id);
    const duration = Math.max(0, Number(track.duration) || 0);
    return `/api/kugou/lyric?hash=${encodeURIComponent(hash)}&duration=${encodeURIComponent(duration)}`;
  }
  return `/api/lyric?id=${encodeURIComponent(str(track.id))}`;
}

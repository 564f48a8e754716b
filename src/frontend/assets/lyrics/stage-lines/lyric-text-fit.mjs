// How a lyric line fits its mask: font, size, horizontal squeeze and where the text lies.
// DOM-free: the text measure comes in as a function, so node tests use a fake.

export const MASK_WIDTH = 2048;
export const MASK_HEIGHT = 384;
export const MASK_USABLE_WIDTH = MASK_WIDTH - 190;
export const MAX_FONT_SIZE = 128;
export const MIN_FONT_SIZE = 42;
export const MIN_SQUEEZE = 0.68;
const SIZE_STEP = 4;

export const LYRIC_FONT_STACKS = Object.freeze({
  sans: 'Inter, "Noto Sans SC", "PingFang SC", "Microsoft YaHei", Arial, sans-serif',
  hei: '"Noto Sans SC", "Microsoft YaHei", SimHei, "PingFang SC", sans-serif',
  song: '"Noto Serif SC", "Source Han Serif SC", SimSun, "Songti SC", serif',
  'bold-song': '"Source Han Serif SC Heavy", "Source Han Serif SC", "Noto Serif SC Black", "Noto Serif SC", "STZhongsong", "SimSun", serif',
  'stone-song': '"FZYaSongS-B-GB", "FZCuSong-B09S", "Source Han Serif SC Heavy", "Noto Serif SC Black", "STZhongsong", "SimSun", serif',
  'kai-song': '"Kaiti SC", "STKaiti", "KaiTi", "Source Han Serif SC", "Noto Serif SC", serif',
  'serif-en': 'Georgia, "Times New Roman", "Noto Serif SC", "Source Han Serif SC", serif',
  gothic: '"UnifrakturCook", "UnifrakturMaguntia", "Old English Text MT", "Blackletter", "Cinzel Decorative", "Noto Serif SC", serif',
  editorial: '"Didot", "Bodoni 72", "Libre Baskerville", Georgia, "Noto Serif SC", serif',
  humanist: '"Avenir Next", "Segoe UI", "Inter", "Noto Sans SC", "PingFang SC", sans-serif',
  round: '"HarmonyOS Sans SC", "Microsoft YaHei UI", "PingFang SC", "Noto Sans SC", sans-serif',
  mono: '"JetBrains Mono", Consolas, "Noto Sans SC", "Microsoft YaHei", monospace',
  display: '"Alibaba PuHuiTi", "Noto Sans SC", "PingFang SC", "Microsoft YaHei", sans-serif',
});

export const lyricFontStack = (key) => LYRIC_FONT_STACKS[key] ?? LYRIC_FONT_STACKS.sans;

/** Weight 900 for the stone-print face, else the setting rounded to 50 within 500..900. */
export function lyricFontWeight(settings) {
  if (settings?.lyricFont === 'stone-song') return 900;
  const w = Number(settings?.lyricWeight);
  const rounded = Math.round((Number.isFinite(w) ? w : 900) / 50) * 50;
  return Math.min(900, Math.max(500, rounded));
}

export const lyricFontText = (weight, size, key) => `${weight} ${size}px ${lyricFontStack(key)}`;

export const collapseLyricText = (text) => String(text ?? '').replace(/\s+/gu, ' ').trim();

/** Drawn width of `text` at `size`: per character when letter spacing applies. */
export function spacedWidth(text, size, spacing, measure) {
  const chars = Array.from(text);
  if (!spacing || chars.length < 2) return measure(text, size);
  let width = 0;
  for (const ch of chars) width += measure(ch, size);
  return width + spacing * size * (chars.length - 1);
}

/**
 * The layout of one line in its mask. measure(text, size) → px at that size.
 * → {text, size, squeeze, naturalWidth, width, lineHeight, baseline, start, end}
 */
export function fitLyricLine(rawText, measure, { letterSpacing = 0, lineHeight = 1 } = {}) {
  const text = collapseLyricText(rawText);
  let size = MAX_FONT_SIZE;
  let natural = spacedWidth(text, size, letterSpacing, measure);
  while (natural > MASK_USABLE_WIDTH && size > MIN_FONT_SIZE) {
    size = Math.max(MIN_FONT_SIZE, size - SIZE_STEP);
    natural = spacedWidth(text, size, letterSpacing, measure);
  }
  const squeeze = natural > MASK_USABLE_WIDTH ? Math.max(MIN_SQUEEZE, MASK_USABLE_WIDTH / natural) : 1;
  const width = Math.min(MASK_WIDTH, natural * squeeze);
  const height = size * (Number(lineHeight) > 0 ? Number(lineHeight) : 1);
  return {
    text,
    size,
    squeeze,
    naturalWidth: natural,
    width,
    lineHeight: height,
    baseline: MASK_HEIGHT / 2 - height / 2 + 0.82 * size,
    start: (MASK_WIDTH / 2 - width / 2) / MASK_WIDTH,
    end: (MASK_WIDTH / 2 + width / 2) / MASK_WIDTH,
  };
}

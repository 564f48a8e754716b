// The effects panel's lyrics tab: the lyric switches, colours, glow, source, font, spacing, place and
// flow, the desktop lyrics in the window, and the lyric colour and font actions.
import { LYRIC_FONTS, normalizeHexColor } from '../stage/visual-settings.mjs';
import { LYRIC_SWATCHES } from './panel-model.mjs';

/**
 * ctx: {doc, settings, rows, toast, save(), changed(field), syncColors()}. build() fills the lyric
 * fold and places the glow section before it; the rest are the tab's actions.
 */
export function createLyricsTab(ctx) {
  const { doc, settings, rows, toast, save, changed, syncColors } = ctx;
  const { el, label, colorRow, slidersOf, segmentControl, switchGrid } = rows;

  // Original or custom lyrics for the current song; "自定义" also opens the lyric editor. The lyrics
  // area marks the active one as the song changes.
  function lyricSourceRow() {
    const button = (id, value, text, title, active) => el('button', { type: 'button', class: `glass-btn fx-lyric-source${active ? ' active' : ''}`,
      id, title, dataset: { action: 'setLyricSourceMode', value }, text });
    return el('div', { class: 'fx-lyric-source-row' }, [
      button('lyric-source-original', 'original', '原词', '使用网易云或本地解析歌词', true),
      button('lyric-source-custom', 'custom', '自定义', '新增自定义歌词', false),
    ]);
  }

  function build() {
    const fold = doc.getElementById('fx-lyric-fold');
    const primary = doc.getElementById('fx-lyric-primary-controls') || el('div', { id: 'fx-lyric-primary-controls' });
    // The desktop-lyrics switches exist in the window only (no grid, and no "null" text, elsewhere).
    primary.replaceChildren(...[label('歌词开关'), switchGrid('lyric'), switchGrid('desktop')].filter(Boolean));
    const colorGrid = el('div', { class: 'fx-swatch-grid', id: 'lyric-color-grid' }, [
      el('button', { type: 'button', class: 'fx-swatch auto', title: '封面取色', dataset: { action: 'setLyricColorAuto' }, text: 'AUTO' }),
      ...LYRIC_SWATCHES.map(([title, color], i) => el('button', { type: 'button', class: 'fx-swatch', title,
        style: `background:${color}`, dataset: { action: 'setLyricColorPreset', index: String(i) } })),
    ]);
    const fontGrid = el('div', { class: 'fx-font-grid', id: 'lyric-font-grid' },
      LYRIC_FONTS.map((key) => el('button', { type: 'button', class: 'fx-font', dataset: { action: 'setLyricFont', value: key }, text: key })));
    const glowRow = colorRow('lyric-glow-picker', '溢光颜色', 'lyricGlowColor');
    glowRow.id = 'lyric-glow-row';
    glowRow.dataset.action = 'handleLyricGlowRowClick';
    glowRow.appendChild(el('button', { type: 'button', id: 'lyric-glow-link', class: 'fx-link-btn', dataset: { action: 'toggleLyricGlowLink' } }));
    fold.replaceChildren(
      el('div', { class: 'fx-sub', text: '歌词' }),
      primary,
      label('文字颜色'), colorGrid, colorRow('lyric-color-picker', '歌词颜色', 'lyricColor', 'setLyricColorAuto'),
      label('跟唱高亮'), colorRow('lyric-highlight-picker', '高亮颜色', 'lyricHighlightColor', 'setLyricHighlightAuto'),
      label('歌词溢光颜色'), glowRow,
      label('歌词来源'), lyricSourceRow(),
      label('字体与字距'), fontGrid, ...slidersOf('lyric-type'),
      label('位置与角度'), ...slidersOf('lyric-place'), segmentControl('lyric-flow-seg'),
      ...(rows.desktop() ? [label('桌面歌词'), ...slidersOf('desktop'), label('桌面歌词帧率'), segmentControl('desktop-lyrics-fps-seg')] : []),
    );
    const lyricGlow = rows.section('fx-lyric-glow', 'lyrics', '歌词溢光强度');
    lyricGlow.append(...slidersOf('lyrics'));
    fold.before(lyricGlow);
  }

  const lyric = {
    font(key) {
      if (!LYRIC_FONTS.includes(key)) return;
      settings.lyricFont = key;
      syncColors(); changed('lyricFont'); save();
      toast('歌词字体已切换');
    },
    colorAuto() { settings.lyricColorMode = 'auto'; syncColors(); changed('lyricColorMode'); save(); toast('歌词颜色: 封面取色'); },
    colorPreset(i) {
      const swatch = LYRIC_SWATCHES[i];
      if (!swatch) return;
      settings.lyricColorMode = 'custom';
      settings.lyricColor = swatch[1];
      syncColors(); changed('lyricColor'); save();
      toast(`歌词颜色: ${swatch[1].toUpperCase()}`);
    },
    highlightAuto() { settings.lyricHighlightMode = 'auto'; syncColors(); changed('lyricHighlightMode'); save(); toast('高亮颜色: 跟随歌词'); },
    toggleGlowLink(event) {
      event?.stopPropagation?.();
      if (settings.lyricGlowLinked) {
        settings.lyricGlowColor = normalizeHexColor(settings.lyricGlowColor || settings.lyricHighlightColor, '#9db8cf');
      }
      settings.lyricGlowLinked = !settings.lyricGlowLinked;
      syncColors(); changed('lyricGlowLinked'); save();
    },
    glowRowClick(event) {
      if (!settings.lyricGlowLinked) return;
      if (event?.target?.closest?.('#lyric-glow-link')) return;
      settings.lyricGlowLinked = false;
      syncColors(); changed('lyricGlowLinked'); save();
      doc.getElementById('lyric-glow-picker')?.click();
    },
  };

  return { build, lyric };
}

// The effects panel's appearance tab: interface and visual colours, the background colour and media,
// the background opacity and the glass.

/** rows: the panel's row builders. Answers the tab's section. */
export function buildAppearanceTab({ rows }) {
  const { el, colorRow, mediaRow } = rows;
  const appearance = rows.section('fx-appearance', 'appearance', '界面与背景');
  appearance.append(
    colorRow('ui-accent-picker', '界面高亮', 'uiAccentColor', 'resetUiAccentColor'),
    colorRow('visual-tint-picker', '视觉主色', 'visualTintColor', 'resetVisualTintColor', {
      valueId: 'visual-tint-value',
      extra: el('button', { type: 'button', class: 'fx-color-reset', id: 'visual-tint-auto-btn', title: '从封面取色',
        dataset: { action: 'openCoverColorPicker' }, text: '取色' }),
    }),
    colorRow('home-accent-picker', 'Home 填充', 'homeAccentColor', 'resetHomeAccentColor'),
    colorRow('home-icon-picker', '主页图标', 'homeIconColor', 'resetHomeIconColor'),
    colorRow('visual-icon-picker', '视觉图标', 'visualIconColor', 'resetVisualIconColor'),
    colorRow('bg-color-picker', '背景颜色', 'backgroundColor', 'resetCustomBackgroundColor', { valueId: 'bg-color-value' }),
    mediaRow('背景媒体', 'bg-image-value', 'background-image-input', 'clearCustomBackgroundImage'),
    mediaRow('统一背景媒体', 'global-bg-media-value', 'global-background-media-input', 'clearGlobalBackgroundMedia'),
    ...rows.slidersOf('appearance'));
  return appearance;
}

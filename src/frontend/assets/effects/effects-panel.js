// The effects panel in the page: tabs, preset cards, sliders, switches, segmented controls, colour rows,
// the strobe and topography sub-panels and the user archives. Service and file texts reach the DOM as text.
import { PRESETS } from '../stage/presets.mjs';
import { LYRIC_FONTS, saveVisualSettings, normalizeHexColor } from '../stage/visual-settings.mjs';
import { PRESET_CARD_ORDER, PRESET_CONFIG, PANEL_TABS, SLIDERS, sliderById, formatSliderValue, sliderValue,
  sliderDefault, SWITCHES, flipSwitch, LYRIC_SWATCHES, activeSwatch, SEGMENTS, chooseSegment, resetEverything,
  applySnapshot, subPanelAnchor } from './panel-model.mjs';
import { TOPOGRAPHY_THEMES, TOPOGRAPHY_BANDS, applyTopographyTheme, resetTopography } from './topography.mjs';
import { loadArchives, saveArchives, snapshotOfRecord, normalizeArchiveName, savedTimeText, archiveFileName,
  archiveFileText, parseArchiveFile } from './archives.mjs';

const ARCHIVE_SAVE_FAILED = '用户存档保存失败，本地存储空间可能不足';

function el(doc, tag, attrs = {}, children = []) {
  const node = doc.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'text') node.textContent = String(v);
    else if (k === 'dataset') Object.assign(node.dataset, v);
    else node.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of children) if (c) node.appendChild(c);
  return node;
}

/**
 * deps: {document, window, system (stage system), settings, storage, toast, now?, emit?(field), setCameraMode?(mode)}
 */
export function createEffectsPanel(deps) {
  const { document: doc, window: win, settings, storage } = deps;
  const toast = deps.toast || (() => {});
  const now = deps.now || (() => Date.now());
  const stage = () => deps.system?.stage;
  const panel = doc.getElementById('fx-panel');
  const state = { built: false, archives: loadArchives(storage, now()), renaming: -1, tab: 'presets', open: {} };

  const save = () => saveVisualSettings(storage, settings);
  function changed(field) {
    stage()?.syncFieldUniforms?.();
    deps.emit?.(field);
    doc.dispatchEvent(new CustomEvent('quillbeat:visual-settings', { detail: { field } }));
  }

  // ---- building
  function section(id, tab, label) {
    const s = el(doc, 'section', { class: 'fx-section', id, dataset: { tab } });
    if (label) s.appendChild(el(doc, 'div', { class: 'fx-section-label', text: label }));
    return s;
  }

  function sliderRow(slider) {
    const input = el(doc, 'input', { type: 'range', id: slider.id, min: slider.min, max: slider.max, step: slider.step,
      dataset: { field: slider.field } });
    const disabled = slider.field === 'wallpaperOpacity';
    if (disabled) input.disabled = true;
    return el(doc, 'label', { class: `fx-slider${disabled ? ' disabled' : ''}`, id: slider.field === 'strobeCustomBackgroundOpacity' ? 'strobe-opacity-slider' : null }, [
      el(doc, 'span', { class: 'fx-slider-label', text: disabled ? `${slider.label} (开发中，暂不可用)` : slider.label }),
      input,
      el(doc, 'output', { id: `${slider.id}-value`, for: slider.id }),
      el(doc, 'button', { type: 'button', class: 'fx-reset-one', title: '恢复当前滑条默认值', 'aria-label': '恢复默认',
        dataset: { slider: slider.id }, text: '↺' }),
    ]);
  }

  function slidersOf(group) { return SLIDERS.filter((s) => s.group === group).map(sliderRow); }

  function switchGrid(group) {
    const list = SWITCHES.filter((s) => s.group === group);
    if (group === 'desktop' && !win.desktopWindow) return null;
    return el(doc, 'div', { class: 'fx-toggle-grid' }, list.map((sw) =>
      el(doc, 'button', { type: 'button', class: 'fx-toggle', id: sw.id, role: 'switch', title: sw.title || null,
        dataset: { action: 'toggleFx', value: sw.field } }, [
        el(doc, 'span', { text: sw.label }), el(doc, 'i', { class: 'fx-toggle-knob', 'aria-hidden': 'true' }),
      ])));
  }

  function segmentControl(id) {
    const seg = SEGMENTS.find((s) => s.id === id);
    return el(doc, 'div', { class: 'fx-seg', id, role: 'radiogroup', dataset: { field: seg.field } },
      seg.options.map(([label, value]) => el(doc, 'button', { type: 'button', role: 'radio', dataset: { value: String(value) }, text: label })));
  }

  // `valueId`: the value label's id where another area keeps it current (the visual tint, the
  // background colour); `extra`: a button after the input.
  function colorRow(id, label, field, reset, { valueId = `${id}-value`, extra = null } = {}) {
    return el(doc, 'div', { class: 'fx-color-row', dataset: { field } }, [
      el(doc, 'span', { class: 'fx-color-label', text: label }),
      el(doc, 'input', { type: 'color', id, dataset: { field } }),
      el(doc, 'span', { class: 'fx-color-value', id: valueId }),
      extra,
      reset ? el(doc, 'button', { type: 'button', class: 'fx-color-reset', dataset: { action: reset }, text: '重置' }) : null,
    ]);
  }

  // A background medium: its status (kept by the background layers), "选择" opens its file
  // input, "清除" removes it.
  function mediaRow(label, valueId, inputId, clearAction) {
    return el(doc, 'div', { class: 'fx-color-row fx-media-row' }, [
      el(doc, 'div', { class: 'fx-media-label' }, [
        el(doc, 'span', { class: 'fx-color-label', text: label }),
        el(doc, 'span', { class: 'fx-color-value', id: valueId, text: '未设置' }),
      ]),
      el(doc, 'button', { type: 'button', class: 'fx-color-reset', dataset: { action: 'clickTarget', targetId: inputId }, text: '选择' }),
      el(doc, 'button', { type: 'button', class: 'fx-color-reset', dataset: { action: clearAction }, text: '清除' }),
    ]);
  }

  function buildPresetGrid() {
    const grid = doc.getElementById('preset-grid');
    grid.replaceChildren();
    for (const id of PRESET_CARD_ORDER) {
      const p = PRESETS[id];
      const card = el(doc, 'div', { class: 'preset-card', role: 'button', tabindex: '0', dataset: { preset: String(id), action: 'setPreset', index: String(id) } }, [
        el(doc, 'span', { class: 'pc-icon', 'aria-hidden': 'true', text: String(id) }),
        el(doc, 'span', { class: 'pc-name', text: p.name }),
        el(doc, 'span', { class: 'pc-desc', text: p.description }),
      ]);
      const config = PRESET_CONFIG[id];
      if (config) {
        const button = el(doc, 'button', { type: 'button', class: 'preset-config-btn', title: config[1], 'aria-expanded': 'false',
          'aria-label': config[1], dataset: { config: config[0] }, text: '⚙' });
        button.addEventListener('click', (e) => { e.stopPropagation(); toggleSubPanel(config[0]); });
        card.appendChild(button);
      }
      grid.appendChild(card);
    }
    placeSubPanels();
  }

  function placeSubPanels() {
    const grid = doc.getElementById('preset-grid');
    const cards = [...grid.querySelectorAll('.preset-card')];
    const perRow = win.innerWidth <= 520 ? 1 : 2;
    // Topography first so that, in one row, the strobe panel follows it in card order.
    for (const [preset, id] of [[10, 'topography-settings'], [9, 'strobe-settings']]) {
      const sub = doc.getElementById(id);
      if (!sub) continue;
      const index = cards.findIndex((c) => c.dataset.preset === String(preset));
      const anchor = cards[subPanelAnchor(index, perRow, cards.length)];
      anchor.after(sub);
    }
    const strobe = doc.getElementById('strobe-settings');
    const topo = doc.getElementById('topography-settings');
    if (strobe && topo && strobe.nextSibling !== topo && strobe.previousSibling === topo) topo.before(strobe);
  }

  function buildStrobePanel() {
    const sub = doc.getElementById('strobe-settings');
    sub.replaceChildren(
      el(doc, 'div', { class: 'fx-sub', text: '闪光灯' }),
      el(doc, 'button', { type: 'button', class: 'fx-toggle', id: 'strobe-background-toggle', role: 'switch', 'aria-checked': 'false',
        dataset: { action: 'toggleStrobeCustomBackground' } }, [el(doc, 'span', { text: '显示自定义背景' }), el(doc, 'i', { class: 'fx-toggle-knob' })]),
      ...slidersOf('strobe'),
    );
    sub.classList.add('fx-subpanel');
  }

  function buildTopographyPanel() {
    const sub = doc.getElementById('topography-settings');
    const select = el(doc, 'select', { id: 'topography-theme', 'aria-label': '主题' },
      [...TOPOGRAPHY_THEMES.map((t) => el(doc, 'option', { value: t.key, text: t.label })), el(doc, 'option', { value: 'custom', text: '自定义' })]);
    const colors = [['topography-background-color', '背景', 'topographyBackgroundColor'], ['topography-fog-color', '雾色', 'topographyFogColor'],
      ['topography-cool-color', '冷色', 'topographyCoolColor'], ['topography-warm-color', '暖色', 'topographyWarmColor'],
      ['topography-accent-color', '波纹', 'topographyAccentColor']];
    const range = (id, label, field, min = 0, max = 100) => el(doc, 'label', { class: 'fx-slider' }, [
      el(doc, 'span', { class: 'fx-slider-label', text: label }),
      el(doc, 'input', { type: 'range', id, min, max, step: 1, dataset: { topo: field } }),
      el(doc, 'output', { id: `${id}-value` })]);
    const bands = TOPOGRAPHY_BANDS.map((b) => el(doc, 'div', { class: 'topography-band', dataset: { band: String(b.index) } }, [
      el(doc, 'button', { type: 'button', class: 'fx-band-switch', id: `topography-band-toggle-${b.index}`, dataset: { band: String(b.index) },
        text: `${b.label} ${b.low}-${b.high}Hz` }),
      el(doc, 'input', { type: 'range', id: `topography-band-${b.index}`, min: 0, max: 100, step: 1, dataset: { band: String(b.index) } }),
      el(doc, 'output', { id: `topography-band-${b.index}-value` })]));
    sub.replaceChildren(
      el(doc, 'div', { class: 'fx-sub', text: '音域回响' }),
      select,
      ...colors.map(([id, label, field]) => el(doc, 'label', { class: 'fx-color-row' }, [
        el(doc, 'span', { class: 'fx-color-label', text: label }), el(doc, 'input', { type: 'color', id, dataset: { topoColor: field } })])),
      range('topography-glow-intensity', '发光强度', 'topographyGlowIntensity', 40, 220),
      ...bands,
      range('topography-motion-speed', '运动速度', 'topographyMotionSpeed'),
      range('topography-amplitude', '地形振幅', 'topographyAmplitude'),
      range('topography-terrain-density', '网格密度', 'topographyTerrainDensity'),
      el(doc, 'button', { type: 'button', class: 'fx-toggle', id: 'topography-floating-toggle', role: 'switch' }, [el(doc, 'span', { text: '启用' }), el(doc, 'i', { class: 'fx-toggle-knob' })]),
      el(doc, 'div', { class: 'topography-floating', id: 'topography-floating-sliders' }, [
        range('topography-floating-intensity', '响应强度', 'topographyFloatingIntensity'),
        range('topography-floating-min-size', '最小尺寸', 'topographyFloatingMinSize'),
        range('topography-floating-max-size', '最大尺寸', 'topographyFloatingMaxSize'),
        range('topography-floating-speed', '运动速度', 'topographyFloatingSpeed'),
        range('topography-floating-count', '方块数量', 'topographyFloatingCount')]),
      el(doc, 'button', { type: 'button', class: 'glass-btn', id: 'topography-reset', text: '恢复默认' }),
    );
    sub.classList.add('fx-subpanel');
  }

  function buildLyricFold() {
    const fold = doc.getElementById('fx-lyric-fold');
    const primary = doc.getElementById('fx-lyric-primary-controls') || el(doc, 'div', { id: 'fx-lyric-primary-controls' });
    primary.replaceChildren(el(doc, 'div', { class: 'fx-section-label', text: '歌词开关' }), switchGrid('lyric'), switchGrid('desktop'));
    const colorGrid = el(doc, 'div', { class: 'fx-swatch-grid', id: 'lyric-color-grid' }, [
      el(doc, 'button', { type: 'button', class: 'fx-swatch auto', title: '封面取色', dataset: { action: 'setLyricColorAuto' }, text: 'AUTO' }),
      ...LYRIC_SWATCHES.map(([title, color], i) => el(doc, 'button', { type: 'button', class: 'fx-swatch', title,
        style: `background:${color}`, dataset: { action: 'setLyricColorPreset', index: String(i) } })),
    ]);
    const fontGrid = el(doc, 'div', { class: 'fx-font-grid', id: 'lyric-font-grid' },
      LYRIC_FONTS.map((key) => el(doc, 'button', { type: 'button', class: 'fx-font', dataset: { action: 'setLyricFont', value: key }, text: key })));
    const glowRow = colorRow('lyric-glow-picker', '溢光颜色', 'lyricGlowColor');
    glowRow.id = 'lyric-glow-row';
    glowRow.dataset.action = 'handleLyricGlowRowClick';
    glowRow.appendChild(el(doc, 'button', { type: 'button', id: 'lyric-glow-link', class: 'fx-link-btn', dataset: { action: 'toggleLyricGlowLink' } }));
    fold.replaceChildren(
      el(doc, 'div', { class: 'fx-sub', text: '歌词' }),
      primary,
      el(doc, 'div', { class: 'fx-section-label', text: '文字颜色' }), colorGrid, colorRow('lyric-color-picker', '歌词颜色', 'lyricColor', 'setLyricColorAuto'),
      el(doc, 'div', { class: 'fx-section-label', text: '跟唱高亮' }), colorRow('lyric-highlight-picker', '高亮颜色', 'lyricHighlightColor', 'setLyricHighlightAuto'),
      el(doc, 'div', { class: 'fx-section-label', text: '歌词溢光颜色' }), glowRow,
      el(doc, 'div', { class: 'fx-section-label', text: '歌词来源' }), lyricSourceRow(),
      el(doc, 'div', { class: 'fx-section-label', text: '字体与字距' }), fontGrid, ...slidersOf('lyric-type'),
      el(doc, 'div', { class: 'fx-section-label', text: '位置与角度' }), ...slidersOf('lyric-place'), segmentControl('lyric-flow-seg'),
      ...(win.desktopWindow ? [el(doc, 'div', { class: 'fx-section-label', text: '桌面歌词' }), ...slidersOf('desktop'),
        el(doc, 'div', { class: 'fx-section-label', text: '桌面歌词帧率' }), segmentControl('desktop-lyrics-fps-seg')] : []),
    );
  }

  // Original or custom lyrics for the current song; "自定义" also opens the lyric editor. The lyrics
  // area marks the active one as the song changes.
  function lyricSourceRow() {
    const button = (id, value, text, title, active) => el(doc, 'button', { type: 'button', class: `glass-btn fx-lyric-source${active ? ' active' : ''}`,
      id, title, dataset: { action: 'setLyricSourceMode', value }, text });
    return el(doc, 'div', { class: 'fx-lyric-source-row' }, [
      button('lyric-source-original', 'original', '原词', '使用网易云或本地解析歌词', true),
      button('lyric-source-custom', 'custom', '自定义', '新增自定义歌词', false),
    ]);
  }

  function build() {
    if (state.built || !panel) return;
    state.built = true;
    const head = panel.querySelector('.fx-head');
    const tabs = el(doc, 'div', { class: 'fx-tabs', role: 'tablist' }, PANEL_TABS.map(([key, label]) =>
      el(doc, 'button', { type: 'button', role: 'tab', class: 'fx-tab', dataset: { tab: key }, text: label })));
    head?.after(tabs);
    const scroll = doc.getElementById('fx-panel-scroll');
    scroll?.setAttribute('tabindex', '-1');
    buildPresetGrid();
    buildStrobePanel();
    buildTopographyPanel();
    buildLyricFold();
    const archiveSection = doc.getElementById('user-archive-grid')?.closest('.fx-section');
    if (archiveSection) {
      archiveSection.dataset.tab = 'presets';
      archiveSection.querySelector('.fx-sub')?.replaceWith(el(doc, 'div', { class: 'fx-section-label', text: '用户存档' }));
    }
    doc.getElementById('preset-grid')?.closest('.fx-section')?.querySelector('.fx-sub')
      ?.replaceWith(el(doc, 'div', { class: 'fx-section-label', text: '预设与存档' }));
    const appearance = section('fx-appearance', 'appearance', '界面与背景');
    appearance.append(
      colorRow('ui-accent-picker', '界面高亮', 'uiAccentColor', 'resetUiAccentColor'),
      colorRow('visual-tint-picker', '视觉主色', 'visualTintColor', 'resetVisualTintColor', {
        valueId: 'visual-tint-value',
        extra: el(doc, 'button', { type: 'button', class: 'fx-color-reset', id: 'visual-tint-auto-btn', title: '从封面取色',
          dataset: { action: 'openCoverColorPicker' }, text: '取色' }),
      }),
      colorRow('home-accent-picker', 'Home 填充', 'homeAccentColor', 'resetHomeAccentColor'),
      colorRow('home-icon-picker', '主页图标', 'homeIconColor', 'resetHomeIconColor'),
      colorRow('visual-icon-picker', '视觉图标', 'visualIconColor', 'resetVisualIconColor'),
      colorRow('bg-color-picker', '背景颜色', 'backgroundColor', 'resetCustomBackgroundColor', { valueId: 'bg-color-value' }),
      mediaRow('背景媒体', 'bg-image-value', 'background-image-input', 'clearCustomBackgroundImage'),
      mediaRow('统一背景媒体', 'global-bg-media-value', 'global-background-media-input', 'clearGlobalBackgroundMedia'),
      ...slidersOf('appearance'));
    const basics = section('fx-motion-basics', 'motion', '画面基础');
    basics.append(...slidersOf('motion'));
    const lyricGlow = section('fx-lyric-glow', 'lyrics', '歌词溢光强度');
    lyricGlow.append(...slidersOf('lyrics'));
    const overlay = doc.getElementById('fx-overlay-fold');
    overlay.replaceChildren(el(doc, 'div', { class: 'fx-section-label', text: '镜头与叠加' }), switchGrid('overlay'), ...slidersOf('overlay'));
    const stageFold = doc.getElementById('fx-stage-fold');
    stageFold.replaceChildren(el(doc, 'div', { class: 'fx-section-label', text: '3D 歌单架' }), segmentControl('shelf-seg'),
      el(doc, 'div', { class: 'fx-section-label', text: '歌单架镜头' }), segmentControl('shelf-camera-seg'),
      el(doc, 'div', { class: 'fx-section-label', text: '歌单架显示' }), segmentControl('shelf-presence-seg'), switchGrid('shelf'),
      el(doc, 'div', { class: 'fx-section-label', text: '歌单架外观' }), colorRow('shelf-accent-picker', '歌单架颜色', 'shelfAccentColor', 'resetShelfAccentColor'),
      el(doc, 'div', { class: 'fx-section-label', text: '歌单架参数' }), ...slidersOf('shelf'),
      el(doc, 'div', { class: 'fx-section-label', text: '摄像头交互' }), segmentControl('cam-seg'));
    const advanced = doc.getElementById('fx-advanced');
    // Everything but the section's own heading stays (the cache lines and the version among it).
    const heading = advanced.querySelector(':scope > .fx-sub');
    const advancedRest = [...advanced.children].filter((c) => c !== heading);
    advanced.replaceChildren(el(doc, 'div', { class: 'fx-section-label', text: '粒子高级参数' }), ...slidersOf('advanced'),
      switchGrid('advanced'), segmentControl('performance-background-seg'), segmentControl('performance-quality-seg'), ...advancedRest);
    // Tab assignment: known blocks by id; any other block stays on the tab of the block before it.
    const presetsSection = doc.getElementById('preset-grid')?.closest('.fx-section');
    if (presetsSection) { presetsSection.dataset.tab = 'presets'; presetsSection.after(appearance); }
    doc.getElementById('fx-lyric-fold')?.before(lyricGlow);
    overlay.before(basics);
    const TAB_OF = { 'settings-sleep': 'presets', 'fx-lyric-fold': 'lyrics', 'fx-overlay-fold': 'motion', 'fx-stage-fold': 'motion',
      'fx-advanced': 'advanced' };
    let last = 'presets';
    for (const s of scroll ? scroll.children : []) {
      const tab = s.dataset.tab || TAB_OF[s.id] || last;
      s.dataset.tab = tab;
      last = tab;
    }
    for (const id of ['fx-lyric-fold', 'fx-overlay-fold', 'fx-stage-fold', 'fx-advanced']) doc.getElementById(id)?.classList.add('open');
    bindEvents();
    renderArchives();
    setTab(state.tab);
  }

  // ---- events
  function bindEvents() {
    const signal = stage()?.signal;
    const opts = signal ? { signal } : undefined;
    panel.addEventListener('input', onInput, opts);
    panel.addEventListener('change', onChange, opts);
    panel.addEventListener('click', onClick, opts);
    win.addEventListener('resize', placeSubPanels, opts);
    const grid = doc.getElementById('user-archive-grid');
    grid.addEventListener('dragover', (e) => {
      if (![...(e.dataTransfer?.types || [])].includes('Files')) return;
      e.preventDefault();
      grid.classList.add('dragover');
    }, opts);
    grid.addEventListener('dragleave', () => grid.classList.remove('dragover'), opts);
    grid.addEventListener('drop', (e) => {
      e.preventDefault();
      grid.classList.remove('dragover');
      importFiles([...(e.dataTransfer?.files || [])]);
    }, opts);
  }

  function onInput(e) {
    const t = e.target;
    if (t.type === 'range' && t.dataset.field) { applySlider(sliderById(t.id), t.value); return; }
    if (t.type === 'range' && t.dataset.topo) { setTopography(t.dataset.topo, Number(t.value)); return; }
    if (t.type === 'range' && t.dataset.band) {
      const bands = [...settings.topographyBands];
      bands[Number(t.dataset.band)] = Math.round(Number(t.value));
      settings.topographyBands = bands;
      syncTopography(); save();
      return;
    }
    if (t.type === 'color') applyColor(t, false);
  }

  function onChange(e) {
    const t = e.target;
    if (t.type === 'color') applyColor(t, true);
    if (t.id === 'topography-theme') {
      applyTopographyTheme(settings, t.value);
      syncTopography(); save();
    }
  }

  function onClick(e) {
    const t = e.target;
    const tab = t.closest?.('.fx-tab');
    if (tab) { setTab(tab.dataset.tab); return; }
    const reset = t.closest?.('.fx-reset-one');
    if (reset) { resetSlider(sliderById(reset.dataset.slider), reset); return; }
    const segButton = t.closest?.('.fx-seg button');
    if (segButton) { pickSegment(segButton.closest('.fx-seg').id, segButton.dataset.value); return; }
    const band = t.closest?.('.fx-band-switch');
    if (band) {
      const list = [...settings.topographyEnabledBands];
      const i = Number(band.dataset.band);
      list[i] = !list[i];
      settings.topographyEnabledBands = list;
      syncTopography(); save();
      return;
    }
    if (t.closest?.('#topography-floating-toggle')) {
      settings.topographyFloatingBlocks = !settings.topographyFloatingBlocks;
      syncTopography(); save();
      return;
    }
    if (t.closest?.('#topography-reset')) {
      resetTopography(settings);
      deps.system?.effects?.topography.scheduleRebuild(0);
      syncTopography(); save();
      toast('地形参数已恢复默认');
    }
  }

  function setTab(tab) {
    if (!PANEL_TABS.some(([k]) => k === tab)) return;
    state.tab = tab;
    panel.dataset.activeTab = tab;
    for (const b of panel.querySelectorAll('.fx-tab')) {
      b.classList.toggle('active', b.dataset.tab === tab);
      b.setAttribute('aria-selected', b.dataset.tab === tab ? 'true' : 'false');
    }
    const scroll = doc.getElementById('fx-panel-scroll');
    if (scroll) scroll.scrollTop = 0;
  }

  function applySlider(slider, raw, { silentSave = false } = {}) {
    if (!slider) return;
    const value = sliderValue(slider, raw);
    const s = stage();
    if (slider.field === 'coverResolution') {
      settings.coverResolution = value;
      s?.setCoverResolution?.(value, { noSave: true });
    } else if (slider.field === 'backgroundOpacity') {
      deps.system?.background?.setBackgroundOpacity(value);
    } else {
      settings[slider.field] = value;
      if (slider.field === 'shelfAngleY') settings.shelfAngleYManual = true;
      if (slider.field === 'controlGlassChromaticOffset') doc.documentElement.style.setProperty('--control-glass-offset', `${value}px`);
      if (slider.field === 'strobeCustomBackgroundOpacity') deps.system?.effects?.applyStrobeBackground();
    }
    syncSlider(slider);
    changed(slider.field);
    if (!silentSave) save();
  }

  function resetSlider(slider, button) {
    if (!slider) return;
    applySlider(slider, sliderDefault(slider, settings));
    if (slider.field === 'shelfAngleY') { settings.shelfAngleYManual = false; save(); }
    button.classList.remove('spin');
    void button.offsetWidth;
    button.classList.add('spin');
    toast('已恢复默认数值');
  }

  const COLOR_TOASTS = { uiAccentColor: '界面高亮: ', homeAccentColor: 'Home 填充: ', homeIconColor: '主页图标: ',
    visualIconColor: '视觉图标: ', shelfAccentColor: '歌单架颜色: ', lyricColor: '歌词颜色: ', lyricHighlightColor: '高亮颜色: ',
    lyricGlowColor: '溢光颜色: ' };

  function applyColor(input, change) {
    if (input.dataset.topoColor) {
      settings[input.dataset.topoColor] = input.value.toUpperCase();
      settings.topographyTheme = 'custom';
      syncTopography(); save();
      return;
    }
    const field = input.dataset.field;
    const color = normalizeHexColor(input.value, settings[field]);
    if (field === 'backgroundColor') { deps.system?.background?.setBackgroundColor(color, { change }); syncColors(); return; }
    if (field === 'visualTintColor') {
      settings.visualTintMode = 'custom';
      settings.visualTintColor = color;
      deps.system?.cover?.syncTint?.();
      deps.system?.effects?.applySkullTint();
    } else {
      settings[field] = color;
      if (field === 'lyricColor') settings.lyricColorMode = 'custom';
      if (field === 'lyricHighlightColor') settings.lyricHighlightMode = 'custom';
      if (field === 'lyricGlowColor') settings.lyricGlowLinked = false;
      if (field === 'uiAccentColor') applyAccent();
    }
    syncColors();
    changed(field);
    save();
    if (change && COLOR_TOASTS[field]) toast(`${COLOR_TOASTS[field]}${color.toUpperCase()}`);
  }

  function applyAccent() {
    const c = normalizeHexColor(settings.uiAccentColor, '#00f5d4');
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
    const root = doc.documentElement.style;
    root.setProperty('--fc-accent', c);
    root.setProperty('--fc-accent-hov', `rgba(${r},${g},${b},0.82)`);
    root.setProperty('--fc-accent-rgb', `${r},${g},${b}`);
    root.setProperty('--glass-border', `rgba(${r},${g},${b},0.30)`);
    root.setProperty('--glass-shadow-focus', `0 0 0 2px rgba(${r},${g},${b},0.35)`);
  }

  function pickSegment(id, value) {
    const seg = SEGMENTS.find((s) => s.id === id);
    if (!seg) return;
    // The camera mode is set by the gesture start itself: "gesture" only once the camera runs.
    if (seg.field === 'cam') { deps.setCameraMode?.(value); return; }
    const text = chooseSegment(settings, seg, value);
    if (text === null) return;
    if (seg.field === 'performanceBackground') { stage()?.setBackgroundPolicy?.(settings.performanceBackground); }
    if (seg.field === 'performanceQuality') stage()?.applyRenderSize?.();
    syncSegments();
    syncSliders();
    changed(seg.field);
    save();
    if (text) toast(text);
  }

  function setTopography(field, value) {
    settings[field] = Math.round(value);
    if (field === 'topographyTerrainDensity' || field === 'topographyFloatingCount') deps.system?.effects?.topography.scheduleRebuild();
    syncTopography();
    save();
  }

  // ---- sub-panels
  function toggleSubPanel(kind) {
    const sub = doc.getElementById(kind === 'strobe' ? 'strobe-settings' : 'topography-settings');
    if (!sub) return;
    const open = !sub.classList.contains('open');
    sub.classList.toggle('open', open);
    const button = doc.querySelector(`.preset-config-btn[data-config="${kind}"]`);
    button?.classList.toggle('active', open);
    button?.setAttribute('aria-expanded', open ? 'true' : 'false');
    state.protectUntil = now() + (kind === 'strobe' ? 2200 : 3000);
    if (kind === 'strobe') toast(open ? '已打开闪光灯配置' : '已收起闪光灯配置');
    if (open) sub.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }

  // ---- sync
  function syncSlider(slider) {
    const input = doc.getElementById(slider.id);
    if (!input) return;
    const v = settings[slider.field];
    input.value = String(v);
    const out = doc.getElementById(`${slider.id}-value`);
    if (out) out.textContent = formatSliderValue(slider, v);
  }
  function syncSliders() { for (const s of SLIDERS) syncSlider(s); }
  function syncSwitches() {
    for (const sw of SWITCHES) {
      const b = doc.getElementById(sw.id);
      if (!b) continue;
      const on = !!settings[sw.field];
      b.classList.toggle('on', on);
      b.setAttribute('aria-checked', on ? 'true' : 'false');
    }
  }
  function syncSegments() {
    for (const seg of SEGMENTS) {
      const box = doc.getElementById(seg.id);
      if (!box) continue;
      for (const b of box.querySelectorAll('button')) {
        const on = b.dataset.value === String(settings[seg.field]);
        b.classList.toggle('active', on);
        b.setAttribute('aria-checked', on ? 'true' : 'false');
      }
    }
  }
  function syncPresetCards() {
    const preset = stage()?.preset ?? settings.preset;
    for (const card of doc.querySelectorAll('#preset-grid .preset-card')) card.classList.toggle('active', card.dataset.preset === String(preset));
  }
  function syncColors() {
    const set = (id, value, label) => {
      const input = doc.getElementById(id);
      if (input) input.value = normalizeHexColor(value, '#000000');
      const out = doc.getElementById(`${id}-value`);
      if (out) out.textContent = label ?? normalizeHexColor(value, '#000000').toUpperCase();
    };
    set('ui-accent-picker', settings.uiAccentColor);
    set('visual-tint-picker', settings.visualTintColor);
    deps.system?.cover?.syncTint?.();
    set('home-accent-picker', settings.homeAccentColor);
    set('home-icon-picker', settings.homeIconColor);
    set('visual-icon-picker', settings.visualIconColor);
    set('bg-color-picker', settings.backgroundColor);
    set('shelf-accent-picker', settings.shelfAccentColor);
    set('lyric-color-picker', settings.lyricColor, settings.lyricColorMode === 'auto' ? '封面取色' : undefined);
    set('lyric-highlight-picker', settings.lyricHighlightColor, settings.lyricHighlightMode === 'auto' ? '跟随歌词' : undefined);
    set('lyric-glow-picker', settings.lyricGlowColor, settings.lyricGlowLinked ? '跟随高亮' : undefined);
    const row = doc.getElementById('lyric-glow-row');
    row?.classList.toggle('linked', settings.lyricGlowLinked);
    const link = doc.getElementById('lyric-glow-link');
    if (link) {
      link.textContent = settings.lyricGlowLinked ? '链接' : '独立';
      link.title = settings.lyricGlowLinked ? '点击后单独设置溢光颜色' : '点击后让溢光跟随高亮';
    }
    const active = activeSwatch(settings);
    doc.querySelectorAll('#lyric-color-grid .fx-swatch').forEach((b, i) => b.classList.toggle('active', i === active + 1));
    doc.querySelectorAll('#lyric-font-grid .fx-font').forEach((b) => b.classList.toggle('active', b.dataset.value === settings.lyricFont));
  }
  function syncTopography() {
    const setRange = (id, v) => {
      const input = doc.getElementById(id);
      if (input) input.value = String(v);
      const out = doc.getElementById(`${id}-value`);
      if (out) out.textContent = String(Math.round(v));
    };
    const theme = doc.getElementById('topography-theme');
    if (theme) theme.value = settings.topographyTheme;
    for (const input of doc.querySelectorAll('#topography-settings input[type=color]')) input.value = String(settings[input.dataset.topoColor]).toLowerCase();
    for (const input of doc.querySelectorAll('#topography-settings input[type=range][data-topo]')) setRange(input.id, settings[input.dataset.topo]);
    TOPOGRAPHY_BANDS.forEach((b) => {
      setRange(`topography-band-${b.index}`, settings.topographyBands[b.index]);
      const on = settings.topographyEnabledBands[b.index] !== false;
      const input = doc.getElementById(`topography-band-${b.index}`);
      if (input) input.disabled = !on;
      doc.getElementById(`topography-band-toggle-${b.index}`)?.classList.toggle('on', on);
    });
    const floating = settings.topographyFloatingBlocks;
    doc.getElementById('topography-floating-toggle')?.classList.toggle('on', floating);
    doc.getElementById('topography-floating-sliders')?.classList.toggle('disabled', !floating);
  }

  function syncEffectsPanel() {
    if (!state.built) return;
    syncSliders(); syncSwitches(); syncSegments(); syncPresetCards(); syncColors(); syncTopography();
    deps.system?.background?.refreshBackground?.();
    deps.system?.effects?.applyStrobeBackground();
    stage()?.syncFieldUniforms?.();
  }

  // ---- archives
  function storeArchives() {
    if (!saveArchives(storage, state.archives)) toast(ARCHIVE_SAVE_FAILED);
  }

  function renderArchives() {
    const grid = doc.getElementById('user-archive-grid');
    if (!grid) return;
    const t = now();
    const slots = state.archives.map((a, i) => {
      const has = !!a.snapshot;
      const renaming = state.renaming === i;
      const nameNode = renaming
        ? el(doc, 'input', { type: 'text', class: 'user-archive-input', id: `user-archive-input-${i}`, maxlength: '28',
          dataset: { keydownAction: 'handleUserFxArchiveRenameKey', index: String(i) } })
        : el(doc, 'div', { class: 'user-archive-name', text: a.name });
      if (renaming) nameNode.value = a.name;
      const button = (label, action, disabled) => el(doc, 'button', { type: 'button', class: 'glass-btn', disabled: !!disabled,
        dataset: { action, index: String(i) }, text: label });
      const buttons = renaming
        ? [button('确定', 'commitUserFxArchiveRename'), el(doc, 'button', { type: 'button', class: 'glass-btn', dataset: { action: 'cancelUserFxArchiveRename' }, text: '取消' })]
        : [button('应用', 'applyUserFxArchive', !has), button('保存', 'saveUserFxArchive'), button('命名', 'renameUserFxArchive'),
          button('导出', 'exportUserFxArchive', !has), button('删除', 'removeUserFxArchive')];
      return el(doc, 'div', { class: `user-archive-slot${has ? ' has-save' : ''}`, dataset: { index: String(i) } }, [
        nameNode,
        el(doc, 'div', { class: 'user-archive-meta', text: has ? savedTimeText(a.savedAt, t) : '空白存档，点击保存写入当前视觉' }),
        el(doc, 'div', { class: 'user-archive-actions' }, buttons),
      ]);
    });
    grid.replaceChildren(
      el(doc, 'div', { class: 'user-archive-toolbar' }, [
        el(doc, 'div', { class: 'user-archive-note', text: '空白新建，保存当前视觉参数；支持拖拽 JSON 导入，也可以导出为文件备份。' }),
        el(doc, 'button', { type: 'button', class: 'glass-btn', dataset: { action: 'createUserFxArchive' }, text: '新建' }),
        el(doc, 'button', { type: 'button', class: 'glass-btn', dataset: { action: 'importUserFxArchiveFromDialog' }, text: '导入' }),
      ]),
      ...slots,
      el(doc, 'button', { type: 'button', class: 'user-archive-slot user-archive-new', dataset: { action: 'createUserFxArchive' } }, [
        el(doc, 'span', { text: '＋ 新建空白存档' }), el(doc, 'span', { class: 'user-archive-meta', text: '可继续创建，不限制 4 个' })]),
    );
    if (state.renaming >= 0) {
      const input = doc.getElementById(`user-archive-input-${state.renaming}`);
      input?.focus();
      input?.select();
    }
  }

  const archiveAt = (i) => (Number.isInteger(i) && i >= 0 && i < state.archives.length ? state.archives[i] : null);

  const archives = {
    create() {
      const t = now();
      state.archives.push({ name: normalizeArchiveName('', state.archives.length), createdAt: t, savedAt: 0, snapshot: null });
      state.renaming = state.archives.length - 1;
      storeArchives();
      renderArchives();
      toast('已新建空白用户存档');
    },
    save(i) {
      const a = archiveAt(i);
      if (!a) return;
      const t = now();
      a.snapshot = snapshotOfRecord({ ...settings, preset: stage()?.preset ?? settings.preset });
      a.savedAt = t;
      a.createdAt = a.createdAt || t;
      a.name = normalizeArchiveName(a.name, i);
      storeArchives();
      renderArchives();
      toast(`已保存到 ${a.name}`);
    },
    apply(i) {
      const a = archiveAt(i);
      if (!a) return;
      if (!a.snapshot) { toast('这个用户存档还是空白'); return; }
      const preset = applySnapshot(settings, a.snapshot);
      const s = stage();
      s?.setPreset?.(preset, { silent: true, noSave: true });
      s?.setCoverResolution?.(settings.coverResolution, { noSave: true });
      deps.system?.background?.refreshBackground?.();
      deps.setCameraMode?.('off');
      deps.system?.cover?.aiDepthChanged?.();
      deps.system?.effects?.applySkullTint();
      applyAccent();
      syncEffectsPanel();
      s?.applyRenderSize?.();
      changed('archive');
      save();
      toast(`已应用 ${a.name}`);
    },
    rename(i) {
      if (!archiveAt(i)) return;
      state.renaming = i;
      renderArchives();
    },
    commitRename(i) {
      const a = archiveAt(i);
      if (!a) return;
      const input = doc.getElementById(`user-archive-input-${i}`);
      a.name = normalizeArchiveName(input ? input.value : a.name, i);
      a.createdAt = a.createdAt || now();
      state.renaming = -1;
      storeArchives();
      renderArchives();
      toast(`已命名为 ${a.name}`);
    },
    cancelRename() {
      state.renaming = -1;
      renderArchives();
    },
    renameKey(event, target) {
      const i = Number(target?.dataset?.index);
      if (event.key === 'Enter') { event.preventDefault(); archives.commitRename(i); }
      else if (event.key === 'Escape') { event.preventDefault(); archives.cancelRename(); }
    },
    remove(i) {
      if (!archiveAt(i)) return;
      state.archives.splice(i, 1);
      if (state.renaming === i) state.renaming = -1;
      storeArchives();
      renderArchives();
      toast('已删除用户存档');
    },
    exportFile(i) {
      const a = archiveAt(i);
      if (!a) return;
      if (!a.snapshot) { toast('空白存档不能导出'); return; }
      const blob = new Blob([archiveFileText(a, now())], { type: 'application/json;charset=utf-8' });
      const url = URL.createObjectURL(blob);
      const link = el(doc, 'a', { href: url, download: archiveFileName(a.name) });
      link.style.display = 'none';
      doc.body.appendChild(link);
      link.click();
      link.remove();
      win.setTimeout(() => URL.revokeObjectURL(url), 1000);
    },
    importFromDialog() {
      const input = el(doc, 'input', { type: 'file', accept: '.json,application/json' });
      input.style.display = 'none';
      input.addEventListener('change', () => { importFiles([...(input.files || [])]); input.remove(); }, { once: true });
      doc.body.appendChild(input);
      input.click();
    },
  };

  async function importFiles(files) {
    for (const file of files) {
      let text = null;
      // A file far above the limit is refused before it is read.
      if (/\.json$/i.test(file.name) && file.size <= 2 * 1024 * 1024) {
        try { text = await file.text(); } catch { toast('导入失败'); continue; }
      }
      const result = parseArchiveFile({ name: file.name, size: file.size }, text ?? '', state.archives.length, now());
      if (result.error) { toast(result.error); continue; }
      state.archives.push(result.archive);
      storeArchives();
      renderArchives();
      toast(`已导入 ${result.archive.name}`);
    }
  }

  // ---- lyric colours and the strobe background switch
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

  function toggleFx(field) {
    const result = flipSwitch(settings, field);
    if (!result) return;
    if (field === 'liveBackgroundKeep') stage()?.setBackgroundPolicy?.(settings.performanceBackground, true);
    if (field === 'backgroundImageAsAlbumParticles') {
      deps.system?.background?.setBackgroundImageAsAlbumParticles(settings.backgroundImageAsAlbumParticles);
    }
    if (field === 'aiDepth') deps.system?.cover?.aiDepthChanged?.();
    syncSwitches();
    changed(field);
    if (result.save) save();
    if (result.toast) toast(result.toast);
  }

  function resetFx() {
    resetEverything(settings);
    deps.setCameraMode?.('off');
    deps.system?.cover?.aiDepthChanged?.();
    const s = stage();
    s?.setCoverResolution?.(settings.coverResolution, { noSave: true });
    s?.applyRenderSize?.();
    s?.setPreset?.(s.preset, { silent: true, preserveCamera: true, skipTransition: true, noSave: true });
    deps.system?.background?.refreshBackground?.();
    deps.system?.effects?.applySkullTint();
    applyAccent();
    syncEffectsPanel();
    changed('reset');
    save();
    toast('已恢复默认参数');
  }

  function toggleStrobeBackground() {
    settings.strobeCustomBackground = !settings.strobeCustomBackground;
    deps.system?.effects?.applyStrobeBackground();
    save();
    toast(settings.strobeCustomBackground ? '闪光灯: 显示自定义背景' : '闪光灯: 隐藏自定义背景');
  }

  stage()?.onPreset?.((preset, phase) => { if (phase === 'changed') syncPresetCards(); });

  return {
    state,
    build,
    sync: syncEffectsPanel,
    setTab,
    archives,
    importFiles,
    lyric,
    toggleFx,
    resetFx,
    toggleStrobeBackground,
    resetColor(field, value) {
      settings[field] = value;
      if (field === 'uiAccentColor') applyAccent();
      syncColors(); changed(field); save();
    },
    snapshot: () => ({ built: state.built, tab: state.tab, renaming: state.renaming,
      archives: state.archives.map((a) => ({ name: a.name, savedAt: a.savedAt, preset: a.snapshot?.preset ?? null })),
      activeCards: [...doc.querySelectorAll('#preset-grid .preset-card.active')].map((c) => Number(c.dataset.preset)) }),
  };
}

// The effects panel in the page: the shell (tabs, events, sync) over one builder per tab — presets
// (tab-presets.js), appearance, lyrics, motion and advanced — and the controls they share.
import { saveVisualSettings } from '../stage/visual-settings.mjs';
import { PANEL_TABS, sliderById, resetEverything } from './panel-model.mjs';
import { createRows } from './panel-rows.js';
import { createPanelControls } from './panel-controls.js';
import { createPresetsTab } from './tab-presets.js';
import { buildAppearanceTab } from './tab-appearance.js';
import { createLyricsTab } from './tab-lyrics.js';
import { buildMotionTab } from './tab-motion.js';
import { buildAdvancedTab } from './tab-advanced.js';

// Blocks of the page's panel markup and the tab each belongs to; any other block stays on the tab
// of the block before it.
const TAB_OF = { 'settings-sleep': 'presets', 'fx-lyric-fold': 'lyrics', 'fx-overlay-fold': 'motion', 'fx-stage-fold': 'motion',
  'fx-advanced': 'advanced' };
const OPEN_FOLDS = ['fx-lyric-fold', 'fx-overlay-fold', 'fx-stage-fold', 'fx-advanced'];

/**
 * deps: {document, window, system (stage system), settings, storage, toast, now?, emit?(field), setCameraMode?(mode)}
 */
export function createEffectsPanel(deps) {
  const { document: doc, window: win, settings, storage } = deps;
  const toast = deps.toast || (() => {});
  const now = deps.now || (() => Date.now());
  const stage = () => deps.system?.stage;
  const system = () => deps.system;
  const panel = doc.getElementById('fx-panel');
  const state = { built: false, tab: 'presets', open: {} };

  const save = () => saveVisualSettings(storage, settings);
  function changed(field) {
    stage()?.syncFieldUniforms?.();
    deps.emit?.(field);
    doc.dispatchEvent(new CustomEvent('quillbeat:visual-settings', { detail: { field } }));
  }

  const rows = createRows(doc, { desktop: () => !!win.desktopWindow });
  const shared = { doc, win, settings, storage, rows, toast, now, stage, system, save, changed, setCameraMode: deps.setCameraMode };
  const controls = createPanelControls(shared);
  const presets = createPresetsTab({ ...shared, afterBulkChange: () => { controls.applyAccent(); syncEffectsPanel(); } });
  const lyrics = createLyricsTab({ ...shared, syncColors: controls.syncColors });
  // The archives' state is the presets tab's; the snapshot reads it through here.
  Object.defineProperty(state, 'renaming', { get: () => presets.state.renaming, enumerable: true });
  Object.defineProperty(state, 'archives', { get: () => presets.state.archives, enumerable: true });

  function build() {
    if (state.built || !panel) return;
    state.built = true;
    const head = panel.querySelector('.fx-head');
    const tabs = rows.el('div', { class: 'fx-tabs', role: 'tablist' }, PANEL_TABS.map(([key, label]) =>
      rows.el('button', { type: 'button', role: 'tab', class: 'fx-tab', dataset: { tab: key }, text: label })));
    head?.after(tabs);
    const scroll = doc.getElementById('fx-panel-scroll');
    scroll?.setAttribute('tabindex', '-1');
    const presetsSection = presets.build();
    lyrics.build();
    const appearance = buildAppearanceTab(shared);
    presetsSection?.after(appearance);
    buildMotionTab(shared);
    buildAdvancedTab(shared);
    let last = 'presets';
    for (const s of scroll ? scroll.children : []) {
      const tab = s.dataset.tab || TAB_OF[s.id] || last;
      s.dataset.tab = tab;
      last = tab;
    }
    for (const id of OPEN_FOLDS) doc.getElementById(id)?.classList.add('open');
    bindEvents();
    presets.renderArchives();
    setTab(state.tab);
  }

  // ---- events
  function bindEvents() {
    const signal = stage()?.signal;
    const opts = signal ? { signal } : undefined;
    panel.addEventListener('input', onInput, opts);
    panel.addEventListener('change', onChange, opts);
    panel.addEventListener('click', onClick, opts);
    win.addEventListener('resize', presets.placeSubPanels, opts);
    presets.bindArchiveDrop(opts);
  }

  function onInput(e) {
    const t = e.target;
    if (t.type === 'range' && t.dataset.field) { controls.applySlider(sliderById(t.id), t.value); return; }
    if (presets.input(t)) return;
    if (t.type === 'color') controls.applyColor(t, false);
  }

  function onChange(e) {
    const t = e.target;
    if (presets.change(t)) return;
    if (t.type === 'color') controls.applyColor(t, true);
  }

  function onClick(e) {
    const t = e.target;
    const tab = t.closest?.('.fx-tab');
    if (tab) { setTab(tab.dataset.tab); return; }
    const reset = t.closest?.('.fx-reset-one');
    if (reset) { controls.resetSlider(sliderById(reset.dataset.slider), reset); return; }
    const segButton = t.closest?.('.fx-seg button');
    if (segButton) { controls.pickSegment(segButton.closest('.fx-seg').id, segButton.dataset.value); return; }
    presets.click(t);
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

  function syncEffectsPanel() {
    if (!state.built) return;
    controls.syncSliders(); controls.syncSwitches(); controls.syncSegments(); presets.syncCards(); controls.syncColors();
    presets.syncSubPanels();
    deps.system?.background?.refreshBackground?.();
    presets.refreshLayers();
    stage()?.syncFieldUniforms?.();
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
    controls.applyAccent();
    syncEffectsPanel();
    changed('reset');
    save();
    toast('已恢复默认参数');
  }

  stage()?.on?.('preset', (preset, phase) => { if (phase === 'changed') presets.syncCards(); });

  return {
    state,
    build,
    sync: syncEffectsPanel,
    setTab,
    archives: presets.archives,
    importFiles: presets.importFiles,
    lyric: lyrics.lyric,
    toggleFx: controls.toggleFx,
    resetFx,
    presetAction: presets.presetAction,
    resetColor: controls.resetColor,
    snapshot: () => ({ built: state.built, tab: state.tab, renaming: state.renaming,
      archives: state.archives.map((a) => ({ name: a.name, savedAt: a.savedAt, preset: a.snapshot?.preset ?? null })),
      activeCards: [...doc.querySelectorAll('#preset-grid .preset-card.active')].map((c) => Number(c.dataset.preset)) }),
  };
}

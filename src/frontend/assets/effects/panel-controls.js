// The effects panel's controls every tab shares: sliders, switches, segmented controls and colour
// rows, applied to the visual settings and kept in step with them.
import { normalizeHexColor } from '../stage/visual-settings.mjs';
import { SLIDERS, sliderValue, sliderDefault, formatSliderValue, SWITCHES, flipSwitch, SEGMENTS, chooseSegment,
  activeSwatch } from './panel-model.mjs';

const COLOR_TOASTS = { uiAccentColor: '界面高亮: ', homeAccentColor: 'Home 填充: ', homeIconColor: '主页图标: ',
  visualIconColor: '视觉图标: ', shelfAccentColor: '歌单架颜色: ', lyricColor: '歌词颜色: ', lyricHighlightColor: '高亮颜色: ',
  lyricGlowColor: '溢光颜色: ' };

/** ctx: {doc, settings, toast, stage(), system(), save(), changed(field), setCameraMode?(mode)} */
export function createPanelControls(ctx) {
  const { doc, settings, toast, stage, system, save, changed } = ctx;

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
  function syncColors() {
    const set = (id, value, label) => {
      const input = doc.getElementById(id);
      if (input) input.value = normalizeHexColor(value, '#000000');
      const out = doc.getElementById(`${id}-value`);
      if (out) out.textContent = label ?? normalizeHexColor(value, '#000000').toUpperCase();
    };
    set('ui-accent-picker', settings.uiAccentColor);
    set('visual-tint-picker', settings.visualTintColor);
    system()?.cover?.syncTint?.();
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

  function applySlider(slider, raw, { silentSave = false } = {}) {
    if (!slider) return;
    const value = sliderValue(slider, raw);
    const s = stage();
    if (slider.field === 'coverResolution') {
      settings.coverResolution = value;
      s?.setCoverResolution?.(value, { noSave: true });
    } else if (slider.field === 'backgroundOpacity') {
      system()?.background?.setBackgroundOpacity(value);
    } else {
      settings[slider.field] = value;
      if (slider.field === 'shelfAngleY') settings.shelfAngleYManual = true;
      if (slider.field === 'controlGlassChromaticOffset') doc.documentElement.style.setProperty('--control-glass-offset', `${value}px`);
      // A preset's slider names the effects action that shows its change.
      if (slider.refresh) system()?.effects?.[slider.refresh]?.();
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

  function applyColor(input, change) {
    const field = input.dataset.field;
    const color = normalizeHexColor(input.value, settings[field]);
    if (field === 'backgroundColor') { system()?.background?.setBackgroundColor(color, { change }); syncColors(); return; }
    if (field === 'visualTintColor') {
      settings.visualTintMode = 'custom';
      settings.visualTintColor = color;
      system()?.cover?.syncTint?.();
      system()?.effects?.applySkullTint();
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

  function resetColor(field, value) {
    settings[field] = value;
    if (field === 'uiAccentColor') applyAccent();
    syncColors(); changed(field); save();
  }

  function pickSegment(id, value) {
    const seg = SEGMENTS.find((s) => s.id === id);
    if (!seg) return;
    // The camera mode is set by the gesture start itself: "gesture" only once the camera runs.
    if (seg.field === 'cam') { ctx.setCameraMode?.(value); return; }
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

  function toggleFx(field) {
    const result = flipSwitch(settings, field);
    if (!result) return;
    if (field === 'liveBackgroundKeep') stage()?.setBackgroundPolicy?.(settings.performanceBackground, true);
    if (field === 'backgroundImageAsAlbumParticles') {
      system()?.background?.setBackgroundImageAsAlbumParticles(settings.backgroundImageAsAlbumParticles);
    }
    if (field === 'aiDepth') system()?.cover?.aiDepthChanged?.();
    syncSwitches();
    changed(field);
    if (result.save) save();
    if (result.toast) toast(result.toast);
  }

  return { syncSliders, syncSwitches, syncSegments, syncColors, applySlider, resetSlider, applyAccent, applyColor,
    resetColor, pickSegment, toggleFx };
}

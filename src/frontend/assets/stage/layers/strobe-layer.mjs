// Preset 9 on the page: the black layer, the flash layer and the custom background between flashes.
import { createStrobeState, fireStrobe, enterStrobe, stopStrobe, strobeOpacity, strobeGradient,
  strobeBackgroundOpacity, strobeBeatFlag } from './strobe.mjs';

export function createStrobeLayer(document, settings) {
  const state = createStrobeState();
  const beat = { lastMap: 0, lastLevel: 0 };
  const body = document.body;
  const flashLayer = () => document.getElementById('strobe-flash-layer');
  let lastOpacity = '';

  function setOpacity(text) {
    if (text === lastOpacity) return;
    lastOpacity = text;
    const el = flashLayer();
    if (el) el.style.opacity = text;
  }

  function fire(now, forced = false) {
    const row = forced ? enterStrobe(state, now) : fireStrobe(state, now, false);
    if (!row) return false;
    const el = flashLayer();
    if (el) el.style.background = strobeGradient(row);
    lastOpacity = '';
    setOpacity('1');
    return true;
  }

  function applyStrobeBackground() {
    const on = settings.strobeCustomBackground === true;
    body.classList.toggle('strobe-custom-background', on);
    document.documentElement.style.setProperty('--strobe-custom-background-opacity',
      strobeBackgroundOpacity(settings.strobeCustomBackgroundOpacity));
    const toggle = document.getElementById('strobe-background-toggle');
    if (toggle) {
      toggle.classList.toggle('on', on);
      toggle.setAttribute('aria-checked', on ? 'true' : 'false');
    }
    const slider = document.getElementById('fx-strobe-bg-opacity');
    if (slider) slider.disabled = !on;
    document.getElementById('strobe-opacity-slider')?.classList.toggle('disabled', !on);
  }

  return {
    state,
    applyStrobeBackground,
    /** Entering (with a transition: the sequence restarts and one flash fires) or leaving preset 9. */
    setActive(entering, now, transition = true) {
      body.classList.toggle('strobe-preset', entering);
      if (!entering) { stopStrobe(state); setOpacity('0'); return; }
      if (transition) fire(now, true);
    },
    /** Per frame: the body class, beat flashes and the fade. */
    update(active, now, mapPulses, beatLevel) {
      const flag = strobeBeatFlag(mapPulses, beat.lastMap, beatLevel, beat.lastLevel);
      beat.lastMap = mapPulses;
      beat.lastLevel = beatLevel;
      if (!active) {
        if (body.classList.contains('strobe-preset')) body.classList.remove('strobe-preset');
        return;
      }
      if (!body.classList.contains('strobe-preset')) body.classList.add('strobe-preset');
      if (flag) fire(now);
      if (state.active) {
        const o = strobeOpacity(state, now);
        setOpacity(state.active ? o.toFixed(4) : '0');
      }
    },
    fire: (now) => fire(now),
  };
}

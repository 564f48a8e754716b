// The first-run visual guide: six steps over the live page (simple or DIY table), a ring around
// each target, a card explaining it, and the shelf's guide light on `idle-guide-canvas`.

import { registerActions } from '../core/actions.js';
import { onBootPhase } from '../core/boot-phases.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { player } from '../player/index.js';
import { addPlayerHook } from '../player/hooks.js';
import { isDiyMode } from '../ui/player-mode.js';
import { shelfHoverZone, zoneFocus } from '../ui/screen-zones.mjs';
import { onHomeRevealed } from '../ui/splash.js';
import { isImmersive, leaveImmersiveMode, lockControlsUntil, showPlayerBar } from './chrome-area.js';
import {
  BAR_STEP_SELECTORS, GUIDE_SEEN_KEY, cardPlacement, clampStep, diyFallbackRect, ringRect, scrimLight,
  shelfTargetRect, stageTargetRect, stepTexts, stepsFor, unionRect,
} from './guide-rules.mjs';

const $ = (id) => document.getElementById(id);
const win = () => ({ width: window.innerWidth, height: window.innerHeight });

const guide = {
  active: false,
  index: 0,
  startedWith: null,
  placeTimers: [],
  listening: false,
  shelfFlag: false,
};

// The shelf, when it exists, reports its hover zone and takes the guide flag; until then the
// zone is computed from the window.
let shelfHooks = null;
export function registerShelfGuideHooks(hooks) {
  shelfHooks = hooks;
}

const shelfZone = () => shelfHooks?.zone?.() ?? shelfHoverZone(win());

export function seenFlag() {
  try {
    return localStorage.getItem(GUIDE_SEEN_KEY) === '1';
  } catch {
    return true; // unreadable storage: never nag
  }
}

function storeSeen() {
  try {
    localStorage.setItem(GUIDE_SEEN_KEY, '1');
  } catch {
    // the guide shows again next time; nothing else is lost
  }
}

const steps = () => stepsFor(isDiyMode());
const peeking = (id) => $(id)?.classList.contains('peek') ?? false;

function setShelfFlag(on) {
  guide.shelfFlag = on;
  shelfHooks?.setGuideFlag?.(on);
}

function visibleRect(el) {
  if (!el) return null;
  const style = getComputedStyle(el);
  if (style.display === 'none' || style.visibility === 'hidden') return null;
  const r = el.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return null;
  return { left: r.left, top: r.top, width: r.width, height: r.height, right: r.right, bottom: r.bottom };
}

function targetOf(step) {
  const w = win();
  if (step.target === 'stage') return { rect: stageTargetRect(w), kind: 'element' };
  if (step.target === 'shelf') return { rect: shelfTargetRect(shelfZone(), w), kind: 'shelf' };
  if (step.selector === '#bottom-bar') {
    const rect = unionRect(['bottom-bar', 'progress-bar', 'controls'].map((id) => visibleRect($(id))));
    return { rect: rect ?? stageTargetRect(w), kind: 'bar' };
  }
  if (step.selector === '#diy-mode-btn' && document.fullscreenElement) {
    // In full screen the settings entry is the corner button of the full-screen zone.
    document.body.classList.add('fullscreen-diy-peek');
    const full = visibleRect($('fullscreen-diy-btn'));
    if (full) return { rect: full, kind: 'element' };
  }
  const rect = visibleRect(document.querySelector(step.selector));
  if (rect) return { rect, kind: 'element' };
  if (step.selector === '#diy-mode-btn') return { rect: diyFallbackRect(w), kind: 'element' };
  return { rect: stageTargetRect(w), kind: 'element' };
}

function place() {
  if (!guide.active) return;
  const w = win();
  const step = steps()[clampStep(guide.index, steps())];
  const { rect, kind } = targetOf(step);
  const ring = ringRect(rect, kind, w);
  const ringEl = $('visual-guide-ring');
  if (ringEl) {
    Object.assign(ringEl.style, {
      left: `${ring.left}px`, top: `${ring.top}px`, width: `${ring.width}px`, height: `${ring.height}px`,
      borderRadius: `${ring.radius}px`,
    });
    ringEl.classList.toggle('shelf-target', kind === 'shelf');
  }
  const light = scrimLight(rect, w);
  const scrim = $('visual-guide-scrim');
  scrim?.style.setProperty('--gx', light.gx);
  scrim?.style.setProperty('--gy', light.gy);
  const card = $('visual-guide-card');
  if (card) {
    const placed = cardPlacement(rect, w, card.offsetHeight);
    Object.assign(card.style, { left: `${placed.left}px`, top: `${placed.top}px`, width: `${placed.width}px` });
  }
}

function schedulePlacement() {
  for (const t of guide.placeTimers) clearTimeout(t);
  requestAnimationFrame(place);
  guide.placeTimers = [setTimeout(place, 180), setTimeout(place, 620)];
}

function setPanel(id, show, startedPeeking) {
  const el = $(id);
  if (!el) return;
  if (show) el.classList.add('peek');
  else if (!startedPeeking) el.classList.remove('peek');
}

function showStep(i) {
  const list = steps();
  guide.index = clampStep(i, list);
  const step = list[guide.index];
  const start = guide.startedWith;
  setShelfFlag(step.target === 'shelf');
  if (step.selector === '#search-box') $('search-area')?.classList.add('peek');
  setPanel('playlist-panel', step.selector === '#playlist-panel', start.playlistPanel);
  setPanel('fx-panel', step.selector === '#fx-panel', start.fxPanel);
  if (BAR_STEP_SELECTORS.has(step.selector)) {
    showPlayerBar(1500);
    lockControlsUntil(0);
  }
  const texts = stepTexts(guide.index, list.length);
  const set = (id, text) => {
    const el = $(id);
    if (el) el.textContent = text;
  };
  set('visual-guide-kicker', step.kicker);
  set('visual-guide-title', step.title);
  set('visual-guide-body', step.body);
  set('visual-guide-hint', texts.hint);
  set('visual-guide-progress', texts.progress);
  set('visual-guide-next', texts.next);
  schedulePlacement();
}

export function startVisualGuide() {
  if (document.body.classList.contains('splash-active')) {
    setTimeout(() => startVisualGuide(), 700);
    return;
  }
  if (isImmersive()) leaveImmersiveMode();
  $('mini-queue-popover')?.classList.remove('show');
  guide.active = true;
  guide.index = 0;
  guide.startedWith = {
    barVisible: $('bottom-bar')?.classList.contains('visible') ?? false,
    searchArea: peeking('search-area'),
    fxPanel: peeking('fx-panel'),
    playlistPanel: peeking('playlist-panel'),
  };
  document.body.classList.add('visual-guide-active');
  const root = $('visual-guide');
  root?.classList.add('show');
  root?.setAttribute('aria-hidden', 'false');
  if (!guide.listening) {
    guide.listening = true;
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
  }
  showStep(0);
}

export function closeVisualGuide(markSeen = true) {
  if (!guide.active) return;
  guide.active = false;
  for (const t of guide.placeTimers) clearTimeout(t);
  if (markSeen) storeSeen();
  const root = $('visual-guide');
  root?.classList.remove('show');
  root?.setAttribute('aria-hidden', 'true');
  document.body.classList.remove('visual-guide-active', 'fullscreen-diy-peek');
  setShelfFlag(false);
  const start = guide.startedWith ?? {};
  const searchFocused = $('search-area')?.contains(document.activeElement);
  if (!start.searchArea && !searchFocused) $('search-area')?.classList.remove('peek');
  if (!start.fxPanel) $('fx-panel')?.classList.remove('peek');
  if (!start.playlistPanel) $('playlist-panel')?.classList.remove('peek');
  const audio = document.getElementById('quillbeat-audio');
  const playing = Boolean(audio && !audio.paused);
  if (!start.barVisible && !playing) $('bottom-bar')?.classList.remove('visible', 'soft-hidden');
}

export function nextVisualGuideStep() {
  if (!guide.active) return;
  if (guide.index >= steps().length - 1) closeVisualGuide(true);
  else showStep(guide.index + 1);
}

/**
 * The offer after the splash: made (true) only on a first run with an account logged in and
 * nothing playing; the guide then starts 3.6 s later.
 */
export function offerVisualGuide({ loggedIn = false } = {}) {
  const audio = document.getElementById('quillbeat-audio');
  const playing = Boolean(audio && !audio.paused);
  if (seenFlag() || guide.active || isImmersive() || playing || !loggedIn) return false;
  storeSeen();
  setTimeout(() => {
    if (!guide.active) startVisualGuide();
  }, 3600);
  return true;
}

registerActions('none', { nextVisualGuideStep });
registerActions('own', {
  startVisualGuide: () => startVisualGuide(),
  closeVisualGuide: (seen) => closeVisualGuide(seen !== false),
});

registerTestSnapshot('guide', () => ({
  active: guide.active,
  index: guide.index,
  shelfFlag: guide.shelfFlag,
  diy: isDiyMode(),
}));

// ---- the shelf's guide light ----

function startGuideLight() {
  const canvas = $('idle-guide-canvas');
  const ctx = canvas?.getContext?.('2d');
  if (!ctx) return;
  let hover = 0;
  let drawn = false;
  // The full-window canvas gets its pixels when the light first shows, not during the boot.
  let sized = false;
  const resize = () => {
    const dpr = Math.min(1.6, window.devicePixelRatio || 1);
    canvas.width = Math.round(window.innerWidth * dpr);
    canvas.height = Math.round(window.innerHeight * dpr);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    sized = true;
  };
  window.addEventListener('resize', () => {
    if (sized) resize();
  });
  const clear = () => {
    if (!drawn) return;
    ctx.clearRect(0, 0, window.innerWidth, window.innerHeight);
    drawn = false;
    document.body.classList.remove('idle-guide-on');
  };
  const frame = (ms) => {
    // The shelf eases its own hover value every stage frame; without a live side shelf (none
    // built, or off) the light eases a copy so that the guide's shelf step still shows it.
    const shelf = shelfHooks?.light?.() ?? null;
    const live = Boolean(shelf && shelf.mode !== 'off');
    const target = guide.shelfFlag ? 1 : live ? shelf.target : 0;
    if (live) hover = shelf.value;
    else hover += (target - hover) * (target > hover ? 0.12 : 0.1);
    if (guide.shelfFlag) hover = Math.max(hover, 0.72);
    const dialogOpen = Boolean(document.querySelector('.modal-mask.show'));
    const shelfReady = live && shelf.usable && !shelf.contentOpen && shelf.mode === 'side' && !shelf.pinned && !dialogOpen;
    const due = !document.body.classList.contains('splash-active') && (guide.shelfFlag || shelfReady)
      && (guide.shelfFlag || target > 0 || hover > 0.015);
    if (!due) {
      clear();
      setTimeout(() => requestAnimationFrame(frame), 140);
      return;
    }
    if (!sized) resize();
    const zone = shelfZone();
    draw(ctx, zone, Math.min(1, Math.max(0, hover)), ms / 1000, live ? lightFocus(zone, shelf) : zoneFocus(zone));
    drawn = true;
    document.body.classList.add('idle-guide-on');
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

const GOLD = 'rgba(244,210,138,';

// The light gathers where the pointer hovers in the zone (the guide puts it on the zone's focus).
function lightFocus(zone, shelf) {
  if (!(shelf.x >= 0 && shelf.y >= 0)) return zoneFocus(zone);
  return { x: Math.max(zone.left, Math.min(zone.right, shelf.x)), y: Math.max(zone.top, Math.min(zone.bottom, shelf.y)) };
}

function draw(ctx, zone, s, t, focus) {
  ctx.clearRect(0, 0, window.innerWidth, window.innerHeight);
  if (s < 0.01) return;
  const q = 0.5 + 0.5 * Math.sin(1.55 * t);
  const left = zone.left;
  const top = zone.top - 26;
  const width = zone.width + 18;
  const height = zone.height + 52;
  ctx.save();
  ctx.globalCompositeOperation = 'lighter';
  const band = ctx.createLinearGradient(left, 0, left + width, 0);
  band.addColorStop(0, 'rgba(255,255,255,0)');
  band.addColorStop(0.58, `rgba(255,255,255,${0.01 * s})`);
  band.addColorStop(0.82, `${GOLD}${0.024 * s + 0.012 * q * s})`);
  band.addColorStop(1, `rgba(255,255,255,${0.035 * s})`);
  ctx.fillStyle = band;
  ctx.fillRect(left, top, width, height);

  const cx = focus.x + 0.18 * zone.width;
  const cy = focus.y + 8 * s * Math.sin(0.92 * t);
  const radius = 0.62 * zone.width;
  const glow = ctx.createRadialGradient(cx, cy, 0, cx, cy, radius);
  glow.addColorStop(0, `${GOLD}${0.07 * s + 0.026 * q * s})`);
  glow.addColorStop(0.45, `rgba(255,255,255,${0.02 * s})`);
  glow.addColorStop(1, 'rgba(255,255,255,0)');
  ctx.fillStyle = glow;
  ctx.fillRect(left, top, width, height);

  for (let k = 0; k < 10; k += 1) {
    const m = (t * (0.05 + 0.013 * k) + k * 0.137) % 1;
    const x = left + width * (0.35 + 0.6 * ((k * 0.618) % 1));
    const y = top + height * (1 - m);
    ctx.beginPath();
    ctx.fillStyle = `${GOLD}${(0.035 + 0.05 * Math.sin(Math.PI * m)) * s})`;
    ctx.arc(x, y, 0.9 + 0.26 * (k % 3) + 0.18 * q, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.restore();
}

// The first-run offer: once the home is revealed, or as soon as an account's status arrives
// after it. Browser automation never gets it unasked (it would cover the page under test).
let homeRevealed = false;
function maybeOffer() {
  if (!homeRevealed || navigator.webdriver) return;
  offerVisualGuide({ loggedIn: Boolean(player.hook('anyLoggedIn')) });
}
onHomeRevealed(() => {
  homeRevealed = true;
  maybeOffer();
});

addPlayerHook(player, 'sessionChanged', () => maybeOffer());

onBootPhase('binding', () => {
  const root = $('visual-guide');
  root?.addEventListener('click', (event) => {
    if (!guide.active || event.target.closest('button')) return;
    event.preventDefault();
    nextVisualGuideStep();
  });
  startGuideLight();
});

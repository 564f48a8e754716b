// The library panel on the desktop layout: the tab at the left edge opens and closes it, the
// pointer at the left edge lets it peek, and a peeking panel goes again once the pointer has
// left it. A pinned panel ("常开歌单") stays. The phone's drawer (mobile shell) has its own rules.
import { onBootPhase } from '../core/boot-phases.js';
import { quillbeatEventOptions } from '../core/lifecycle.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { setSettingsVisible } from '../ui/shell-actions.js';
import { byId } from '../ui/rows.js';
import { hideLibraryPanel, libraryPanelProtected, libraryPanelVisible } from './playlists.js';

export const PEEK_HIDE_MS = 520;

const state = { reveals: 0, toggles: 0, hideTimer: 0 };
const desktop = () => !document.documentElement.classList.contains('mobile-runtime');
const panelEl = () => byId('playlist-panel');
const pinned = () => Boolean(panelEl()?.classList.contains('pinned'));

function syncToggle() {
  const open = libraryPanelVisible();
  document.body.classList.toggle('library-open', open);
  const toggle = byId('library-toggle');
  if (!toggle) return;
  const label = open ? '隐藏歌单' : '显示歌单';
  toggle.setAttribute('aria-expanded', open ? 'true' : 'false');
  toggle.setAttribute('aria-label', label);
  toggle.title = label;
}

function open(kind) {
  const el = panelEl();
  if (!el) return;
  clearTimeout(state.hideTimer);
  // The settings sheet shares the left side; the one the user just asked for comes forward.
  if (byId('fx-panel')?.classList.contains('show')) setSettingsVisible(false);
  el.classList.add(kind);
  if (kind === 'show') el.classList.remove('peek');
  el.setAttribute('aria-hidden', 'false');
}

function close() {
  clearTimeout(state.hideTimer);
  hideLibraryPanel();
}

export function toggleLibraryPanel() {
  state.toggles += 1;
  const el = panelEl();
  if (!el) return;
  if (el.classList.contains('show') || (libraryPanelVisible() && !el.classList.contains('peek'))) {
    if (pinned()) return;
    close();
  } else {
    open('show');
  }
}

function reveal() {
  if (libraryPanelVisible()) return;
  state.reveals += 1;
  open('peek');
}

// A peeking panel goes once the pointer has been away from it a moment (and its opening is
// no longer protected); a panel opened by the tab stays until closed.
function scheduleHide() {
  clearTimeout(state.hideTimer);
  const el = panelEl();
  if (!el || !el.classList.contains('peek') || el.classList.contains('show') || pinned()) return;
  state.hideTimer = setTimeout(() => {
    if (el.matches(':hover') || byId('library-edge-zone')?.matches(':hover')) return;
    if (libraryPanelProtected()) {
      scheduleHide();
      return;
    }
    hideLibraryPanel({ auto: true });
  }, PEEK_HIDE_MS);
}

function inside(target, ...ids) {
  return ids.some((id) => byId(id)?.contains(target));
}

onBootPhase('interface', () => {
  const el = panelEl();
  if (!el || !desktop()) return;
  const listen = (options) => quillbeatEventOptions(options || {});
  byId('library-toggle')?.addEventListener('click', (event) => {
    event.stopPropagation();
    toggleLibraryPanel();
  }, listen());
  byId('library-edge-zone')?.addEventListener('pointerenter', reveal, listen());
  el.addEventListener('pointerleave', scheduleHide, listen());
  el.addEventListener('pointerenter', () => clearTimeout(state.hideTimer), listen());
  byId('library-edge-zone')?.addEventListener('pointerleave', scheduleHide, listen());
  // A click on the stage puts an unpinned panel away; dialogs opened from the panel do not.
  document.addEventListener('click', (event) => {
    if (!libraryPanelVisible() || pinned()) return;
    const target = event.target;
    if (inside(target, 'playlist-panel', 'library-toggle', 'library-edge-zone')) return;
    if (target?.closest?.('.modal-mask, #bottom-bar, #toast, #visual-guide')) return;
    close();
  }, listen());
  // The settings sheet opening over an unpinned library puts the library away.
  const fx = byId('fx-panel');
  if (fx && typeof MutationObserver === 'function') {
    new MutationObserver(() => {
      if (fx.classList.contains('show') && libraryPanelVisible() && !pinned()) close();
    }).observe(fx, { attributes: true, attributeFilter: ['class'] });
  }
  if (typeof MutationObserver === 'function') {
    new MutationObserver(syncToggle).observe(el, { attributes: true, attributeFilter: ['class'] });
  }
  syncToggle();
});

registerTestSnapshot('libraryEdge', () => ({
  visible: libraryPanelVisible(),
  classes: [...(panelEl()?.classList || [])].filter((c) => ['show', 'peek', 'pinned'].includes(c)),
  reveals: state.reveals,
  toggles: state.toggles,
}));

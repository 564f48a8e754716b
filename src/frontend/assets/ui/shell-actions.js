// The shell's own actions and notices: the settings sheet, the source-fallback notice, the
// trial banner, and the backdrop close of the animated modals.

import { registerActions, runAction } from '../core/actions.js';
import { onBootPhase } from '../core/boot-phases.js';
import { bindBackdropClose } from './modal.js';
import { initControlGlass } from './control-glass.js';
import { QUILLBEAT_VERSION } from '../core/version.js';

export const SOURCE_FALLBACK_MS = 5000;

let fallbackTimer = null;

export function showSourceFallbackNotice(body, title = '自动换源') {
  const notice = document.getElementById('source-fallback-notice');
  if (!notice) return;
  const titleEl = document.getElementById('source-fallback-title');
  const bodyEl = document.getElementById('source-fallback-body');
  if (titleEl) titleEl.textContent = title || '自动换源';
  if (bodyEl) bodyEl.textContent = body === undefined || body === null ? '' : String(body);
  notice.classList.add('show');
  clearTimeout(fallbackTimer);
  fallbackTimer = setTimeout(hideSourceFallbackNotice, SOURCE_FALLBACK_MS);
}

export function hideSourceFallbackNotice() {
  clearTimeout(fallbackTimer);
  fallbackTimer = null;
  document.getElementById('source-fallback-notice')?.classList.remove('show');
}

export function showTrialBanner() {
  document.getElementById('trial-banner')?.classList.add('show');
}

/**
 * Shows or hides the settings sheet and keeps its buttons in step. Immersive mode keeps the
 * stage clear: a request to show the sheet is ignored there.
 */
export function setSettingsVisible(visible) {
  const panel = document.getElementById('fx-panel');
  if (!panel) return;
  if (visible && document.body.classList.contains('immersive-mode')) return;
  panel.classList.toggle('show', visible);
  panel.classList.toggle('peek', visible);
  panel.classList.remove('closing');
  panel.setAttribute('aria-hidden', visible ? 'false' : 'true');
  for (const id of ['diy-mode-btn', 'fullscreen-diy-btn']) {
    const button = document.getElementById(id);
    if (!button) continue;
    button.classList.toggle('on', visible);
    button.setAttribute('aria-expanded', visible ? 'true' : 'false');
  }
  const fab = document.getElementById('fx-fab');
  if (fab) {
    fab.classList.toggle('active', visible);
    fab.setAttribute('aria-expanded', visible ? 'true' : 'false');
  }
  // A floating button that hides itself goes away with the sheet.
  if (!visible && document.body.classList.contains('fx-fab-auto-hide')) document.body.classList.remove('fx-fab-peek');
}

registerActions('none', {
  openSettingsPanel: () => setSettingsVisible(true),
  closeSettingsPanel: () => setSettingsVisible(false),
  closeSourceFallbackNotice: hideSourceFallbackNotice,
});

onBootPhase('interface', () => {
  for (const [maskId, action] of [
    ['track-detail-modal', 'closeTrackDetailModal'],
    ['login-modal', 'closeLoginModal'],
    ['user-modal', 'closeUserModal'],
    ['custom-lyric-modal', 'closeCustomLyricModal'],
  ]) {
    bindBackdropClose(maskId, () => runAction(action));
  }
  initControlGlass();
  const version = document.getElementById('app-version');
  if (version) version.textContent = QUILLBEAT_VERSION;
});

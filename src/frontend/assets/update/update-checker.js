// The update checker's entry (imported lazily once the page is idle): binds the entry and the
// panel once, answers the desktop bridge's "check for updates", and runs the first check 9 s
// after the import.
import { apiJson } from '../core/api-client.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { bindBackdropClose } from '../ui/modal.js';
import { showToast } from '../core/toast.js';
import { createUpdateFlow } from './download.js';
import {
  closeUpdateMask, openUpdateMask, pressUpdateButton, pulseUpdateReady, pulseUpdateShadow, renderUpdatePreviewPanel,
  showUpdateEntry,
} from './panel.js';
import { createUpdateState } from './state.js';

export const INITIAL_CHECK_DELAY_MS = 9000;

export const updatePreviewState = createUpdateState();

const flow = createUpdateFlow({
  state: updatePreviewState,
  api: (url, init) => apiJson(url, init),
  toast: showToast,
  openPage: (url) => window.open(url, '_blank', 'noopener,noreferrer'),
  desktop: () => window.desktopWindow,
  view: {
    render: () => renderUpdatePreviewPanel(updatePreviewState),
    showEntry: showUpdateEntry,
    openPanel: openUpdateMask,
    closePanel: closeUpdateMask,
    pulseReady: pulseUpdateReady,
    pressButton: pressUpdateButton,
    pulseShadow: pulseUpdateShadow,
  },
});

export const { checkLatestUpdate, manualCheckForUpdates, startUpdatePreviewDownload } = flow;
export const openUpdatePanel = () => flow.openPanel();
export const closeUpdatePanel = () => flow.closePanel();

export function initUpdatePreview() {
  renderUpdatePreviewPanel(updatePreviewState);
  showUpdateEntry(false);
  return checkLatestUpdate();
}

let bound = false;

export function bindUpdateEvents() {
  if (bound) return;
  bound = true;
  document.getElementById('update-entry')?.addEventListener('click', openUpdatePanel);
  document.getElementById('update-primary-btn')?.addEventListener('click', () => { startUpdatePreviewDownload(); });
  document.getElementById('update-cancel-btn')?.addEventListener('click', closeUpdatePanel);
  bindBackdropClose('update-modal', closeUpdatePanel);
}

if (typeof window.desktopWindow?.onCheckForUpdates === 'function') {
  window.desktopWindow.onCheckForUpdates(manualCheckForUpdates);
}
setTimeout(() => { initUpdatePreview(); }, INITIAL_CHECK_DELAY_MS);

registerTestSnapshot('update', () => {
  const { timer, pollTimer, ...rest } = updatePreviewState;
  return { ...rest, polling: pollTimer !== null, previewing: timer !== null };
});

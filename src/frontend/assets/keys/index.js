// Keyboard keys (all runtimes, useful with a hardware keyboard on iPad), the Escape chain, and
// the answers of the desktop-only music-cache controls. Areas whose sheets Escape should close
// first add themselves with `registerEscapeStep`.
import { hasActionHandler, registerActions, runAction } from '../core/actions.js';
import { onBootPhase } from '../core/boot-phases.js';
import { quillbeatEventOptions } from '../core/lifecycle.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { closeGsapModal } from '../ui/modal.js';
import { showToast } from '../core/toast.js';
import { setSettingsVisible } from '../ui/shell-actions.js';
import { togglePlayerMode } from '../ui/player-mode.js';
import { player } from '../player/index.js';
import { adjustVolume } from '../player/controls.js';
import { escapeStep, fixedKeyEffect, isTypingTarget, movedDefaultCombos, readHotkeys } from './key-rules.js';

const VOLUME_STEP = 0.05;

const $ = (id) => document.getElementById(id);
const shown = (id) => Boolean($(id)?.classList.contains('show'));
const body = () => document.body;
const isMobile = () => document.documentElement.classList.contains('mobile-runtime');

const escapeSteps = new Map();
/** `step` is one of the Escape chain's names (key-rules.js); later registrations win. */
export function registerEscapeStep(step, { isOpen, close }) {
  escapeSteps.set(step, { isOpen, close });
}

// Runs the area's action when one is registered, else the plain fallback.
function act(name, fallback) {
  if (hasActionHandler(name)) runAction(name);
  else fallback?.();
}

function toggleFullscreen() {
  if (document.fullscreenElement) document.exitFullscreen?.().catch(() => {});
  else document.documentElement.requestFullscreen?.().catch(() => {});
}

function toggleImmersive() {
  act('toggleImmersiveMode', () => body().classList.toggle('immersive-mode'));
}

registerEscapeStep('immersive', { isOpen: () => body().classList.contains('immersive-mode'), close: toggleImmersive });
registerEscapeStep('fullscreen', { isOpen: () => Boolean(document.fullscreenElement), close: toggleFullscreen });
registerEscapeStep('localBeatRunning', {
  // The dialog marks its panel while an analysis runs.
  isOpen: () => shown('local-beat-modal') && Boolean($('local-beat-modal').querySelector('.modal.analyzing')),
  close: () => runAction('cancelLocalBeatAnalysis'),
});
// A dialog whose area has not registered its close action yet still closes.
const modalStep = (step, id, action) => registerEscapeStep(step, {
  isOpen: () => shown(id),
  close: () => act(action, () => closeGsapModal($(id))),
});
modalStep('localBeat', 'local-beat-modal', 'closeLocalBeatModal');
modalStep('lyricEditor', 'custom-lyric-modal', 'closeCustomLyricModal');
modalStep('trackDetail', 'track-detail-modal', 'closeTrackDetailModal');
registerEscapeStep('miniQueue', {
  isOpen: () => shown('mini-queue-popover'),
  close: () => act('closeMiniQueue', () => $('mini-queue-popover').classList.remove('show')),
});

function closeSheets() {
  if (shown('login-modal')) act('closeLoginModal', () => closeGsapModal($('login-modal')));
  if (shown('user-modal')) act('closeUserModal', () => closeGsapModal($('user-modal')));
  if (shown('fx-panel')) setSettingsVisible(false);
  const library = $('playlist-panel');
  if (body().classList.contains('mobile-playlist-visible')) $('mobile-playlist-toggle')?.click();
  // A pinned library stays open.
  else if (library?.classList.contains('show') && !library.classList.contains('pinned')) {
    library.classList.remove('show', 'peek');
    library.setAttribute('aria-hidden', 'true');
  }
}

function runEscape() {
  const open = {};
  for (const [step, entry] of escapeSteps) {
    try {
      open[step] = Boolean(entry.isOpen());
    } catch {
      open[step] = false;
    }
  }
  const step = escapeStep(open);
  if (step === 'sheets') closeSheets();
  else escapeSteps.get(step).close();
  return step;
}

// This page's home is the stage with the search field in front (the desktop build's home view
// with its cards is not part of it). The home button and the Home key clear what stands over
// the stage: immersive mode, dialogs, pop-overs, the shelf's open content and the side sheets,
// but never a running local analysis; then the search field takes the focus.
const HOME_CLEARS = ['immersive', 'localBeat', 'lyricEditor', 'trackDetail', 'miniQueue', 'shelfContent'];
function goHome() {
  for (const step of HOME_CLEARS) {
    const entry = escapeSteps.get(step);
    try {
      if (entry?.isOpen() && !(step === 'localBeat' && escapeSteps.get('localBeatRunning')?.isOpen())) entry.close();
    } catch (error) {
      console.warn('[Keys] home step failed:', step, error);
    }
  }
  closeSheets();
  const field = $('search-input');
  if (field) {
    field.focus();
    field.select?.();
  }
}

const effects = {
  togglePlay: () => player.togglePlay(),
  goHome: () => runAction('goHome'),
  volumeUp: () => adjustVolume(player, VOLUME_STEP),
  volumeDown: () => adjustVolume(player, -VOLUME_STEP),
  nextTrack: () => player.nextTrack(),
  prevTrack: () => player.prevTrack(),
  escape: runEscape,
  toggleLyrics: () => runAction('toggleLyricsPanel'),
  openSettings: () => setSettingsVisible(true),
  toggleImmersive,
  toggleFullscreen: () => act('toggleFullscreen', toggleFullscreen),
  togglePlayerMode,
};

const keyLog = [];

function onKeydown(event) {
  if (event.defaultPrevented || event.isComposing || body().classList.contains('splash-active')) return;
  // The phone build does not load the configurable hotkey table.
  const moved = isMobile() ? new Set() : movedDefaultCombos(readHotkeys(window.localStorage));
  const effect = fixedKeyEffect(event, {
    typing: isTypingTarget(document.activeElement) || isTypingTarget(event.target),
    immersive: body().classList.contains('immersive-mode'),
    freeCamera: player.hook('freeCameraActive') === true,
    moved,
  });
  if (!effect) return;
  event.preventDefault();
  const detail = effects[effect]();
  keyLog.push(effect === 'escape' ? `escape:${detail}` : effect);
  if (keyLog.length > 20) keyLog.shift();
}

// Opening or clearing the music cache needs the desktop window; here both only answer.
registerActions('none', {
  goHome,
  toggleFullscreen,
  openMusicCacheDirectory: () => showToast('仅桌面版支持打开缓存目录'),
  confirmAndClearMusicCache: () => showToast('仅桌面版支持清除音乐缓存'),
});

onBootPhase('interface', () => {
  document.addEventListener('keydown', onKeydown, quillbeatEventOptions());
  const path = $('music-cache-path');
  if (path && !path.textContent.trim()) path.textContent = '无法读取缓存目录';
  const summary = $('music-cache-summary');
  if (summary && !summary.textContent.trim()) summary.textContent = '缓存信息读取失败';
});

registerTestSnapshot('keys', () => ({ log: keyLog.slice() }));

// The accounts area: login state at start-up, the capsule and account dialog, the login
// dialog, likes and the collect dialog.
import { registerActions } from '../core/actions.js';
import { onBootPhase } from '../core/boot-phases.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { onHomeRevealed } from '../ui/splash.js';
import { showToast } from '../core/toast.js';
import { player } from '../player/index.js';
import { leaveImmersiveMode } from '../chrome/chrome-area.js';
import { addPlayerHook } from '../player/hooks.js';
import { session, onSessionChange, refreshStatus, statusesKnown, anyLoggedIn, isLoggedIn, membershipLevel } from './session.js';
import {
  renderAccountCapsule, renderAccountDialog, onUserBtnClick, closeAccountDialog, setActiveAccountProvider,
  enableDualAccountView, openProviderLogin, logoutActiveAccount, accountDialogOpen,
} from './capsule.js';
import {
  showLoginDialog, closeLoginDialog, setLoginProvider, mainButton, openProviderWebLogin, toggleCookiePanel,
  submitCookieLogin, loginDialogState, LOGIN_GUIDE_KEY,
} from './login-dialog.js';
import {
  likes, isLiked, isLikeBusy, toggleLike, openCollectDialog, closeCollectDialog, createPlaylistFromCollect,
  addCollectTargetToPlaylist, clearLikes, onLikesChanged,
} from './likes.js';

export { isLoggedIn, anyLoggedIn, membershipLevel, showLoginDialog, toggleLike, isLiked, openCollectDialog };

// The first-run guide (loaded after the boot) asks for the login state and hears of its changes.
player.hooks.anyLoggedIn = () => anyLoggedIn();
onSessionChange(() => player.hook('sessionChanged'));

player.hooks.membershipLevel = (service) => membershipLevel(service);
player.hooks.isLoggedIn = (service) => isLoggedIn(service);
// A song that needs a login (and the trial banner's login button) opens the dialog on its service;
// like every dialog, it first ends immersive mode.
player.hooks.openLogin = (service) => {
  leaveImmersiveMode();
  showLoginDialog({ provider: service });
};

function renderHeart() {
  const btn = document.getElementById('heart-btn');
  if (!btn) return;
  const track = player.currentTrack();
  const liked = !!track && isLiked(track);
  btn.classList.toggle('liked', liked);
  btn.classList.toggle('busy', !!track && isLikeBusy(track));
  btn.title = liked ? '取消红心' : '红心喜欢';
}
onLikesChanged(renderHeart);
addPlayerHook(player, 'nowPlayingChanged', renderHeart);

// The library follows the same changes for its playlists and podcasts (library/index.js).
onSessionChange((reason, detail) => {
  renderAccountCapsule();
  if (accountDialogOpen()) renderAccountDialog();
  if (reason === 'qq-in' && detail.was && detail.stale) showToast('QQ 音乐登录状态可能已失效');
  // The NetEase session ended on the server: its hearts are no longer the user's.
  if (reason === 'netease-out' && detail.was) clearLikes();
  if (reason === 'logout') {
    if (detail.service === 'netease') {
      clearLikes();
      closeCollectDialog();
    }
    player.queueChanged(detail.reason || 'logout');
    player.hook('rebuildShelf');
  }
});

registerActions('none', {
  onUserBtnClick,
  closeUserModal: closeAccountDialog,
  enableDualAccountView,
  requestDualLoginMode: enableDualAccountView,
  logoutActiveAccount,
  showLoginModal: () => showLoginDialog({}),
  closeLoginModal: closeLoginDialog,
  refreshQr: mainButton,
  openProviderWebLogin,
  toggleQQCookiePanel: toggleCookiePanel,
  submitQQCookieLogin: submitCookieLogin,
  skipLoginAndFocusSearch: () => {
    closeLoginDialog();
    setTimeout(() => {
      const field = document.getElementById('search-input');
      if (field) { field.value = ''; field.focus(); }
    }, 180);
  },
  toggleLikeCurrent: () => toggleLike(player.currentTrack()),
  openCollectModalForCurrent: () => openCollectDialog(player.currentTrack()),
  closeCollectModal: closeCollectDialog,
  createPlaylistFromCollect,
});
registerActions('value', { setActiveAccountProvider, openProviderLogin, setLoginProvider });
registerActions('own', { addCollectTargetToPlaylist });

// The automatic login prompt: once per page session and once per installation, only while
// nothing else has the user's attention. A prompt refused because the splash is still up is
// tried again when the splash ends.
let guidePrompted = false;
function maybePromptLogin(afterSplash = false) {
  // Automated sessions are not first-time users; a dialog over the page would only get in the way.
  if (guidePrompted || navigator.webdriver) return;
  let seen = '';
  try { seen = window.localStorage.getItem(LOGIN_GUIDE_KEY) || ''; } catch { seen = '1'; }
  const busy = () => player.playing || document.body.classList.contains('splash-active')
    || document.body.classList.contains('immersive-mode') || loginDialogState.open || accountDialogOpen();
  if (seen === '1' || isLoggedIn('netease') || !session.known.netease || busy()) return;
  guidePrompted = true;
  try { window.localStorage.setItem(LOGIN_GUIDE_KEY, '1'); } catch { /* ignored */ }
  setTimeout(runGuidedLoginPrompt, afterSplash ? 6200 : 2600);
}

const promptStillWanted = () => !isLoggedIn('netease') && !player.playing && !loginDialogState.open;

/** The light gathers, then the guided login dialog opens (when it is still wanted). */
export async function runGuidedLoginPrompt() {
  if (!promptStillWanted()) return false;
  // The light's drawing loads only for a prompt that plays it.
  try {
    const { playLoginGuideLight } = await import('./login-guide.js');
    await playLoginGuideLight();
  } catch (error) {
    console.warn('[Accounts] login guide light unavailable', error);
  }
  if (!promptStillWanted()) return false;
  showLoginDialog({ provider: 'netease', guided: true });
  return true;
}

onHomeRevealed(() => maybePromptLogin(true));

onBootPhase('interface', () => {
  renderAccountCapsule();
  document.getElementById('collect-new-name')?.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) createPlaylistFromCollect();
  });
});

onBootPhase('startup', () => {
  statusesKnown().then(() => {
    renderAccountCapsule();
    maybePromptLogin();
  });
  setInterval(() => refreshStatus.qq(), 45000);
});

registerTestSnapshot('accounts', () => ({
  active: session.active,
  showAll: session.showAll,
  loggedIn: Object.fromEntries(Object.entries(session.statuses).map(([k, v]) => [k, v.loggedIn === true])),
  nicknames: Object.fromEntries(Object.entries(session.statuses).map(([k, v]) => [k, v.nickname || ''])),
  loginOpen: loginDialogState.open,
  loginService: loginDialogState.service,
  qrKey: loginDialogState.key ? 'set' : '',
  polling: !!loginDialogState.pollTimer,
  likes: Object.fromEntries(likes.map),
}));

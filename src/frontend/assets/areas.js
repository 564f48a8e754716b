// Every area module of the page that the first screen needs (the splash, and behind it the
// player bar and the top buttons), imported for its
// registrations (actions, boot phases, test snapshots). The boot evaluates them after the
// settings restore, in this order (hooks of one phase run in it), a slice of areas per task; the
// document preloads their whole graph (scripts/assemble-public.mjs reads this list). An area
// adds its own line here.
//
// Areas the first screen does not show, or shows only once the user has entered (search and the
// account capsule), are evaluated right after the boot, while the page is idle (AFTER_BOOT_AREAS). Their actions are stubs until then, and playback and the stage
// wait for them, so that no hook they answer is raised before they are in.
//
// Areas the page needs only on demand are declared lazy below: their actions are stubs that
// load the module on first use (core/lazy-area.js). The stage and the areas' stage parts are
// built when the user enters (stage/stage-area.js: `whenStage`).
import { lazyArea } from './core/lazy-area.js';
import { afterBootAreas, setAfterBootLoader } from './core/after-boot.js';

export const FIRST_SCREEN_AREAS = [
  () => import('./ui/splash.js'),
  () => import('./ui/shell-actions.js'),
  () => import('./ui/player-mode.js'),
  () => import('./ui/file-drop.js'),
  () => import('./ui/empty-home.js'),
  () => import('./ui/top-layout.js'),
  () => import('./mobile/mobile-shell.js'),
  () => import('./stage/stage-area.js'),
  () => import('./player/index.js'),
  () => import('./native/index.js'),
  () => import('./keys/index.js'),
  () => import('./chrome/chrome-area.js'),
];

export const AFTER_BOOT_AREAS = [
  // Search, the library panel and the account capsule: seen only once the user has entered,
  // which the splash's exit gives them time for.
  () => import('./library/index.js'),
  () => import('./accounts/index.js'),
  () => import('./effects/effects-area.js'),
  () => import('./lyrics/index.js'),
  () => import('./local-library/index.js'),
  () => import('./chrome/guide-area.js'),
  () => import('./timer/index.js'),
  () => import('./shelf/shelf-area.js'),
  // Last: once its prefetch of the queue's beat maps can run, a held start runs too (a start
  // held behind other areas would find its map being analysed as a queue item).
  () => import('./beats/index.js'),
];

// The actions of the after-boot areas that a click or a key may run before they are in.
const AFTER_BOOT_ACTIONS = {
  none: [
    // library
    'togglePlaylistPanelPinned', 'closeMiniQueue',
    // accounts
    'onUserBtnClick', 'closeUserModal', 'enableDualAccountView', 'requestDualLoginMode', 'logoutActiveAccount',
    'showLoginModal', 'closeLoginModal', 'refreshQr', 'openProviderWebLogin', 'toggleQQCookiePanel',
    'submitQQCookieLogin', 'skipLoginAndFocusSearch', 'toggleLikeCurrent', 'openCollectModalForCurrent',
    'closeCollectModal', 'createPlaylistFromCollect',
    // effects
    'openSettingsPanel', 'openFxPanelFromFab', 'closeSettingsPanel', 'resetFx', 'setLyricColorAuto',
    'setLyricHighlightAuto', 'toggleStrobeCustomBackground', 'resetUiAccentColor', 'resetHomeAccentColor',
    'resetHomeIconColor', 'resetVisualIconColor', 'resetShelfAccentColor', 'createUserFxArchive',
    'cancelUserFxArchiveRename', 'importUserFxArchiveFromDialog',
    // lyrics
    'openCustomLyricEditor', 'saveCustomLyricForCurrent', 'deleteCustomLyricForCurrent', 'closeCustomLyricModal',
    'toggleLyricsPanel',
    // local library
    'openLocalLibrary', 'closeLocalLibrary', 'importMobileLocalLibraryFiles', 'createLocalPlaylist',
    'confirmCreateLocalPlaylist', 'closeLocalPlaylistNameModal', 'confirmDeleteLocalPlaylistOnly',
    'closeLocalPlaylistDeleteModal', 'playLocalLibrarySelection', 'playLocalHeartMode',
    'confirmDeleteLocalLibrarySong', 'closeLocalSongDeleteModal',
    // guide
    'nextVisualGuideStep',
    // beats
    'startLocalBeatAnalysis', 'cancelLocalBeatAnalysis', 'closeLocalBeatModal',
  ],
  value: [
    'toggleFx', 'setLyricFont', 'setLyricSourceMode', 'selectLocalBeatMode',
    'setSearchMode', 'switchPlaylistTab', 'setPlaylistSourceFilter',
    'setActiveAccountProvider', 'openProviderLogin', 'setLoginProvider',
  ],
  index: [
    'playSearchResult', 'queueSearchResult', 'toggleLikeSearchResult', 'collectSearchResult', 'openSearchResultArtist',
    'toggleLikeQueueIndex', 'collectQueueIndex', 'openQueueArtist', 'openPodcastPrograms', 'playPodcastProgram',
    'queuePodcastProgram',
    'setLyricColorPreset', 'saveUserFxArchive', 'applyUserFxArchive', 'renameUserFxArchive',
    'commitUserFxArchiveRename', 'exportUserFxArchive', 'removeUserFxArchive',
  ],
  own: [
    'refreshUserPlaylists', 'renderPodcastRadios', 'addCollectTargetToPlaylist',
    'openLocalPlaylist', 'renameLocalPlaylist', 'deleteLocalPlaylist', 'playLocalLibrarySong', 'toggleLocalHeart',
    'toggleLocalLibrarySong', 'deleteLocalLibrarySong', 'startVisualGuide', 'closeVisualGuide',
  ],
};

let pause = () => Promise.resolve();

/**
 * Evaluates the first screen's areas in order; a task ends (`nextTask`) once one has run for
 * `sliceMs`, so that input and paints get their turn without a pause after every area.
 */
export async function loadFirstScreenAreas(nextTask, sliceMs = 12) {
  pause = nextTask;
  let sliceStart = performance.now();
  for (const load of FIRST_SCREEN_AREAS) {
    await load();
    if (performance.now() - sliceStart >= sliceMs) {
      await pause();
      sliceStart = performance.now();
    }
  }
  // Registered after the first screen's own fallbacks (a settings sheet that opens without
  // its effects), which the real handlers replace.
  let settle;
  const settled = new Promise((resolve) => { settle = resolve; });
  const load = lazyArea('after-boot', async () => {
    try {
      for (const area of AFTER_BOOT_AREAS) {
        await pause();
        await area();
      }
    } finally {
      settle();
    }
  }, AFTER_BOOT_ACTIONS);
  setAfterBootLoader(load);
  await holdPlayback(settled);
}

// A start raises the hooks that the after-boot areas answer (the track's lyrics, beats and
// listening time): one asked for before they are in waits for them. Once they are, the
// player's own methods answer again.
async function holdPlayback(settled) {
  const { player } = await import('./player/index.js');
  const held = ['playAt', 'playDroppedFile'].filter((name) => typeof player[name] === 'function')
    .map((name) => [name, Object.hasOwn(player, name), player[name]]);
  const restore = () => {
    for (const [name, own, original] of held) {
      if (own) player[name] = original;
      else delete player[name];
    }
  };
  for (const [name, , original] of held) {
    player[name] = (...args) => afterBootAreas().then(() => original.apply(player, args));
  }
  settled.then(restore);
}

// Song detail, comments and artist views: opened from the player bar's cover, search results,
// the queue and playlists.
lazyArea('detail', () => import('./detail/index.js'), {
  value: ['openTrackDetailModal'],
  none: ['closeTrackDetailModal', 'loadMoreTrackComments'],
  index: ['playArtistDetailSong', 'queueArtistDetailSongNext', 'collectArtistDetailSong'],
});
// Hand gestures: started by choosing the gesture camera mode.
lazyArea('gestures', () => import('./gestures/gestures-area.js'), { value: ['setCameraMode'] });

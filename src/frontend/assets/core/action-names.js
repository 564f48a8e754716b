// Every action name that the document and the page's rows may carry, by how its argument is
// read. The dispatcher knows them all from the start; a feature module fills in the handler.
//
// Left out on purpose: the home view's own actions (openHomeInsight, openHomeLibrary,
// playHomeRecent, handleHomeTileClick, playHomeSong, clearHomeHeroBackground,
// pickHomeHeroBackground, toggleHomeRestoreMenu, toggleHomeSettingsMenu, toggleHomeSleepPopover).
// They belong to the desktop build's home view (weather hero, cards, its sleep pop-over), which
// this page does not have: no element carries them, and a listed name without a handler would
// only be a dead end. The home button itself (`goHome`) stays and has a handler.

export const NO_ARGUMENT_ACTIONS = [
  'cancelLocalBeatAnalysis', 'clearCustomBackgroundImage', 'clearCustomCoverForCurrent', 'clearGlobalBackgroundMedia',
  'clearQueue', 'closeCollectModal', 'closeColorLab', 'closeCoverColorPicker', 'closeCoverCropModal',
  'closeCustomLyricModal', 'closeLocalBeatModal', 'closeLocalLibrary', 'closeLoginModal', 'closeMiniQueue',
  'closeSourceFallbackNotice', 'closeSettingsPanel', 'closeTrackDetailModal', 'closeUserModal', 'commitCoverCrop',
  'confirmAndClearMusicCache', 'createUserFxArchive', 'createPlaylistFromCollect', 'cyclePlayMode',
  'deleteCustomLyricForCurrent', 'enableDualAccountView', 'goHome', 'logoutActiveAccount', 'nextTrack',
  'nextVisualGuideStep', 'onUserBtnClick', 'openCollectModalForCurrent', 'openMusicCacheDirectory', 'openLocalLibrary',
  'openSettingsPanel', 'openProviderWebLogin', 'prevTrack', 'refreshQr', 'requestDualLoginMode',
  'resetCustomBackgroundColor', 'resetFx',
  'resetAudioEffectSettings', 'resetHomeAccentColor', 'resetHomeIconColor', 'resetShelfAccentColor',
  'resetUiAccentColor', 'resetVisualIconColor', 'resetVisualTintColor', 'importUserFxArchiveFromDialog',
  'importMobileLocalLibraryFiles', 'createLocalPlaylist', 'closeLocalPlaylistNameModal', 'confirmCreateLocalPlaylist',
  'closeLocalPlaylistDeleteModal', 'confirmDeleteLocalPlaylistOnly', 'closeLocalSongDeleteModal',
  'confirmDeleteLocalLibrarySong', 'playLocalLibrarySelection', 'playLocalHeartMode', 'cancelUserFxArchiveRename',
  'saveCustomLyricForCurrent', 'setLyricColorAuto', 'setLyricHighlightAuto', 'showLoginModal', 'shuffleQueue',
  'skipLoginAndFocusSearch', 'startLocalBeatAnalysis', 'submitQQCookieLogin', 'toggleControlsAutoHide',
  'toggleFullscreen', 'toggleImmersiveMode', 'toggleLikeCurrent', 'toggleLyricsPanel', 'togglePlay',
  'togglePlaylistPanelPinned', 'toggleQQCookiePanel', 'toggleStrobeCustomBackground',
];

export const VALUE_ACTIONS = [
  'applyCoverPickerColor', 'openCoverColorPicker', 'openProviderLogin', 'openTrackDetailModal', 'selectLocalBeatMode',
  'setActiveAccountProvider', 'setLoginProvider', 'setLyricFont', 'setLyricSourceMode', 'setPlaybackQuality',
  'setSearchMode', 'setPlaylistSourceFilter', 'switchPlaylistTab', 'toggleFx',
];

export const INDEX_ACTIONS = [
  'applyUserFxArchive', 'collectArtistDetailSong', 'collectQueueIndex', 'collectSearchResult',
  'commitUserFxArchiveRename', 'exportUserFxArchive', 'openPodcastPrograms', 'openQueueArtist',
  'openSearchResultArtist', 'playArtistDetailSong', 'playPodcastProgram', 'playSearchResult',
  'queueArtistDetailSongNext', 'queueIndexNext', 'queuePodcastProgram', 'queueSearchResult', 'removeFromQueue',
  'removeUserFxArchive', 'renameUserFxArchive', 'saveUserFxArchive', 'setLyricColorPreset', 'setPreset',
  'toggleLikeQueueIndex', 'toggleLikeSearchResult',
];

export const EVENT_ACTIONS = [
  'handleLyricGlowRowClick', 'pickCoverColorFromArt', 'toggleLyricGlowLink', 'toggleMiniQueue', 'toggleQualityPanel',
  'toggleUserCapsuleAutoHide', 'toggleVolumePanel',
];

// Actions that read their own attributes; each reader turns the element into the handler's
// arguments.
const localPlaylistId = (el) => [el.getAttribute('data-local-playlist-id') || ''];
const localSongKey = (el) => [el.getAttribute('data-local-song-key') || ''];
const flag = (el) => [el.getAttribute('data-boolean') === 'true'];
export const OWN_ATTRIBUTE_ACTIONS = {
  addCollectTargetToPlaylist: (el) => [el.getAttribute('data-collect-pid') || ''],
  playQueueAt: (el) => [readIndex(el), { manual: true }],
  renderPodcastRadios: () => [],
  closeVisualGuide: flag,
  refreshUserPlaylists: flag,
  openLocalPlaylist: (el) => [el.getAttribute('data-local-playlist-id') || 'all'],
  renameLocalPlaylist: localPlaylistId,
  deleteLocalPlaylist: localPlaylistId,
  playLocalLibrarySong: localSongKey,
  deleteLocalLibrarySong: localSongKey,
  toggleLocalLibrarySong: localSongKey,
  toggleLocalHeart: localSongKey,
  startVisualGuide: (el) => [{ manual: el.getAttribute('data-manual') === 'true' }],
};

export const ELEMENT_ACTIONS = ['clickTarget', 'removeClass', 'toggleClass', 'stopPropagation'];

export const KEYDOWN_ACTIONS = ['handleUserFxArchiveRenameKey'];

/** `data-index` as a number; absent or unreadable gives 0. */
export function readIndex(el) {
  const n = Number(el.getAttribute('data-index'));
  return Number.isFinite(n) ? n : 0;
}

/** Actions that destroy something get the stronger haptic on iOS. */
export function isDangerousAction(name) {
  return /delete/i.test(String(name || ''));
}

// The player hook names: the moments and questions one page area raises through
// `player.hook(name, …)` and another answers (`addPlayerHook`, or `player.hooks[name] = fn` for a
// single answerer). Registering or calling a name missing here throws, so a new cross-area signal
// is written down, with who raises it and who listens, before it is used. DOM-free.
export const PLAYER_HOOKS = Object.freeze([
  // Moments the player raises.
  'sessionBegin',        // player: a track's listening session starts → lyrics, timer
  'nowPlayingChanged',   // player: the now-playing track changed → player card, accounts (heart), empty home
  'playingChanged',      // player: play/pause flipped → empty home
  'queueChanged',        // player: the queue changed → library (queue panel), empty home
  'listeningTick',       // player: playback time advanced → timer
  'listeningFinalize',   // player: a session ends (completed or cut) → timer
  'firstStart',          // player: the session's first start → stage (field fade-in)
  'trackSetup',          // player: a track is being set up → stage (camera profile)
  'visualPrep',          // player: a track's visuals are being prepared → stage, beats
  'cancelBeatWork',      // player: the previous track's beat work is no longer wanted → beats
  'droppedTrack',        // player: a file dropped on the page plays on its own → beats, file drop
  'lyricsFallback',      // player: lyrics to prepare for a start → lyrics
  'resetClimax',         // player: a new track starts its climax detection from rest → stage
  'refreshVisualState',  // player: playback (re)started → stage (mist, render boost)
  'seekCursors',         // player: after a seek → stage (beat camera cursors)
  'progressBurst',       // player: a seek on the progress bar → player controls (the burst)
  'boostInteraction',    // player: a track switch wants fast frames → stage
  'hideControlsSoon',    // player: hide the player bar after a while → chrome
  'coverChanged',        // stage bridge: the track's cover changed → shelf
  'rebuildShelf',        // player, library, accounts, detail, shelf: shelf cards are stale → shelf
  'showLoadingMist',     // player, library: something is loading → stage
  'hideLoadingMist',     // player, library: loading ended → stage
  'loadCover',           // player: load a track's cover → stage (cover imaging)
  'leaveImmersive',      // detail: leave immersive mode → chrome
  'openLogin',           // player: a service wants a login → accounts
  // Questions the player or an area asks; the answerer returns the value.
  'customCoverFor',      // player: the user's own cover for a record → stage (cover store)
  'membershipLevel',     // player: a service's membership level → accounts
  'isLoggedIn',          // player: is a service logged in → accounts
  'localBeatLookup',     // player: look up a stored beat map for a dropped file → beats
  'resolveLocalMediaUrl', // player: a playable address for a local file → local library
  'sleepTimerAtEnd',     // player: does the sleep timer stop at this track's end → timer
  'lyricSourceState',    // detail: which lyrics are shown → lyrics
  'hasCustomLyrics',     // detail: does a track have the user's own lyrics → lyrics
  'freeCameraActive',    // keys: is the free camera flying → stage
  // Between the player, stage and beats areas, which keep no shared object: the stage area's
  // system reaches the player through a moment, the stage's questions go to the beats area.
  'stageBuilt',          // stage area: its system is built (with or without WebGL) → player (mist, covers, camera, now-playing card)
  'customCoverFromFile', // file drop: a dropped image alone becomes the track's cover → player's stage side (the stage's cover store)
  'djRecord',            // stage, every frame: DJ mode's record (section state) → beats
  'activeBeatMap',       // stage area, once built: the beat map in force → beats
]);

const DECLARED = new Set(PLAYER_HOOKS);

/** Returns `name`; throws when it is not a declared player hook. */
export function declaredHook(name) {
  if (!DECLARED.has(name)) throw new Error(`undeclared player hook: ${String(name)}`);
  return name;
}

// Every area module of the page that the first screen needs, imported for its registrations
// (actions, boot phases, test snapshots). The boot evaluates them after the settings restore,
// in this order (hooks of one phase run in it), one area per task; the document preloads their
// whole graph (scripts/assemble-public.mjs reads this list). An area adds its own line here.
//
// Areas the page needs only on demand are declared lazy below: their actions are stubs that
// load the module on first use (core/lazy-area.js). The stage and the areas' stage parts are
// built when the user enters (stage/stage-area.js: `whenStage`).
import { lazyArea } from './core/lazy-area.js';
export const FIRST_SCREEN_AREAS = [
  () => import('./ui/splash.js'),
  () => import('./ui/shell-actions.js'),
  () => import('./ui/player-mode.js'),
  () => import('./ui/file-drop.js'),
  () => import('./ui/empty-home.js'),
  () => import('./ui/top-layout.js'),
  () => import('./mobile/mobile-shell.js'),
  () => import('./stage/stage-area.js'),
  () => import('./effects/effects-area.js'),
  () => import('./player/index.js'),
  () => import('./lyrics/index.js'),
  () => import('./native/index.js'),
  () => import('./local-library/index.js'),
  () => import('./keys/index.js'),
  () => import('./chrome/chrome-area.js'),
  () => import('./chrome/guide-area.js'),
  () => import('./library/index.js'),
  () => import('./accounts/index.js'),
  () => import('./timer/index.js'),
  () => import('./beats/index.js'),
  () => import('./shelf/shelf-area.js'),
];

/** Evaluates the first screen's areas in order, one per task (`pause` ends a task). */
export async function loadFirstScreenAreas(pause) {
  for (const load of FIRST_SCREEN_AREAS) {
    await load();
    await pause();
  }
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

// Every area module of the page that the first screen needs, imported for its registrations
// (actions, boot phases, test snapshots). The boot evaluates this module after the settings
// restore; the document preloads its whole graph. An area adds its own line here.
//
// Areas the page needs only on demand are declared lazy below: their actions are stubs that
// load the module on first use (core/lazy-area.js). The stage and the areas' stage parts are
// built when the user enters (stage/stage-area.js: `whenStage`).
import { lazyArea } from './core/lazy-area.js';
import './ui/splash.js';
import './ui/shell-actions.js';
import './ui/player-mode.js';
import './mobile/mobile-shell.js';
import './stage/stage-area.js';
import './effects/effects-area.js';
import './player/index.js';
import './lyrics/index.js';
import './native/index.js';
import './local-library/index.js';
import './keys/index.js';
import './chrome/chrome-area.js';
import './chrome/guide-area.js';
import './library/index.js';
import './accounts/index.js';
import './timer/index.js';
import './beats/index.js';
import './shelf/shelf-area.js';

// Song detail, comments and artist views: opened from the player bar's cover, search results,
// the queue and playlists.
lazyArea('detail', () => import('./detail/index.js'), {
  value: ['openTrackDetailModal'],
  none: ['closeTrackDetailModal', 'loadMoreTrackComments'],
  index: ['playArtistDetailSong', 'queueArtistDetailSongNext', 'collectArtistDetailSong'],
});
// Hand gestures: started by choosing the gesture camera mode.
lazyArea('gestures', () => import('./gestures/gestures-area.js'), { value: ['setCameraMode'] });

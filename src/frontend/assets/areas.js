// Every area module of the page, imported for its registrations (actions, boot phases, test
// snapshots). An area adds its own line here.
import './ui/splash.js';
import './ui/shell-actions.js';
import './ui/player-mode.js';
import './ui/file-drop.js';
import './ui/empty-home.js';
import './ui/top-layout.js';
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
import './gestures/gestures-area.js';
import './library/index.js';
import './accounts/index.js';
import './detail/index.js';
import './timer/index.js';
import './beats/index.js';
import './shelf/shelf-area.js';

// The page's entry module. Import order matters: the player-mode class goes on the root
// before anything else, then every area registers its actions and boot steps, then the boot
// runs with the browser's real clocks, storage and fetch.
import './core/preload-mode.js';
import './areas.js';
import { bootQuillbeat } from './core/boot.js';

bootQuillbeat();

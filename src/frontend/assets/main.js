// The page's entry module. Import order matters: the player-mode class goes on the root
// before anything else, the splash registers its boot step, then the boot runs with the
// browser's real clocks, storage and fetch. The other areas (areas.js) are evaluated by the
// boot once the splash is up and the settings are restored. Once booted, the splash's particles
// start and the page behind the splash is laid out.
import './core/preload-mode.js';
import { drawSplash, onSplashReveal, uncoverPage } from './ui/splash.js';
import { bootQuillbeat } from './core/boot.js';
import { loadEnteringResources } from './core/load-optional-domains.js';

onSplashReveal(() => loadEnteringResources());
bootQuillbeat({ areas: () => import('./areas.js'), update: () => import('./update/update-checker.js') })
  .finally(() => {
    drawSplash();
    uncoverPage();
  });

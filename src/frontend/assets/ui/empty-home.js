// The empty home's title belongs to a stage with nothing on it: once a track is loaded or
// plays (a queue item, a restored last playback or the user's own file) it leaves, so it never
// sits over the album art.
import { onBootPhase } from '../core/boot-phases.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { player } from '../player/index.js';
import { addPlayerHook } from '../player/hooks.js';

const hasTrack = () => Boolean(player.currentTrack() || player.queue.standalone || player.playing);

function sync() {
  const on = hasTrack();
  document.body.classList.toggle('stage-has-track', on);
  document.getElementById('empty-home')?.setAttribute('aria-hidden', on || document.body.classList.contains('home-disabled')
    ? 'true' : 'false');
}

addPlayerHook(player, 'nowPlayingChanged', sync);
addPlayerHook(player, 'playingChanged', sync);
addPlayerHook(player, 'queueChanged', sync);
onBootPhase('startup', sync);

registerTestSnapshot('emptyHome', () => ({ hasTrack: document.body.classList.contains('stage-has-track') }));

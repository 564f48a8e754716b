// What the stage reads of the player, built from the player it is given: the sound (the audio
// chain's analysers, time, playing), the current track and its play token, the queue, and the
// answers that go back (a cover applied, custom covers changed). DJ mode's record comes from the
// beats area through the declared `djRecord` question, so the stage imports no area's state.

function readInto(analyser, buffer, time) {
  if (!analyser) return false;
  if (time) analyser.getByteTimeDomainData(buffer); else analyser.getByteFrequencyData(buffer);
  return true;
}

export function playerStageDeps(player) {
  const chain = () => player.audio.chain;
  // The audio side the stage reads every frame (it passes its own buffers, allocated once).
  const audio = {
    isPlaying: () => !!player.playing,
    currentTime: () => player.element?.currentTime ?? 0,
    readFrequency: (buffer) => readInto(chain()?.analyser, buffer, false),
    readTime: (buffer) => readInto(chain()?.analyser, buffer, true),
    // The live beat detector listens to the side analyser (less smoothing than the main one).
    readSideFrequency: (buffer) => readInto(chain()?.sideAnalyser, buffer, false),
    readSideTime: (buffer) => readInto(chain()?.sideAnalyser, buffer, true),
    sampleRate: () => chain()?.context?.sampleRate || 44100,
    djRecord: () => {
      const record = player.hook('djRecord');
      return record?.active ? record : null;
    },
    resume: () => player.audio.resume(),
  };
  return {
    audio,
    currentTrack: () => player.currentTrack() ?? null,
    trackToken: () => player.playToken ?? 0,
    queue: () => player.queue.items ?? [],
    // The playing track's cover was applied, or a custom cover changed the queue's covers.
    onTrackCover: (url, track) => player.hook('coverChanged', url, track),
    onQueueChanged: () => {
      player.queueChanged('custom-cover');
      player.hook('coverChanged', '', null);
    },
  };
}

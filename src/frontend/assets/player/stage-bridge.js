// Where the player and the stage meet. Both are built at boot in either order; each leaves
// its side here and reads the other's lazily. No imports, so neither area imports the other.
export const stageBridge = { system: null, player: null };

// The audio side the stage reads every frame (it passes its own buffers, allocated once).
export const stageAudio = {
  isPlaying: () => !!stageBridge.player?.playing,
  currentTime: () => stageBridge.player?.element?.currentTime ?? 0,
  readFrequency(buffer) {
    const analyser = stageBridge.player?.audio.chain?.analyser;
    if (!analyser) return false;
    analyser.getByteFrequencyData(buffer);
    return true;
  },
  readTime(buffer) {
    const analyser = stageBridge.player?.audio.chain?.analyser;
    if (!analyser) return false;
    analyser.getByteTimeDomainData(buffer);
    return true;
  },
  resume: () => stageBridge.player?.audio.resume(),
};

// What the stage system asks of the player besides the sound.
export const stagePlayerDeps = {
  audio: stageAudio,
  currentTrack: () => stageBridge.player?.currentTrack() ?? null,
  trackToken: () => stageBridge.player?.playToken ?? 0,
  queue: () => stageBridge.player?.queue.items ?? [],
};

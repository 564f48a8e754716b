// Where the player and the stage meet. Both are built at boot in either order; each leaves
// its side here and reads the other's lazily. No imports, so neither area imports the other.
// `dj`: the page's DJ mode record ({active, tempoGap, tempoConfidence, sectionEnergy, sectionLow,
// sectionChange, visualPulse, lastBeatAt}) once the beats area sets it; the stage reads it every frame.
export const stageBridge = { system: null, player: null, dj: null };

function readInto(analyser, buffer, time) {
  if (!analyser) return false;
  if (time) analyser.getByteTimeDomainData(buffer); else analyser.getByteFrequencyData(buffer);
  return true;
}

// The audio side the stage reads every frame (it passes its own buffers, allocated once).
export const stageAudio = {
  isPlaying: () => !!stageBridge.player?.playing,
  currentTime: () => stageBridge.player?.element?.currentTime ?? 0,
  readFrequency: (buffer) => readInto(stageBridge.player?.audio.chain?.analyser, buffer, false),
  readTime: (buffer) => readInto(stageBridge.player?.audio.chain?.analyser, buffer, true),
  // The live beat detector listens to the side analyser (less smoothing than the main one).
  readSideFrequency: (buffer) => readInto(stageBridge.player?.audio.chain?.sideAnalyser, buffer, false),
  readSideTime: (buffer) => readInto(stageBridge.player?.audio.chain?.sideAnalyser, buffer, true),
  sampleRate: () => stageBridge.player?.audio.chain?.context?.sampleRate || 44100,
  // The beats area leaves its DJ mode record as `stageBridge.beats.djRecord` (or `stageBridge.dj`).
  djRecord: () => {
    const record = stageBridge.dj || stageBridge.beats?.djRecord || null;
    return record?.active ? record : null;
  },
  resume: () => stageBridge.player?.audio.resume(),
};

// What the stage system asks of the player besides the sound.
export const stagePlayerDeps = {
  audio: stageAudio,
  currentTrack: () => stageBridge.player?.currentTrack() ?? null,
  trackToken: () => stageBridge.player?.playToken ?? 0,
  queue: () => stageBridge.player?.queue.items ?? [],
  // The playing track's cover was applied, or a custom cover changed the queue's covers.
  onTrackCover: (url, track) => stageBridge.player?.hook('coverChanged', url, track),
  onQueueChanged: () => {
    stageBridge.player?.queueChanged('custom-cover');
    stageBridge.player?.hook('coverChanged', '', null);
  },
};

// A file dropped on the page (or chosen with "上传音乐") plays on its own, outside the queue,
// from a blob: address that is let go when anything else starts. Input: the player.

export function releaseDropped(player) {
  if (!player.droppedUrl) return;
  const url = player.droppedUrl;
  player.droppedUrl = '';
  if (player.element && player.element.getAttribute('src') === url) {
    player.element.removeAttribute('src');
    player.element.load();
  }
  try { player.env.window.URL.revokeObjectURL(url); } catch { /* already gone */ }
}

export async function playDroppedFile(player, file, coverFile) {
  player.hook('listeningFinalize', false);
  player.hook('cancelBeatWork');
  player.releaseDropped();
  const url = player.env.window.URL.createObjectURL(file);
  player.droppedUrl = url;
  const token = ++player.playToken;
  player.beatToken += 1;
  player.queue.index = -1;
  const track = player.copyRecord({
    type: 'local',
    name: String(file.name || '').replace(/\.[^.]*$/, ''),
    artist: '本地文件',
    localKey: `${file.name}:${file.size}:${file.lastModified}`,
    localUrl: url,
    duration: 0,
  });
  player.queue.standalone = track;
  player.hook('droppedTrack', track, coverFile);
  player.renderNowPlaying(track);
  player.stopSilentKeepAlive();
  const el = player.ensureElement();
  player.audio.bumpGeneration();
  el.pause();
  el.loop = false;
  el.src = url;
  el.dataset.nativePlaybackSource = url;
  player.attachedToken = token;
  player.lastPosition = 0;
  player.lastDuration = 0;
  el.load();
  const played = await player.startPlayback({ manual: true });
  if (!played) return;
  if (player.isCurrent(token)) player.hook('sessionBegin', { index: -1, token, track, context: null });
  // A file the browser cannot play gets no beat dialog: there is nothing to analyse.
  player.env.setTimeout(() => { if (player.isCurrent(token)) player.hook('localBeatLookup', track); }, 520);
}

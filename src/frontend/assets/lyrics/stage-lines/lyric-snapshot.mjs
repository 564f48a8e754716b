// The test view's plain-data picture of the lyric stage (what is otherwise only WebGL pixels).

/** ls: the lyric stage's record; worldOf(line) → {x, y, z} */
export function lyricSnapshot(ls, worldOf) {
  const cur = ls.current;
  const describe = (line) => ({ text: line.text, motion: line.motion, state: line.state,
    fontSize: line.layout?.size ?? 0, squeeze: line.layout?.squeeze ?? 1, progress: line.progress,
    position: { x: line.group.position.x, y: line.group.position.y, z: line.group.position.z }, scale: line.group.scale.x,
    opacity: line.card.material.uniforms.uOpacity.value });
  return {
    mode: ls.mode,
    index: ls.timeline.index,
    current: cur ? describe(cur) : null,
    outgoing: ls.outgoing.map(describe),
    next: ls.next ? ls.next.text : '',
    networkVisible: Boolean(ls.network?.visible),
    riverOpacity: ls.riverOpacity,
    lockFit: ls.lockFit,
    snapFrames: ls.snapFrames,
    renderOrder: ls.group?.renderOrder ?? 0,
    placement: ls.layout.placement ?? '',
    layout: { v: ls.layout.v, x: ls.layout.x, y: ls.layout.y, z: ls.layout.z, distance: ls.layout.distance },
    profile: { ...ls.profile },
    group: ls.group ? { x: ls.group.position.x, y: ls.group.position.y, z: ls.group.position.z, scale: ls.group.scale.x } : null,
    mouth: ls.mouth,
    currentWorld: cur ? worldOf(cur) : null,
    fontsPending: ls.fontWaits,
    palette: { ...ls.palette },
    colours: { ...ls.colours },
  };
}

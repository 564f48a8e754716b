// The stage's read-outs as plain data: the perf snapshot benchmarks read (fps, frames skipped, draw calls, the
// render pixel ratio, cache sizes) and the test view's snapshot of what is otherwise only seen in WebGL pixels.
import { MAX_FPS } from './render-policy.mjs';

/**
 * deps: {window, now(), canvas, renderer, camera, uniforms, field, backCover, orbit, freeCam, beatCam, limiter,
 *        render (createRenderControl's), audioState (createStageAudio's state), signals (the stage's), getPreset()}
 */
export function createStageSnapshots(deps) {
  const { window: win, now, canvas, renderer, camera, uniforms: u, field, backCover, orbit, freeCam, beatCam, limiter,
    render, audioState, signals, getPreset } = deps;
  const runtime = render.state.runtime;

  function renderInfo() {
    const info = renderer.info;
    return { geometries: info.memory.geometries, textures: info.memory.textures, calls: info.render.calls,
      triangles: info.render.triangles, points: info.render.points };
  }

  function perfSnapshot() {
    const t = now();
    const size = render.state.renderSize || render.applyRenderSize();
    const mem = win.performance?.memory;
    if (mem && t - runtime.heapSampleAt >= 12000) {
      runtime.heapSampleAt = t;
      runtime.heapMB = Math.round(mem.usedJSHeapSize / 1048576 * 10) / 10;
    }
    signals.emit('cacheCounts', runtime.cacheCounts);
    const deepSleep = render.state.deepSleep;
    return {
      render: { mode: limiter.stats.mode, fps: limiter.stats.fps, skipped: limiter.stats.skipped, longFrames: limiter.stats.longFrames },
      runtime: { ...runtime, cacheCounts: { ...runtime.cacheCounts } },
      renderer: renderInfo(),
      viewport: { width: win.innerWidth, height: win.innerHeight, devicePixelRatio: win.devicePixelRatio || 1,
        renderPixelRatio: Math.round(size.ratio * 1000) / 1000, canvasWidth: canvas.width, canvasHeight: canvas.height,
        renderPixels: canvas.width * canvas.height, targetFps: deepSleep ? 1 : MAX_FPS,
        interactionBoost: render.boost.isInteracting(t), interactionReason: render.boost.reason },
      deepSleep,
    };
  }

  function snapshot() {
    return {
      available: true,
      preset: getPreset(),
      points: field.size * field.size,
      gridSize: field.size,
      fieldVisible: field.points.visible,
      backCover: backCover.snapshot(),
      bloomVisible: field.bloom.visible,
      camera: { x: camera.position.x, y: camera.position.y, z: camera.position.z, fov: camera.fov,
        radius: orbit.current.radius, azimuth: orbit.current.azimuth, elevation: orbit.current.elevation,
        lookAt: { ...orbit.lookAt }, focus: orbit.focus.active ? orbit.focus.type : '' },
      freeCamera: { active: freeCam.active, locked: freeCam.locked, tween: !!freeCam.tween },
      beat: { punch: beatCam.punch, radiusKick: beatCam.radiusKick, events: beatCam.events.length, counters: { ...beatCam.counters },
        liveHits: audioState.liveHits, dj: beatCam.dj,
        uBeat: u.uBeat.value },
      uniforms: { uBass: u.uBass.value, uMid: u.uMid.value, uTreble: u.uTreble.value, uEnergy: u.uEnergy.value,
        uAlpha: u.uAlpha.value, uLoading: u.uLoading.value, uHasCover: u.uHasCover.value, uHasDepth: u.uHasDepth.value,
        uAiBoost: u.uAiBoost.value, uTintStrength: u.uTintStrength.value, uBurstAmt: u.uBurstAmt.value,
        uRippleCount: u.uRippleCount.value, uPixel: u.uPixel.value },
      perf: perfSnapshot(),
    };
  }

  return { perfSnapshot, snapshot };
}

// Frame timing shared by the page benchmarks: forced-complete frames timed in the page, a stage frame beside
// a bare three.js page drawing the same captured geometry, the two taking turns.
import { openPage as openFixture, waitFor } from '../src/frontend/tests/browser/stage-harness.mjs';

// Forced-complete frames (render, then a 1-pixel read so the GPU work is counted), timed in the page.
export function frameTimer(page, renderFn) {
  return {
    async prepare() {
      await page.evaluate((fnText) => {
        window.__benchRender = new Function(`return (${fnText})`)();
        window.__benchPx = new Uint8Array(4);
      }, renderFn);
      return this.run(5);
    },
    run(frames) {
      return page.evaluate((n) => {
        const render = window.__benchRender;
        const gl = render.gl;
        const px = window.__benchPx;
        const times = [];
        for (let i = 0; i < n; i += 1) {
          const t0 = performance.now();
          render();
          gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
          times.push(performance.now() - t0);
        }
        return times;
      }, frames);
    },
  };
}

export const stats = (times) => {
  const sorted = [...times].sort((a, b) => a - b);
  return { mean: sorted.reduce((a, b) => a + b, 0) / sorted.length, median: sorted[sorted.length >> 1] };
};

// Runs in the page (passed as source): what the stage's renderer draws now, as plain data for
// bare-scene.html. `stage` has {renderer, scene, camera}.
export function describeScene(stage) {
  const { renderer, scene, camera } = stage;
  scene.updateMatrixWorld();
  camera.updateMatrixWorld();
  const BLEND = { 0: 'none', 1: 'normal', 2: 'additive' };
  const SIDE = { 0: 'front', 1: 'back', 2: 'double' };
  const textureSize = (m) => {
    const candidates = [m.map, ...Object.values(m.uniforms || {}).map((u) => u?.value)];
    const tex = candidates.find((v) => v?.isTexture && v.image);
    return tex ? [Math.max(1, tex.image.width | 0), Math.max(1, tex.image.height | 0)] : null;
  };
  // Typed arrays travel as base64 (much faster than JSON arrays of numbers).
  const b64 = (typed) => {
    const bytes = new Uint8Array(typed.buffer, typed.byteOffset, typed.byteLength);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const f32 = (a, n = a.length) => b64(a instanceof Float32Array ? a.subarray(0, n) : Float32Array.from(a).subarray(0, n));
  const objects = [];
  const walk = (o, groupOrder) => {
    if (!o.visible) return;
    if (o.isGroup) groupOrder = o.renderOrder;
    const m = o.material;
    const g = o.geometry;
    const pos = g?.getAttribute?.('position');
    if ((o.isMesh || o.isPoints || o.isLine) && m && !Array.isArray(m) && m.visible && pos
      && !(o.isInstancedMesh && o.count === 0)) {
      const kind = o.isPoints ? 'points' : (o.isLineSegments ? 'lines' : (o.isLine ? 'line' : 'mesh'));
      const uv = g.getAttribute('uv');
      const isBloom = m.uniforms?.uIsBloom?.value > 0.5;
      objects.push({
        kind,
        vertices: pos.count,
        position: f32(pos.array, pos.count * 3),
        uv: kind === 'mesh' && uv ? f32(uv.array) : null,
        index: g.index ? Array.from(g.index.array) : null,
        drawRange: [g.drawRange.start, Number.isFinite(g.drawRange.count) ? g.drawRange.count : -1],
        instances: o.isInstancedMesh ? o.count : 0,
        instanceMatrix: o.isInstancedMesh ? f32(o.instanceMatrix.array, o.count * 16) : null,
        matrixWorld: o.matrixWorld.toArray(),
        renderOrder: o.renderOrder,
        groupOrder,
        frustumCulled: o.frustumCulled,
        transparent: m.transparent,
        blending: BLEND[m.blending] ?? 'normal',
        depthTest: m.depthTest,
        depthWrite: m.depthWrite,
        side: SIDE[m.side] ?? 'front',
        pointSize: isBloom ? (m.uniforms.uBloomSize?.value ?? 2.65) : 1,
        texture: kind === 'mesh' ? textureSize(m) : null,
      });
    }
    for (const c of o.children) walk(c, groupOrder);
  };
  walk(scene, 0);
  const canvas = renderer.domElement;
  const ratio = renderer.getPixelRatio();
  return {
    objects,
    pixelRatio: ratio,
    width: Math.round(canvas.width / ratio),
    height: Math.round(canvas.height / ratio),
    camera: { matrixWorld: camera.matrixWorld.toArray(), projectionMatrix: camera.projectionMatrix.toArray() },
  };
}

// The stage page's current geometry (see describeScene); `stageExpr`: page-side source of an expression
// giving the stage (may be a promise).
export function captureScene(stagePage, stageExpr) {
  return stagePage.evaluate(async ([fn, expr]) => {
    const stage = await (0, eval)(expr);
    return (0, eval)(`(${fn})`)(stage);
  }, [describeScene.toString(), stageExpr]);
}

// A bare three.js page (tests/fixtures/bare-scene.html) in `browser`; `show(desc)` builds a captured scene
// and draws it once (compiling and uploading outside the timed frames).
export async function openBarePage(browser, viewport) {
  const bare = await openFixture(browser, 'tests/fixtures/bare-scene.html', { viewport });
  await waitFor(bare.page, () => window.bareReady === true);
  return {
    ...bare,
    show: (desc) => bare.page.evaluate((d) => {
      const n = window.buildScene(d);
      window.renderOnce();
      return n;
    }, desc),
    drawCalls: () => bare.page.evaluate(() => window.drawCalls()),
  };
}

export const BARE_FRAME = '(() => { const f = () => window.renderOnce(); f.gl = window.gl; return f; })()';

// Stage frames beside bare frames of the same geometry, taking turns frame by frame: a bare frame, then a
// stage frame, so that each pair meets the same machine load; the ratio is the median of the pairs' ratios.
// Every 5 pairs the bare page is rebuilt from the stage's current geometry, so that it follows the stage's
// state (lyric lines come and go). `pairs`: [{name, stagePage, stageExpr, source (as for frameTimer: one
// whole stage frame), bare (openBarePage)}], taking turns too. Per name: {stage, bare, ratio} (medians, ms),
// and the last captured scene.
export async function measureInTurns(pairs, frames) {
  const runs = pairs.map((p) => ({ ...p, stageTimer: frameTimer(p.stagePage, p.source),
    bareTimer: frameTimer(p.bare.page, BARE_FRAME), stageTimes: [], bareTimes: [], ratios: [], desc: null }));
  for (const r of runs) {
    await r.stageTimer.prepare();
    r.desc = await captureScene(r.stagePage, r.stageExpr);
    await r.bare.show(r.desc);
    await r.bareTimer.prepare();
  }
  for (let done = 0; done < frames; done += 1) {
    for (const r of runs) {
      if (done % 5 === 0) {
        r.desc = await captureScene(r.stagePage, r.stageExpr);
        await r.bare.show(r.desc);
      }
      const [bare] = await r.bareTimer.run(1);
      const [stage] = await r.stageTimer.run(1);
      r.bareTimes.push(bare);
      r.stageTimes.push(stage);
      r.ratios.push(stage / bare);
    }
  }
  return Object.fromEntries(runs.map((r) => [r.name, { stage: stats(r.stageTimes).median, bare: stats(r.bareTimes).median,
    ratio: stats(r.ratios).median, scene: r.desc }]));
}

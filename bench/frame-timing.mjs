// Frame timing in a page: `fnText` evaluates to a render function carrying its WebGL context in `.gl`.
// Each frame is forced complete by a 1-pixel read so the GPU work is counted. Mean and median in ms.
export async function timeFrames(page, frames, fnText) {
  return page.evaluate(async ([count, text]) => {
    const render = new Function(`return (${text})`)();
    const gl = render.gl;
    const px = new Uint8Array(4);
    for (let i = 0; i < 5; i += 1) { render(); gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px); }
    const times = [];
    for (let i = 0; i < count; i += 1) {
      const t0 = performance.now();
      render();
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return { mean: times.reduce((a, b) => a + b, 0) / times.length, median: times[times.length >> 1] };
  }, [frames, fnText]);
}

// Frame timing shared by the page benchmarks.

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

// Preset 8's clock texture: HH:MM:SS on a 1024×256 canvas, redrawn when the local second changes.

export function clockText(date) {
  const two = (n) => String(n).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

export function createClockTexture(THREE, document, uniform, now = () => new Date()) {
  let canvas = null, ctx = null, texture = null;
  const state = { text: '', redraws: 0 };
  function draw(text) {
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, 1024, 256);
    ctx.font = '900 168px "JetBrains Mono","SF Mono","Menlo","Consolas",monospace';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.save();
    ctx.shadowColor = 'rgba(220,245,255,0.78)';
    ctx.shadowBlur = 28;
    ctx.strokeStyle = 'rgba(255,255,255,0.66)';
    ctx.lineWidth = 7;
    ctx.strokeText(text, 512, 130);
    ctx.restore();
    ctx.fillStyle = '#fff';
    ctx.fillText(text, 512, 130);
    texture.needsUpdate = true;
    state.text = text;
    state.redraws += 1;
  }
  return {
    state,
    // Per frame while preset 8 shows.
    update() {
      if (!canvas) {
        canvas = document.createElement('canvas');
        canvas.width = 1024;
        canvas.height = 256;
        ctx = canvas.getContext('2d');
        if (!ctx) return;
        texture = new THREE.CanvasTexture(canvas);
        texture.minFilter = THREE.LinearFilter;
        texture.magFilter = THREE.LinearFilter;
        texture.wrapS = THREE.ClampToEdgeWrapping;
        texture.wrapT = THREE.ClampToEdgeWrapping;
        texture.generateMipmaps = false;
        uniform.value = texture;
      }
      const text = clockText(now());
      if (text !== state.text) draw(text);
    },
    dispose() { texture?.dispose(); uniform.value = null; canvas = null; texture = null; },
  };
}

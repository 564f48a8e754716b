// The splash's drawing on one canvas, DOM-free: a page canvas or an OffscreenCanvas in a worker
// (ui/splash-worker.js). WebGL first (a full-screen light program), else a 2D drawing of dust,
// streaks, the signal line and glitch bars. The caller owns the clock and the frame loop.

import { buildSplashParticles, easeOutCubic, fadeOut, splashScale } from './splash-scene.js';
import { SPLASH_FRAGMENT, SPLASH_VERTEX } from './splash-shader.js';

// Software renderers (no GPU: SwiftShader, llvmpipe) shade every pixel on the CPU and the frame
// is read back for the compositor: there the light is drawn at a lower resolution and scaled up.
const SOFTWARE_RENDERER = /swiftshader|llvmpipe|softpipe|software/i;

export const SPLASH_MESSAGES = {
  webglInit: '[Splash] WebGL initialization failed; using 2D fallback.',
  webglRender: '[Splash] WebGL rendering failed; switching to 2D.',
  canvasInit: '[Splash] Canvas initialization failed; continuing with CSS animation.',
};

function isSoftwareRenderer(context) {
  try {
    const info = context.getExtension('WEBGL_debug_renderer_info');
    const name = info ? context.getParameter(info.UNMASKED_RENDERER_WEBGL) : context.getParameter(context.RENDERER);
    return SOFTWARE_RENDERER.test(String(name || ''));
  } catch {
    return false;
  }
}

/**
 * canvas: an HTMLCanvasElement or an OffscreenCanvas. options: {mode: 'webgl'|'2d' (the first
 * to try), warn(text)}. The renderer's `mode` ends as 'webgl', '2d' or 'none'; `needsFreshCanvas`
 * says that WebGL failed on this canvas after its context was made, so 2D needs another canvas.
 */
export function createSplashRenderer(canvas, { mode: first = 'webgl', warn = () => {} } = {}) {
  let gl = null;
  let glProgram = null;
  let ctx2d = null;
  let cssWidth = 0;
  let cssHeight = 0;
  let particles = null;
  let frames = 0;
  const r = { mode: 'none', software: false, needsFreshCanvas: false };

  function initWebGl() {
    const context = canvas.getContext('webgl', {
      depth: false, stencil: false, antialias: false, powerPreference: 'high-performance',
    });
    if (!context) return false;
    const compile = (type, source) => {
      const shader = context.createShader(type);
      context.shaderSource(shader, source);
      context.compileShader(shader);
      return shader;
    };
    // With parallel compiling the driver builds the program off this thread; the status is read
    // only once it reports completion (reading it earlier would wait for it).
    const parallel = context.getExtension('KHR_parallel_shader_compile');
    const vs = compile(context.VERTEX_SHADER, SPLASH_VERTEX);
    const fs = compile(context.FRAGMENT_SHADER, SPLASH_FRAGMENT);
    const program = context.createProgram();
    context.attachShader(program, vs);
    context.attachShader(program, fs);
    context.linkProgram(program);
    gl = context;
    glProgram = { program, vs, fs, parallel, ready: false, resolution: null, time: null };
    r.software = isSoftwareRenderer(context);
    if (parallel || finishProgram()) return true;
    gl = null;
    glProgram = null;
    r.needsFreshCanvas = true;
    return false;
  }

  // Checks the built program and sets up its buffer; false when it failed.
  function finishProgram() {
    const context = gl;
    const { program, vs, fs } = glProgram;
    for (const shader of [vs, fs]) {
      if (!context.getShaderParameter(shader, context.COMPILE_STATUS)) {
        warn(`Splash shader compile failed: ${context.getShaderInfoLog(shader)}`);
        return false;
      }
    }
    if (!context.getProgramParameter(program, context.LINK_STATUS)) {
      warn(`Splash shader link failed: ${context.getProgramInfoLog(program)}`);
      return false;
    }
    const buffer = context.createBuffer();
    context.bindBuffer(context.ARRAY_BUFFER, buffer);
    context.bufferData(context.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), context.STATIC_DRAW);
    const position = context.getAttribLocation(program, 'aPosition');
    context.enableVertexAttribArray(position);
    context.vertexAttribPointer(position, 2, context.FLOAT, false, 0, 0);
    context.useProgram(program);
    glProgram.resolution = context.getUniformLocation(program, 'uResolution');
    glProgram.time = context.getUniformLocation(program, 'uTime');
    glProgram.ready = true;
    return true;
  }

  // Drops WebGL for good; 2D needs a canvas without a WebGL context (the caller's to give).
  function failWebGl(message) {
    warn(message);
    gl = null;
    glProgram = null;
    r.mode = 'none';
    r.needsFreshCanvas = true;
  }

  // Whether the program can draw this frame; a program still building skips the frame (the
  // launch fades in from black, so a skipped first frame looks the same).
  function programReady() {
    if (glProgram.ready) return true;
    const { parallel, program } = glProgram;
    if (parallel && !gl.getProgramParameter(program, parallel.COMPLETION_STATUS_KHR)) return false;
    if (finishProgram()) return true;
    failWebGl(SPLASH_MESSAGES.webglInit);
    return false;
  }

  function drawWebGl(t) {
    if (!programReady()) return false;
    gl.uniform2f(glProgram.resolution, canvas.width, canvas.height);
    gl.uniform1f(glProgram.time, t);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    // getError waits for the GPU: ask only after the first frames, where a broken driver shows.
    if (frames < 2 && gl.getError() !== gl.NO_ERROR) throw new Error('draw failed');
    return true;
  }

  function draw2d(t) {
    const c = ctx2d;
    const w = cssWidth;
    const h = cssHeight;
    const { dust, streaks, bars } = particles;
    c.globalCompositeOperation = 'source-over';
    const bg = c.createLinearGradient(0, 0, w, h);
    bg.addColorStop(0, '#05070b');
    bg.addColorStop(1, '#0c1118');
    c.fillStyle = bg;
    c.fillRect(0, 0, w, h);
    c.fillStyle = 'rgba(255,255,255,0.018)';
    const scan = (t * 40) % 4;
    for (let y = scan; y < h; y += 4) c.fillRect(0, y, w, 1);

    for (const p of dust) {
      p.x = (p.x + p.vx + w) % w;
      p.y = (p.y + p.vy + h) % h;
      const twinkle = 0.6 + 0.4 * Math.sin(t * 2.2 + p.phase);
      c.fillStyle = `rgba(230,236,245,${(p.alpha * twinkle).toFixed(3)})`;
      c.beginPath();
      c.arc(p.x, p.y, p.r, 0, Math.PI * 2);
      c.fill();
    }

    c.globalCompositeOperation = 'lighter';
    const streakFade = fadeOut(t, 3.52, 4.12);
    for (const s of streaks) {
      const local = t - s.delay;
      if (local <= 0 || streakFade <= 0) continue;
      const alpha = s.alpha * Math.min(1, local / 0.4) * streakFade;
      const x = ((s.x + local * s.speed * w * 0.25) % (w + s.length)) - s.length;
      c.save();
      c.translate(x, s.y);
      c.rotate(s.angle);
      const g = c.createLinearGradient(0, 0, s.length, 0);
      g.addColorStop(0, `${s.color}0)`);
      g.addColorStop(0.5, `${s.color}${alpha.toFixed(3)})`);
      g.addColorStop(1, `${s.color}0)`);
      c.strokeStyle = g;
      c.lineWidth = s.lineWidth;
      c.beginPath();
      c.moveTo(0, 0);
      c.lineTo(s.length, 0);
      c.stroke();
      c.restore();
    }

    const lineFade = fadeOut(t, 3.58, 4.12);
    if (t >= 0.12 && lineFade > 0) {
      const grow = 0.16 + (0.88 - 0.16) * easeOutCubic((t - 0.12) / 1.18);
      const half = (w * grow) / 2;
      const cy = h / 2;
      const g = c.createLinearGradient(w / 2 - half, 0, w / 2 + half, 0);
      g.addColorStop(0, `rgba(255,83,103,${0.8 * lineFade})`);
      g.addColorStop(0.35, `rgba(255,255,255,${0.95 * lineFade})`);
      g.addColorStop(0.65, `rgba(244,210,138,${0.9 * lineFade})`);
      g.addColorStop(1, `rgba(122,215,194,${0.8 * lineFade})`);
      c.shadowColor = 'rgba(244,210,138,0.8)';
      c.shadowBlur = 14;
      c.strokeStyle = g;
      c.lineWidth = 1.4;
      c.beginPath();
      if (t >= 0.72 && t <= 1.95) {
        const amp = 10 * Math.sin(((t - 0.72) / 1.23) * Math.PI);
        for (let x = -half; x <= half; x += 4) {
          const y = cy + Math.sin(x * 0.045 + t * 9) * amp * Math.exp(-((x / half) ** 2) * 3);
          if (x === -half) c.moveTo(w / 2 + x, y);
          else c.lineTo(w / 2 + x, y);
        }
      } else {
        c.moveTo(w / 2 - half, cy);
        c.lineTo(w / 2 + half, cy);
      }
      c.stroke();
      c.shadowBlur = 0;
      for (const flashAt of [0.72, 2.52]) {
        const f = Math.exp(-(((t - flashAt) / 0.12) ** 2));
        if (f > 0.01) {
          c.fillStyle = `rgba(255,255,255,${(0.16 * f * lineFade).toFixed(3)})`;
          c.fillRect(0, cy - 26, w, 52);
        }
      }
      if (t >= 0.72 && t <= 2.45) {
        const spread = easeOutCubic((t - 0.72) / 1.73);
        for (const b of bars) {
          const jitter = Math.sin(t * 30 + b.phase) > 0.7 ? 6 : 0;
          c.fillStyle = `${b.color}${(b.alpha * lineFade).toFixed(3)})`;
          c.save();
          c.translate(w / 2 + b.dx * spread + jitter, cy + b.dy * spread);
          c.transform(1, 0, b.skew, 1, 0, 0);
          c.fillRect(-b.width / 2, -b.height / 2, b.width, b.height);
          c.restore();
        }
      }
    }
    c.globalCompositeOperation = 'source-over';
  }

  try {
    let webgl = false;
    if (first === 'webgl') {
      try {
        webgl = initWebGl();
      } catch {
        webgl = false;
      }
    }
    if (webgl) {
      r.mode = 'webgl';
    } else if (!r.needsFreshCanvas) {
      if (first === 'webgl') warn(SPLASH_MESSAGES.webglInit);
      ctx2d = canvas.getContext('2d');
      r.mode = ctx2d ? '2d' : 'none';
    } else {
      warn(SPLASH_MESSAGES.webglInit);
    }
  } catch {
    warn(SPLASH_MESSAGES.canvasInit);
    r.mode = 'none';
  }

  /** Sizes the drawing for a `width` × `height` CSS-pixel layer; answers the canvas pixel size. */
  r.resize = (width, height, devicePixelRatio) => {
    const scale = splashScale(devicePixelRatio, { software: r.software });
    cssWidth = Math.max(1, width);
    cssHeight = Math.max(1, height);
    canvas.width = Math.round(cssWidth * scale);
    canvas.height = Math.round(cssHeight * scale);
    particles = buildSplashParticles(cssWidth, cssHeight);
    if (gl) gl.viewport(0, 0, canvas.width, canvas.height);
    if (ctx2d) ctx2d.setTransform(scale, 0, 0, scale, 0, 0);
    return { width: canvas.width, height: canvas.height };
  };

  /** Draws the frame at `t` seconds; answers whether something was drawn. */
  r.draw = (t) => {
    let drawn = false;
    try {
      if (gl) drawn = drawWebGl(Math.max(0, t));
      else if (ctx2d) drawn = draw2d(Math.max(0, t)) !== false;
    } catch {
      if (gl) failWebGl(SPLASH_MESSAGES.webglRender);
    }
    if (drawn) frames += 1;
    return drawn;
  };

  r.contextLost = () => {
    if (gl) failWebGl(SPLASH_MESSAGES.webglRender);
  };

  r.snapshot = () => ({
    mode: r.mode,
    software: r.software,
    frames,
    particles: particles
      ? { dust: particles.dust.length, streaks: particles.streaks.length, bars: particles.bars.length, width: cssWidth, height: cssHeight }
      : null,
  });
  return r;
}

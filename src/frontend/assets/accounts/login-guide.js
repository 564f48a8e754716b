// Plays the gathering of light on `login-guide-canvas` before a guided login dialog opens.
import {
  makeGuidePoints, guidePointAt, guideCentre, guidePlan, guideProgress, easeOutCubic, GUIDE_RUN_MS, GUIDE_FADE_MS, GUIDE_MAX_PIXEL_RATIO,
} from './login-guide-rules.js';

let running = null;
const wait = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

function drawFrame(ctx, points, centre, t, width, height) {
  ctx.clearRect(0, 0, width, height);
  const glow = easeOutCubic(t);
  const radius = 50 + 150 * glow;
  const gradient = ctx.createRadialGradient(centre.x, centre.y, 0, centre.x, centre.y, radius);
  gradient.addColorStop(0, `rgba(255, 255, 255, ${0.2 * glow})`);
  gradient.addColorStop(1, 'rgba(255, 255, 255, 0)');
  ctx.fillStyle = gradient;
  ctx.fillRect(centre.x - radius, centre.y - radius, radius * 2, radius * 2);
  for (const point of points) {
    const at = guidePointAt(point, t, centre);
    if (at.alpha <= 0) continue;
    ctx.fillStyle = `rgba(255, 255, 255, ${0.9 * at.alpha})`;
    ctx.beginPath();
    ctx.arc(at.x, at.y, point.radius, 0, Math.PI * 2);
    ctx.fill();
  }
}

function run(canvas, ctx) {
  const width = window.innerWidth;
  const height = window.innerHeight;
  const ratio = Math.min(window.devicePixelRatio || 1, GUIDE_MAX_PIXEL_RATIO);
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  const points = makeGuidePoints({ width, height });
  const centre = guideCentre(width, height);
  const body = document.body;
  canvas.style.opacity = '1';
  body.classList.add('login-guide-active');
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      canvas.style.opacity = '0';
      setTimeout(() => {
        body.classList.remove('login-guide-active');
        ctx.clearRect(0, 0, width, height);
        canvas.style.removeProperty('opacity');
        resolve();
      }, GUIDE_FADE_MS);
    };
    const start = performance.now();
    const frame = (now) => {
      if (done) return;
      const t = guideProgress(start, now);
      drawFrame(ctx, points, centre, t, width, height);
      if (t >= 1) finish();
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    // A hidden page gets no frames: the dialog must still open.
    setTimeout(finish, GUIDE_RUN_MS + 600);
  });
}

/** Resolves when the dialog may open. */
export function playLoginGuideLight() {
  const canvas = document.getElementById('login-guide-canvas');
  const reducedMotion = window.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches === true;
  const ctx = canvas?.getContext?.('2d') || null;
  const plan = guidePlan({ reducedMotion, hasCanvas: !!ctx, running: !!running });
  if (!plan.play) return wait(plan.waitMs);
  running = run(canvas, ctx).finally(() => { running = null; });
  return running;
}

// The stage's input: pointer drags turn the field, the wheel zooms (or goes to a listener that takes it), a double
// click recentres, the free camera's keys, and the pointer's pick on the cover plane.
import { dragMove, pickCoverPlane, wheelRadius, STAGE_UI_ZONES, freeCameraLook } from './orbit-camera.mjs';
import { clamp } from './colors.mjs';
import { presetById } from './presets/index.mjs';

const FREE_KEYS = { w: 'w', a: 'a', s: 's', d: 'd', q: 'q', e: 'e', ' ': ' ', shift: 'shift', control: 'control' };

function typing(target) {
  const el = target;
  return !!el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName || ''));
}

function overUi(target) {
  try { return !!target?.closest?.(STAGE_UI_ZONES); } catch { return false; }
}

/**
 * deps: {THREE, window, canvas, camera, field, orbit, drag, freeCam, uniforms, signals (the stage's), signal (ends
 *        the listeners), now(), boostInteraction(reason, ms), cameras (createCameraControl's), getPreset()}
 */
export function createStageInput(deps) {
  const { THREE, window: win, canvas, camera, field, orbit, drag, freeCam, uniforms: u, signals, signal, now,
    boostInteraction, cameras, getPreset } = deps;
  const pointer = { x: 0, y: 0, sx: 0, sy: 0, ndcX: 0, ndcY: 0, pickOn: false, overUi: false };
  let pressed = null;
  const pickOut = { x: 0, y: 0 };
  const tmpV = new THREE.Vector3();
  const tmpO = new THREE.Vector3();
  const tmpD = new THREE.Vector3();
  const inv = new THREE.Matrix4();
  const ndc = new THREE.Vector2();
  const raycaster = new THREE.Raycaster();

  canvas.addEventListener('pointerdown', (e) => {
    if (!e.isPrimary || e.button === 2 || overUi(e.target)) return;
    try { canvas.setPointerCapture(e.pointerId); } catch { /* ignore */ }
    boostInteraction('canvas-drag', 1200);
    orbit.rotating = true;
    pressed = { x: e.clientX, y: e.clientY, t: now(), lastX: e.clientX, lastY: e.clientY, lastT: now(), dragged: false };
    drag.vx = drag.vy = 0;
  }, { signal });
  canvas.addEventListener('pointermove', (e) => {
    pointer.x = e.clientX / Math.max(1, win.innerWidth) * 2 - 1;
    pointer.y = -(e.clientY / Math.max(1, win.innerHeight)) * 2 + 1;
    if (freeCam.active) {
      const mx = e.movementX ?? 0, my = e.movementY ?? 0;
      freeCameraLook(freeCam, mx, my);
      cameras.saveFreeCamSoon();
      return;
    }
    const p = pressed;
    if (orbit.rotating && p) {
      boostInteraction('canvas-drag', 900);
      orbit.centreLocked = false;
      orbit.recentering = false;
      const t = now();
      dragMove(drag, e.clientX - p.lastX, e.clientY - p.lastY, (t - p.lastT) / 1000);
      p.lastX = e.clientX; p.lastY = e.clientY; p.lastT = t;
      if (Math.hypot(e.clientX - p.x, e.clientY - p.y) > 6) p.dragged = true;
      return;
    }
    pointer.ndcX = pointer.x;
    pointer.ndcY = pointer.y;
    pointer.overUi = overUi(e.target);
    pointer.pickOn = !pointer.overUi;
  }, { signal });
  const endDrag = () => { orbit.rotating = false; };
  canvas.addEventListener('pointerup', endDrag, { signal });
  canvas.addEventListener('pointercancel', endDrag, { signal });
  canvas.addEventListener('pointerleave', () => { if (!orbit.rotating) pointer.pickOn = false; }, { signal });
  canvas.addEventListener('wheel', (e) => {
    if (overUi(e.target)) return;
    e.preventDefault();
    boostInteraction('canvas-wheel', 900);
    if (!freeCam.active && signals.claim('wheel', e)) return;
    if (freeCam.active) {
      freeCam.fov = clamp(freeCam.fov + 0.018 * e.deltaY, 26, 72);
      cameras.saveFreeCamSoon();
      return;
    }
    orbit.user.radius = wheelRadius(orbit.user.radius, e.deltaY);
    orbit.centreLocked = false;
    orbit.recentering = false;
  }, { signal, passive: false });
  canvas.addEventListener('dblclick', (e) => {
    if (overUi(e.target)) return;
    if (freeCam.locked && !freeCam.active) { cameras.resetFreeCamera(); return; }
    if (signals.claim('doubleClick', e)) return;
    cameras.recenterCamera();
  }, { signal });

  win.addEventListener('keydown', (e) => {
    if (typing(e.target)) return;
    const key = (e.key || '').toLowerCase();
    if (key === 'r' && !e.repeat && !e.ctrlKey && !e.metaKey && !e.altKey) { cameras.toggleFreeCamera(); return; }
    if (key === 'k' && freeCam.active) { cameras.resetFreeCamera(); return; }
    if (freeCam.active && FREE_KEYS[key]) {
      freeCam.keys.add(FREE_KEYS[key]);
      boostInteraction('free-camera-key', 900);
      e.preventDefault();
    }
  }, { signal });
  win.addEventListener('keyup', (e) => {
    const key = (e.key || '').toLowerCase();
    if (FREE_KEYS[key]) freeCam.keys.delete(FREE_KEYS[key]);
  }, { signal });

  // Where the ray through (x, y) in device coordinates meets the field's plane, in the field's own
  // coordinates (the pointer and the tracked hand both push there); false when it misses.
  function rayHit(x, y, out) {
    ndc.set(x, y);
    raycaster.setFromCamera(ndc, camera);
    inv.copy(field.points.matrixWorld).invert();
    tmpO.copy(raycaster.ray.origin).applyMatrix4(inv);
    tmpV.copy(raycaster.ray.origin).add(raycaster.ray.direction).applyMatrix4(inv);
    tmpD.subVectors(tmpV, tmpO);
    return pickCoverPlane(tmpO, tmpD, out);
  }

  // The frame's steps: the pointer eases toward where it is, then pushes the cover field where it points.
  function smoothPointer() {
    pointer.sx += (pointer.x - pointer.sx) * 0.04;
    pointer.sy += (pointer.y - pointer.sy) * 0.04;
  }

  function pickPointer() {
    if (!pointer.pickOn || !presetById(getPreset()).pointerRipples) {
      u.uMouseActive.value = 0;
      u.uMouseXY.value.set(-999, -999);
      return;
    }
    if (rayHit(pointer.ndcX, pointer.ndcY, pickOut)) {
      u.uMouseXY.value.set(pickOut.x, pickOut.y);
      u.uMouseActive.value = 1;
    } else {
      u.uMouseXY.value.set(-999, -999);
      u.uMouseActive.value = 0;
    }
  }

  return {
    smoothPointer, pickPointer,
    pickPlane: (x, y) => { const out = { x: 0, y: 0 }; return rayHit(x, y, out) ? out : null; },
  };
}

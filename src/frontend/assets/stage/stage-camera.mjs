// The stage camera's wiring: the orbit camera (recentre, focus poses), the free camera (fly, fix, smooth reset)
// and the frame's placing of the camera under the beat kicks.
import { updateOrbit, updateCinematicDrift, focusPose, saveFreeCamera, freeCameraMove, startFreeCameraReset,
  stepFreeCameraReset, FREE_CAMERA_HOME, REST_FOV } from './orbit-camera.mjs';
import { clamp } from './colors.mjs';
import { presetById } from './presets/index.mjs';

const noop = () => {};

/**
 * deps: {THREE, window, document, canvas, camera, orbit, drag, freeCam, beatCam, uniforms, settings,
 *        storage, toast(), now(), audio (or null), getPreset()}
 */
export function createCameraControl(deps) {
  const { THREE, window: win, document: doc, canvas, camera, orbit, drag, freeCam, beatCam, uniforms: u, settings,
    storage, toast, now, audio, getPreset } = deps;
  const state = { focusTimer: 0, freeSaveTimer: 0 };
  const tmpV = new THREE.Vector3();
  const euler = new THREE.Euler(0, 0, 0, 'YXZ');
  // Argument records reused every frame (the frame allocates nothing).
  const orbitOut = { x: 0, y: 0, z: 0, roll: 0, fov: REST_FOV };
  const driftArgs = { cinema: true, shake: 0.5, dragging: false, focus: false, dj: false };
  const orbitArgs = { shake: 0.5, dj: false };

  function recenterCamera(silent = false) {
    orbit.centreLocked = true;
    orbit.recentering = true;
    drag.x = drag.y = drag.vx = drag.vy = 0;
    u.uHandActive.value = 0;
    u.uGestureGrip.value = 0;
    win.clearTimeout(state.focusTimer);
    orbit.focus.active = false;
    orbit.focus.type = '';
    if (!silent) toast('视角回正');
  }

  function requestCameraFocus(type, immediate = false, page = {}) {
    win.clearTimeout(state.focusTimer);
    if (type && type.startsWith('shelf') && settings.shelfCameraMode === 'static') type = '';
    if (!type) {
      const wait = orbit.focus.type === 'queue' ? 170 : 120;
      state.focusTimer = win.setTimeout(() => { orbit.focus.active = false; orbit.focus.type = ''; }, wait);
      return;
    }
    const apply = () => {
      const pose = focusPose(type, { portrait: win.innerHeight > 1.08 * win.innerWidth, galaxy: presetById(getPreset()).shelfLayout === 'galaxy',
        playing: !!audio?.isPlaying?.(), reducedMotion: !!win.matchMedia?.('(prefers-reduced-motion: reduce)').matches, ...page });
      if (!pose) return;
      Object.assign(orbit.focus, { active: true, type, azimuth: pose.azimuth, elevation: pose.elevation,
        radius: pose.radius, lookAt: pose.lookAt, lyricsSnap: pose.lyricsSnap });
      if (pose.punch) beatCam.cameraPunch = Math.max(beatCam.cameraPunch, pose.punch);
    };
    if (immediate) apply(); else state.focusTimer = win.setTimeout(apply, 260);
  }

  function saveFreeCamSoon() {
    win.clearTimeout(state.freeSaveTimer);
    state.freeSaveTimer = win.setTimeout(() => saveFreeCamera(storage, freeCam), 720);
  }

  function toggleFreeCamera() {
    if (!freeCam.active) {
      freeCam.position = { x: camera.position.x, y: camera.position.y, z: camera.position.z };
      euler.setFromQuaternion(camera.quaternion, 'YXZ');
      freeCam.yaw = euler.y; freeCam.pitch = euler.x; freeCam.roll = euler.z;
      freeCam.fov = clamp(camera.fov, 26, 72);
      freeCam.active = true;
      freeCam.locked = true;
      freeCam.tween = null;
      canvas.focus?.();
      try { const p = canvas.requestPointerLock?.(); p?.catch?.(noop); } catch { /* refused */ }
      saveFreeCamera(storage, freeCam);
      doc.getElementById('free-camera-hint')?.classList.add('show');
      toast('自由镜头: WASD 移动 · 鼠标转向 · K 回正');
    } else {
      freeCam.active = false;
      freeCam.keys.clear();
      freeCam.velocity.x = freeCam.velocity.y = freeCam.velocity.z = 0;
      try { if (doc.pointerLockElement === canvas) doc.exitPointerLock?.(); } catch { /* ignore */ }
      saveFreeCamera(storage, freeCam);
      doc.getElementById('free-camera-hint')?.classList.remove('show');
      toast('自由镜头已固定');
    }
  }

  function resetFreeCamera() {
    startFreeCameraReset(freeCam, FREE_CAMERA_HOME, now());
    toast('自由镜头正在平滑回正');
  }

  // The projection is rebuilt only when the field of view or the aspect moved (most frames neither does).
  const projected = { fov: NaN, aspect: NaN };
  function syncProjection() {
    if (camera.fov === projected.fov && camera.aspect === projected.aspect) return;
    projected.fov = camera.fov;
    projected.aspect = camera.aspect;
    camera.updateProjectionMatrix();
  }

  function applyFreeCamera(k, shake) {
    euler.set(freeCam.pitch + 0.45 * beatCam.phiKick * shake, freeCam.yaw + 0.45 * beatCam.thetaKick * shake,
      freeCam.roll + beatCam.rollKick * shake, 'YXZ');
    camera.quaternion.setFromEuler(euler);
    camera.position.set(freeCam.position.x, freeCam.position.y, freeCam.position.z);
    if (shake > 0 && Math.abs(beatCam.radiusKick) > 0.0001) {
      camera.getWorldDirection(tmpV);
      camera.position.addScaledVector(tmpV, 0.52 * beatCam.radiusKick * shake);
    }
    const target = clamp(freeCam.fov, 26, 72) - 1.75 * k;
    camera.fov += (target - camera.fov) * (target < camera.fov ? 0.24 : 0.12);
    syncProjection();
  }

  // The frame's step: drift, the free camera's flight or reset, then the camera placed. Answers whether the
  // free camera is in charge.
  function placeCamera(dt, t0) {
    const shake = clamp(Number(settings.cinemaShake) || 0, 0, 1.8);
    const dc = driftArgs;
    dc.cinema = settings.cinema !== false;
    dc.shake = shake;
    dc.dragging = orbit.rotating;
    dc.focus = orbit.focus.active;
    updateCinematicDrift(orbit, beatCam, dt, dc);
    if (freeCam.tween) {
      if (stepFreeCameraReset(freeCam, t0)) {
        saveFreeCamera(storage, freeCam);
        doc.getElementById('free-camera-hint')?.classList.remove('show');
        recenterCamera(true);
        toast('自由镜头已回正');
      }
    } else if (freeCam.active && freeCameraMove(freeCam, dt)) {
      saveFreeCamSoon();
    }
    if (freeCam.active || freeCam.locked || freeCam.tween) {
      const k = Math.max(0.55 * beatCam.cameraPunch, 0.54 * beatCam.punch + 0.16 * beatCam.radiusKick) * shake;
      applyFreeCamera(k, shake);
      beatCam.cameraPunch *= 0.86;
    } else {
      orbitArgs.shake = shake;
      updateOrbit(orbit, beatCam, orbitArgs, orbitOut);
      camera.position.set(orbitOut.x, orbitOut.y, orbitOut.z);
      camera.up.set(0, 1, 0);
      camera.lookAt(orbit.lookAt.x, orbit.lookAt.y, orbit.lookAt.z);
      if (orbitOut.roll) camera.rotateZ(orbitOut.roll);
      camera.fov = orbitOut.fov;
      syncProjection();
    }
    return freeCam.active || freeCam.locked || !!freeCam.tween;
  }

  return { recenterCamera, requestCameraFocus, saveFreeCamSoon, toggleFreeCamera, resetFreeCamera, applyFreeCamera,
    placeCamera };
}

// Screen-space geometry of the lyric lines: a warp anchor (a 0..1 screen cell point) solved back
// into the lyric group's plane by a camera ray, the pull that keeps wandering lines on screen,
// and a line's world position.
import { clamp } from '../../stage/colors.mjs';
import { warpScreenTarget } from './lyric-flow.mjs';

/** deps: {THREE, camera, group() (the lyric group, made on first use)} */
export function createLyricScreen(deps) {
  const { THREE, camera } = deps;
  const v1 = new THREE.Vector3();
  const v2 = new THREE.Vector3();
  const v3 = new THREE.Vector3();
  const inv = new THREE.Matrix4();
  const ray = new THREE.Raycaster();
  const ndc = new THREE.Vector2();

  // An anchor (0..1 screen cell point) solved into the lyric group's plane at depth 1.48.
  function anchorPosition(line, anchor, out) {
    const group = deps.group();
    group.updateMatrixWorld(true);
    v1.set(0, 0, 1.48).applyMatrix4(group.matrixWorld).project(camera);
    v2.set(0.5 * line.w, 0, 1.48).applyMatrix4(group.matrixWorld).project(camera);
    v3.set(0, 0.58 * line.h, 1.48).applyMatrix4(group.matrixWorld).project(camera);
    const target = warpScreenTarget(anchor, Math.abs(v2.x - v1.x), Math.abs(v3.y - v1.y));
    ndc.set(target.ndcX, target.ndcY);
    ray.setFromCamera(ndc, camera);
    inv.copy(group.matrixWorld).invert();
    v1.copy(ray.ray.origin).applyMatrix4(inv);
    v2.copy(ray.ray.origin).add(ray.ray.direction).applyMatrix4(inv).sub(v1);
    const t = Math.abs(v2.z) > 1e-6 ? (1.48 - v1.z) / v2.z : 0;
    out.x = v1.x + v2.x * t;
    out.y = v1.y + v2.y * t;
    out.z = 1.48;
    return target.fit;
  }

  // Auto and warp lines may wander: pull the box back inside ±0.92 by ±0.88 of the screen.
  function keepOnScreen(line) {
    const group = deps.group();
    group.updateMatrixWorld(true);
    const g = line.group;
    v1.copy(g.position).applyMatrix4(group.matrixWorld);
    const dist = v1.distanceTo(camera.position);
    v1.project(camera);
    const cx = v1.x, cy = v1.y;
    v2.set(g.position.x + Math.max(0.2, 0.5 * line.w) * g.scale.x, g.position.y, g.position.z).applyMatrix4(group.matrixWorld).project(camera);
    v3.set(g.position.x, g.position.y + Math.max(0.08, 0.58 * line.h) * g.scale.y, g.position.z).applyMatrix4(group.matrixWorld).project(camera);
    let pw = Math.abs(v2.x - cx), ph = Math.abs(v3.y - cy);
    if (pw > 0.92 || ph > 0.88) {
      const shrink = Math.max(0.82, Math.min(0.92 / pw, 0.88 / ph));
      g.scale.x *= shrink; g.scale.y *= shrink;
      pw *= shrink; ph *= shrink;
    }
    let ox = 0, oy = 0;
    if (cx + pw > 0.92) ox = 0.92 - (cx + pw); else if (cx - pw < -0.92) ox = -0.92 - (cx - pw);
    if (cy + ph > 0.88) oy = 0.88 - (cy + ph); else if (cy - ph < -0.88) oy = -0.88 - (cy - ph);
    if (!ox && !oy) return;
    const halfH = Math.tan((camera.fov * Math.PI) / 360) * dist;
    const scale = Math.max(0.001, group.scale.x);
    g.position.x += clamp((ox * halfH * camera.aspect) / scale, -0.72, 0.72);
    g.position.y += clamp((oy * halfH) / scale, -0.72, 0.72);
  }

  function worldOf(line) {
    line.group.getWorldPosition(v3);
    return { x: v3.x, y: v3.y, z: v3.z };
  }

  return { anchorPosition, keepOnScreen, worldOf };
}

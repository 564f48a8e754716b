// The shelf's stage-mode extras: the connector particles drifting along the row and the floor
// mirror under it.
import { paintMirror } from './shelf-draw.mjs';
import { canvasOf } from './shelf-cards.mjs';

const CONNECTORS = 80;

/** deps: {THREE, scene, document, window, state (the shelf's record: owns extras; reads time, items, presence)} */
export function createShelfExtras(deps) {
  const { THREE, scene, document: doc, window: win, state: s } = deps;

  function buildExtras() {
    if (s.extras) return;
    const positions = new Float32Array(CONNECTORS * 3);
    const seeds = new Float32Array(CONNECTORS * 2);
    for (let i = 0; i < CONNECTORS; i += 1) {
      positions[i * 3] = (i / (CONNECTORS - 1)) * 12 - 6;
      positions[i * 3 + 1] = -2.2 + (Math.random() - 0.5) * 0.12;
      positions[i * 3 + 2] = 0.6 + Math.random() * 0.5;
      seeds[i * 2] = positions[i * 3];
      seeds[i * 2 + 1] = Math.random() * Math.PI * 2;
    }
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
    const points = new THREE.Points(geometry, new THREE.PointsMaterial({
      color: new THREE.Color(0.56, 0.91, 1), size: 4 * (win.devicePixelRatio || 1), sizeAttenuation: false,
      transparent: true, opacity: 0.7, blending: THREE.AdditiveBlending, depthWrite: false,
    }));
    const { canvas, ctx } = canvasOf(doc, 64, 256, 'mirror');
    paintMirror(ctx, 64, 256);
    const mirrorTexture = new THREE.CanvasTexture(canvas);
    const mirror = new THREE.Mesh(new THREE.PlaneGeometry(10, 1.8), new THREE.MeshBasicMaterial({
      map: mirrorTexture, transparent: true, opacity: 0.55, depthWrite: false, side: THREE.DoubleSide,
    }));
    mirror.position.set(0, -2.85, 0.4);
    mirror.rotation.x = -Math.PI / 2;
    scene.add(points, mirror);
    s.extras = { points, mirror, seeds, mirrorTexture };
  }

  function dropExtras() {
    if (!s.extras) return;
    const { points, mirror, mirrorTexture } = s.extras;
    scene.remove(points, mirror);
    points.geometry.dispose();
    points.material.dispose();
    mirror.geometry.dispose();
    mirror.material.dispose();
    mirrorTexture.dispose();
    s.extras = null;
  }

  function updateExtras(splash) {
    if (!s.extras) return;
    const pos = s.extras.points.geometry.attributes.position;
    for (let i = 0; i < CONNECTORS; i += 1) {
      pos.array[i * 3] = s.extras.seeds[i * 2] + 1.5 * Math.sin(0.2 * s.time + s.extras.seeds[i * 2 + 1]);
    }
    pos.needsUpdate = true;
    s.extras.points.visible = !splash && s.items.length > 0;
    s.extras.mirror.visible = s.extras.points.visible;
    s.extras.points.material.opacity = 0.7 * s.presence;
  }

  return { buildExtras, dropExtras, updateExtras };
}

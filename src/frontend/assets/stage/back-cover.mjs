// The back-cover layer (setting `backCover`, reached through archives): 3,000 soft points behind the
// cover plane, mirrored, coloured by the cover pixel under each one. The layout and colouring are plain
// arrays (tested in node); `createBackCover` binds them to three.js.
import { COVER_PLANE_SIZE } from './ripples.mjs';

export const BACK_COVER_POINTS = 3000;
const INITIAL_COLOR = [0.7, 0.6, 0.8];

// Positions on the plane pushed back to z -1.5..-1.9, mirrored cover coordinates, one random per point.
export function backCoverLayout(n, random) {
  const position = new Float32Array(n * 3);
  const uv = new Float32Array(n * 2);
  const rand = new Float32Array(n);
  const color = new Float32Array(n * 3);
  for (let i = 0; i < n; i += 1) {
    const u = random(), v = random();
    position[i * 3] = (u - 0.5) * COVER_PLANE_SIZE;
    position[i * 3 + 1] = (v - 0.5) * COVER_PLANE_SIZE;
    position[i * 3 + 2] = -1.5 - 0.4 * random();
    uv[i * 2] = 1 - u; // seen from behind the cover: mirrored
    uv[i * 2 + 1] = v;
    rand[i] = random();
    color.set(INITIAL_COLOR, i * 3);
  }
  return { position, uv, rand, color };
}

// Colour of each point = the cover pixel under it × 0.85 (rgba rows top to bottom, uv y upwards).
export function backCoverColors(rgba, width, height, uv, out) {
  const n = out.length / 3;
  for (let i = 0; i < n; i += 1) {
    const x = Math.min(width - 1, Math.max(0, Math.floor(uv[i * 2] * width)));
    const y = Math.min(height - 1, Math.max(0, Math.floor((1 - uv[i * 2 + 1]) * height)));
    const k = (y * width + x) * 4;
    out[i * 3] = (rgba[k] / 255) * 0.85;
    out[i * 3 + 1] = (rgba[k + 1] / 255) * 0.85;
    out[i * 3 + 2] = (rgba[k + 2] / 255) * 0.85;
  }
  return out;
}

const VERTEX = /* glsl */`
uniform float uTime; uniform float uBass; uniform float uAlpha; uniform float uPixel;
attribute float aRand;
attribute vec3 aColor;
varying vec3 vColor;
varying float vAlpha;
void main() {
  float r = aRand;
  vec3 p = position + vec3(0.2 * sin(0.2 * uTime + 8.0 * r), 0.22 * cos(0.18 * uTime + 6.0 * r),
    0.18 * sin(0.12 * uTime + 5.0 * r) + 0.12 * uBass * sin(11.0 * r));
  vec4 mv = modelViewMatrix * vec4(p, 1.0);
  gl_Position = projectionMatrix * mv;
  gl_PointSize = clamp(46.0 / max(0.001, length(mv.xyz)), 1.4, 4.5) * uPixel;
  vColor = aColor;
  vAlpha = clamp(0.3 + 0.4 * sin(0.6 * uTime + 5.0 * r), 0.1, 0.65) * uAlpha;
}
`;

const FRAGMENT = /* glsl */`
varying vec3 vColor;
varying float vAlpha;
void main() {
  float d = 2.0 * length(gl_PointCoord - 0.5);
  if (d > 1.0) discard;
  gl_FragColor = vec4(vColor, vAlpha * (1.0 - smoothstep(0.35, 1.0, d)));
}
`;

// Built on demand and removed again; copies the field's rotation and hides with it.
export function createBackCover(THREE, scene, uniforms, { random = Math.random } = {}) {
  let layer = null;
  let last = null; // the last cover pixels, so that a layer built later starts coloured

  function recolor(rgba, width, height) {
    last = { rgba, width, height };
    if (!layer) return;
    const attr = layer.geometry.getAttribute('aColor');
    backCoverColors(rgba, width, height, layer.uv, attr.array);
    attr.needsUpdate = true;
  }

  function build() {
    if (layer) return;
    const { position, uv, rand, color } = backCoverLayout(BACK_COVER_POINTS, random);
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(position, 3));
    geometry.setAttribute('aRand', new THREE.BufferAttribute(rand, 1));
    geometry.setAttribute('aColor', new THREE.BufferAttribute(color, 3));
    const material = new THREE.ShaderMaterial({
      uniforms: { uTime: uniforms.uTime, uBass: uniforms.uBass, uAlpha: uniforms.uAlpha, uPixel: uniforms.uPixel },
      vertexShader: VERTEX, fragmentShader: FRAGMENT,
      transparent: true, depthWrite: false, blending: THREE.NormalBlending,
    });
    const points = new THREE.Points(geometry, material);
    points.frustumCulled = false;
    points.renderOrder = -1;
    layer = { points, geometry, material, uv };
    scene.add(points);
    if (last) recolor(last.rgba, last.width, last.height);
  }

  function remove() {
    if (!layer) return;
    scene.remove(layer.points);
    layer.geometry.dispose();
    layer.material.dispose();
    layer = null;
  }

  return {
    set(on) { if (on) build(); else remove(); return !!layer; },
    get built() { return !!layer; },
    recolor,
    // Per frame: follows the field's rotation and visibility.
    follow(rotation, visible) {
      if (!layer) return;
      layer.points.rotation.copy(rotation);
      layer.points.visible = visible;
    },
    snapshot() {
      if (!layer) return { built: false };
      const c = layer.geometry.getAttribute('aColor').array;
      return { built: true, points: BACK_COVER_POINTS, visible: layer.points.visible, firstColor: [c[0], c[1], c[2]] };
    },
    dispose: remove,
  };
}

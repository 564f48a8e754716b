// Preset 6 on the stage: the skull point cloud (loaded once), its shading, motion and camera.
import { DOT } from '../field-shaders.mjs';
import { SKULL_ASSET_URL, SKULL_REST, parseSkullPoints, approach, skullFlashTarget, skullJawTarget,
  skullSwellTarget, skullOpacity, clampSkullZoom, skullZoomScale, skullCameraPose, skullTint } from './skull.mjs';

const RSTEP = /* glsl */`
float rstep(float a, float b, float x) { float k = clamp((x - a) / (b - a), 0.0, 1.0); return k * k * (3.0 - 2.0 * k); }
`;

const SKULL_VERTEX = /* glsl */`
attribute float kind; attribute float seed;
uniform float uTime; uniform float uPixel; uniform float uBass; uniform float uMid; uniform float uTreble; uniform float uBeat;
uniform float uPointScale; uniform float uBloomStrength; uniform float uJawOpen; uniform float uSkullFlash;
varying float vLight; varying float vDensity; varying float vRim; varying float vBone; varying float vA; varying float vF;
${RSTEP}
void main() {
  vec3 p = position;
  float j = kind >= 0.999 ? 1.0 : 0.0;
  float b = fract(kind);
  vec3 n = normalize(vec3(0.82 * p.x, 0.68 * p.y, 1.22 * p.z + 0.16));
  float ax = abs(p.x);
  float band = rstep(0.48, 0.7, p.z) * (1.0 - rstep(0.27, 0.48, ax)) * (1.0 - rstep(0.18, 0.46, abs(p.y + 0.72)));
  float toothNoise = fract(sin(21.731 * seed + 5.137 * floor(21.0 * (p.x + 0.52))) * 43758.5453);
  p.y += band * (toothNoise - 0.5) * 0.02;
  p.z += band * (fract(sin(17.923 * seed + 31.0 * p.y) * 24634.6345) - 0.5) * 0.012;
  float pull = j * rstep(-0.42, -1.06, p.y) * rstep(0.24, 0.62, ax) * (1.0 - rstep(0.78, 1.04, ax)) * rstep(0.16, 0.7, p.z);
  p.x *= 1.0 - 0.1 * pull;
  float anchor = rstep(0.36, 0.66, ax) * (1.0 - rstep(0.78, 0.98, ax)) * rstep(-0.34, -0.74, p.y) * (1.0 - rstep(0.62, 0.86, p.z));
  float motion = j * (1.0 - 0.32 * anchor);
  float ang = uJawOpen * 0.52 * motion;
  vec2 hinge = vec2(-0.45, 0.18);
  vec2 yz = p.yz - hinge;
  float c = cos(ang), s = sin(ang);
  p.yz = mix(p.yz, vec2(yz.x * c - yz.y * s, yz.x * s + yz.y * c) + hinge, motion);
  float drop = motion * rstep(-0.32, -0.88, p.y) * (0.58 + 0.04 * rstep(0.18, 0.62, ax));
  float o = clamp(uJawOpen, 0.0, 1.25);
  p.y -= drop * (0.038 + 0.1 * o);
  p.z += drop * (0.003 + 0.014 * o);
  float drive = rstep(0.2, 0.82, 0.44 * uBass + 0.22 * uMid + 0.72 * uBeat);
  float phase = 0.5 + 0.5 * sin(uTime * (1.05 + 0.3 * uMid) + 6.2831853 * seed);
  float f = clamp(uSkullFlash * (0.68 + 0.32 * phase), 0.0, 1.0);
  float a = clamp(0.045 * drive + 0.92 * f + 0.012 * uTreble, 0.0, 1.0);
  vec3 vn = normalize(normalMatrix * n);
  float key = pow(max(0.0, dot(vn, normalize(vec3(-0.48, 0.64, 0.6)))), 1.18);
  float low = 0.1 * pow(max(0.0, dot(vn, normalize(vec3(-0.1, -0.78, 0.34)))), 1.34);
  float fill = 0.055 * max(0.0, dot(vn, normalize(vec3(0.36, -0.04, 0.64))));
  float rim = pow(max(0.0, dot(vn, normalize(vec3(0.88, 0.18, -0.44)))), 2.5) * (0.24 + 0.08 * uBloomStrength + 0.62 * f);
  float shadow = rstep(-0.1, 0.36, dot(vn, normalize(vec3(0.44, -0.06, -0.58))));
  float dental = rstep(0.48, 0.72, p.z) * (1.0 - rstep(0.3, 0.54, ax)) * (1.0 - rstep(0.18, 0.48, abs(p.y + 0.7)))
    * (0.62 + 0.2 * toothNoise);
  float dust = fract(sin(13.871 * seed + 19.7 * p.x + 7.1 * p.y) * 43758.5453);
  float density = clamp(0.3 + 0.7 * key + 0.24 * rim - 0.24 * shadow + 0.025 * dust + 0.08 * f, 0.16, 1.2);
  float light = clamp(0.115 + 1.02 * key + low + fill + 0.2 * dental + 0.07 * b + 0.56 * a - 0.08 * shadow, 0.035, 1.72);
  vec4 mv = modelViewMatrix * vec4(p, 1.0);
  gl_Position = projectionMatrix * mv;
  float size = (0.035 + 0.026 * b) * (0.84 + 0.22 * density + 0.13 * light + 0.03 * uBloomStrength + 0.18 * f);
  gl_PointSize = clamp(size * uPixel * clamp(uPointScale, 0.48, 2.35) * 128.0 / max(0.55, -mv.z), 0.95, 7.6);
  vLight = light; vDensity = density; vRim = rim; vBone = b; vA = a; vF = f;
}
`;

// The field's round dot, computed rather than sampled (a texture read per fragment is dear on a software
// rasteriser).
const SKULL_FRAGMENT = /* glsl */`
${DOT}
uniform float uColorBoost; uniform float uOpacity; uniform float uBloomStrength;
uniform vec3 uColorA; uniform vec3 uColorB; uniform vec3 uShadow; uniform vec3 uLight;
varying float vLight; varying float vDensity; varying float vRim; varying float vBone; varying float vA; varying float vF;
void main() {
  float da = dotAlpha(2.0 * length(gl_PointCoord - 0.5));
  if (da < 0.07) discard;
  float c = clamp(uColorBoost, 0.5, 2.0);
  float lit = clamp(pow(vLight, mix(1.18, 0.74, (c - 0.5) / 1.5)), 0.0, 1.28);
  vec3 bone = mix(uColorA, uColorB, clamp(2.0 * (vBone - 0.34) + 0.18 * lit, 0.0, 1.0));
  vec3 col = mix(uShadow, bone, clamp(lit, 0.0, 1.0));
  col = mix(col, uLight, clamp(vRim * (0.14 + 0.035 * uBloomStrength + 0.4 * vF), 0.0, 0.54));
  col = mix(col, uLight, clamp(vA * (0.09 + 0.025 * uBloomStrength) + 0.56 * vF, 0.0, 0.68));
  float alpha = da * uOpacity * clamp(0.2 + 0.44 * lit + 0.4 * vDensity + 0.1 * vRim + 0.46 * vF, 0.12, 1.56);
  gl_FragColor = vec4(col, alpha);
}
`;

/**
 * deps: {THREE, scene, camera, uniforms (the stage's shared ones), settings, fetch, window, orbit, drag,
 *        getPalette?, sideOpen?()}
 */
export function createSkullLayer(deps) {
  const { THREE, scene, camera, uniforms: su, settings } = deps;
  const load = { promise: null, points: null, failed: null, fetches: 0 };
  const st = { presence: 0, flash: 0, jaw: 0, swell: 0, camera: 0, side: 0, zoom: 0, zoomSmooth: 0 };
  const pose = { px: 0, py: 0, pz: 0, lx: 0, ly: 0, lz: 0 };
  let object = null, material = null, geometry = null;
  const own = {
    uJawOpen: { value: 0 }, uSkullFlash: { value: 0 }, uOpacity: { value: 0 },
    uColorA: { value: new THREE.Color('#b8ae98') }, uColorB: { value: new THREE.Color('#fff4d8') },
    uShadow: { value: new THREE.Color('#100d0d') }, uLight: { value: new THREE.Color('#ffe3a0') },
  };

  function loadSkullPoints() {
    if (load.points) return Promise.resolve(load.points);
    if (load.promise) return load.promise;
    if (load.failed) return Promise.reject(load.failed);
    load.fetches += 1;
    load.promise = (async () => {
      const res = await deps.fetch(deps.assetUrl || SKULL_ASSET_URL, { cache: 'reload' });
      if (!res.ok) throw new Error(`skull asset ${res.status}`);
      return parseSkullPoints(await res.arrayBuffer());
    })().then((points) => {
      load.points = points;
      load.promise = null;
      return points;
    }, (err) => {
      load.failed = err;
      load.promise = null;
      console.warn('skull particle asset load failed:', err?.message || err);
      throw err;
    });
    return load.promise;
  }

  function build() {
    const v = load.points;
    const count = v.length / 5;
    const pos = new Float32Array(count * 3), kind = new Float32Array(count), seed = new Float32Array(count);
    for (let i = 0; i < count; i += 1) {
      pos[i * 3] = v[i * 5]; pos[i * 3 + 1] = v[i * 5 + 1]; pos[i * 3 + 2] = v[i * 5 + 2];
      kind[i] = v[i * 5 + 3]; seed[i] = v[i * 5 + 4];
    }
    geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(pos, 3));
    geometry.setAttribute('kind', new THREE.BufferAttribute(kind, 1));
    geometry.setAttribute('seed', new THREE.BufferAttribute(seed, 1));
    material = new THREE.ShaderMaterial({
      uniforms: { uTime: su.uTime, uPixel: su.uPixel, uBass: su.uBass, uMid: su.uMid, uTreble: su.uTreble,
        uBeat: su.uBeat, uPointScale: su.uPointScale, uBloomStrength: su.uBloomStrength, uColorBoost: su.uColorBoost, ...own },
      vertexShader: SKULL_VERTEX, fragmentShader: SKULL_FRAGMENT,
      transparent: true, depthTest: true, depthWrite: false, blending: THREE.NormalBlending,
    });
    object = new THREE.Points(geometry, material);
    object.renderOrder = 32;
    object.frustumCulled = false;
    object.position.set(SKULL_REST.x, SKULL_REST.y, SKULL_REST.z);
    object.scale.setScalar(SKULL_REST.scale);
    object.rotation.set(SKULL_REST.rotationX, 0, 0);
    object.visible = false;
    scene.add(object);
    applySkullTint();
  }

  function applySkullTint() {
    const tint = skullTint(settings, deps.getPalette?.());
    own.uColorA.value.set(tint.colorA);
    own.uColorB.value.set(tint.colorB);
    own.uShadow.value.set(tint.shadow);
    own.uLight.value.set(tint.light);
  }

  function hideSkull() {
    st.presence = 0; st.flash = 0; st.jaw = 0; st.swell = 0;
    own.uOpacity.value = 0;
    if (object) object.visible = false;
  }

  function portrait() { return deps.window.innerHeight > 1.08 * deps.window.innerWidth; }

  function snapSkull(snap = false, { smooth = false } = {}) {
    st.zoom = 0;
    if (!smooth) st.zoomSmooth = 0;
    st.camera = 1;
    if (snap && object) {
      object.position.set(SKULL_REST.x, SKULL_REST.y, SKULL_REST.z);
      object.scale.setScalar(SKULL_REST.scale);
      skullCameraPose(st.side, portrait(), st.zoomSmooth, pose);
      camera.position.set(pose.px, pose.py, pose.pz);
      camera.lookAt(pose.lx, pose.ly, pose.lz);
    }
  }

  // Per frame, after the cameras.
  function update(dt, active, freeCamera) {
    const on = active;
    if (on && !load.points) {
      if (!load.failed && !load.promise) loadSkullPoints().catch(() => {});
      return;
    }
    if (!object && load.points) build();
    if (!object) return;
    st.presence = approach(st.presence, on ? 1 : 0, 3.2, 2.4, dt);
    if (!on && st.presence < 0.006) { if (object.visible) hideSkull(); skullCamera(dt, on, freeCamera); return; }
    object.visible = true;
    own.uOpacity.value = skullOpacity(st.presence, settings.intensity);
    const bass = su.uBass.value, mid = su.uMid.value, t = su.uTime.value;
    st.flash = approach(st.flash, skullFlashTarget(su.uBeat.value, bass), 24, 6.2, dt);
    own.uSkullFlash.value = st.flash;
    st.jaw = approach(st.jaw, skullJawTarget(t, bass, st.flash), 7.8, 3.4, dt);
    own.uJawOpen.value = st.jaw;
    st.swell = approach(st.swell, skullSwellTarget(bass, mid, st.flash), 11, 4, dt);
    const damp = 1 - 0.3 * st.side;
    const fx = (0.028 * Math.sin(0.33 * t + 1.7) + 0.01 * Math.sin(0.61 * t + 0.4)) * damp;
    const fy = (0.036 * Math.sin(0.38 * t + 0.2) + 0.012 * Math.sin(0.83 * t + 2.1)) * damp;
    const fz = 0.026 * Math.sin(0.24 * t + 2.6) * damp;
    const u = st.side;
    const scale = (2.34 + 0.68 * u) * (1 + st.swell) * skullZoomScale(st.zoomSmooth);
    object.position.x += (-1.18 * u + fx - object.position.x) * Math.min(1, 4.2 * dt);
    object.position.y += (0.22 + 0.1 * u + fy - object.position.y) * Math.min(1, 4.8 * dt);
    object.position.z += (0.1 + fz - object.position.z) * Math.min(1, 4.2 * dt);
    const s = object.scale.x + (scale - object.scale.x) * Math.min(1, 4.6 * dt);
    object.scale.setScalar(s);
    const locked = deps.orbit?.centreLocked;
    const ry = locked ? 0 : (deps.drag?.y ?? 0), rx = SKULL_REST.rotationX + (locked ? 0 : (deps.drag?.x ?? 0));
    object.rotation.y += (ry - object.rotation.y) * Math.min(1, 7.4 * dt);
    object.rotation.x += (rx - object.rotation.x) * Math.min(1, 7.4 * dt);
    object.rotation.z += (0 - object.rotation.z) * Math.min(1, 6 * dt);
    skullCamera(dt, on, freeCamera);
  }

  function skullCamera(dt, on, freeCamera) {
    if (freeCamera) return;
    st.camera = approach(st.camera, on ? 1 : 0, 4.8, 7.2, dt);
    if (st.camera < 0.002) return;
    st.zoomSmooth += (st.zoom - st.zoomSmooth) * Math.min(1, 8 * dt);
    const target = on && deps.sideOpen?.() ? 1 : 0;
    st.side = approach(st.side, target, 4.6, 5.8, dt);
    if (Math.abs(st.side - target) < 0.002) st.side = target;
    skullCameraPose(st.side, portrait(), st.zoomSmooth, pose);
    const k = st.camera;
    camera.position.x += (pose.px - camera.position.x) * k;
    camera.position.y += (pose.py - camera.position.y) * k;
    camera.position.z += (pose.pz - camera.position.z) * k;
    const look = deps.orbit?.lookAt ?? { x: 0, y: 0, z: 0 };
    camera.up.set(0, 1, 0);
    camera.lookAt(look.x + (pose.lx - look.x) * k, look.y + (pose.ly - look.y) * k, look.z + (pose.lz - look.z) * k);
  }

  return {
    state: st,
    load,
    loadSkullPoints,
    snapSkull,
    hideSkull,
    applySkullTint,
    update,
    // The wheel on preset 6 zooms the skull.
    wheel(deltaY) { st.zoom = clampSkullZoom(st.zoom + 0.00155 * deltaY); },
    get visible() { return !!object?.visible; },
    // The cloud's object (null until built): the lyrics sit in its mouth.
    get object() { return object; },
    get pointCount() { return load.points ? load.points.length / 5 : 0; },
    dispose() {
      if (!object) return;
      scene.remove(object);
      geometry.dispose();
      material.dispose();
      object = null;
    },
  };
}

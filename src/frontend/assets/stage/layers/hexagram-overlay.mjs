// Preset 7's overlay: glowing line segments and sparks drawn over the field's star, built once; all motion
// is in the shaders, the frame sets five uniforms.

const WARM = [1, 0.851, 0.529];     // "#ffd987"
const PALE = [1, 0.953, 0.784];     // "#fff3c8"
const CYAN = [0.384, 0.906, 1];     // "#62e7ff"
const ICE = [0.847, 0.984, 1];      // "#d8fbff"
const mixC = (a, b, k) => [a[0] + (b[0] - a[0]) * k, a[1] + (b[1] - a[1]) * k, a[2] + (b[2] - a[2]) * k];
const clamp01 = (v) => Math.min(1, Math.max(0, v));
const h = (x) => { const s = Math.sin(127.1 * x + 41.7) * 43758.5453123; return s - Math.floor(s); };

/** The overlay's line segments and sparks as flat arrays (DOM- and three-free). */
export function hexagramOverlayData() {
  const lines = { position: [], color: [], wobble: [] };
  const sparks = { position: [], color: [], motion: [] };
  const seg = (a, b, ca, cb, phase, amp, speed) => {
    lines.position.push(a[0], a[1], a[2] ?? 0.18, b[0], b[1], b[2] ?? 0.18);
    lines.color.push(...ca, ...cb);
    lines.wobble.push(phase, amp, speed, phase + 0.37, amp, speed);
  };
  const spark = (x, y, z, c, phase, kind) => {
    sparks.position.push(x, y, z);
    sparks.color.push(...c);
    sparks.motion.push(phase, kind);
  };
  // Star: two triangles in dashes.
  const R = 2.74;
  for (const up of [true, false]) {
    const base = up ? Math.PI / 2 : -Math.PI / 2;
    for (let edge = 0; edge < 3; edge += 1) {
      const a0 = base + edge * 2 * Math.PI / 3, a1 = a0 + 2 * Math.PI / 3;
      const c0 = [Math.cos(a0) * R, Math.sin(a0) * R], c1 = [Math.cos(a1) * R, Math.sin(a1) * R];
      for (let f = 0; f < 34; f += 1) {
        const s = f / 34, e = (f + 0.68) / 34;
        const p = [c0[0] + (c1[0] - c0[0]) * s, c0[1] + (c1[1] - c0[1]) * s];
        const q = [c0[0] + (c1[0] - c0[0]) * e, c0[1] + (c1[1] - c0[1]) * e];
        const ca = up ? mixC(PALE, CYAN, clamp01((p[0] + 2.4) / 4.8)) : mixC(CYAN, PALE, clamp01((p[0] + 2.3) / 4.6));
        const cb = up ? mixC(PALE, ICE, clamp01((q[0] + 2.4) / 4.8)) : mixC(ICE, WARM, clamp01((q[0] + 2.3) / 4.6));
        seg(p, q, ca, cb, up ? 0.21 * f + edge : 0.17 * f + edge + 3, 0.006, 1);
      }
    }
  }
  // Inner hexagon and spokes.
  for (let i = 0; i < 6; i += 1) {
    const a0 = Math.PI / 2 + i * Math.PI / 3, a1 = a0 + Math.PI / 3;
    seg([Math.cos(a0) * 1.34, Math.sin(a0) * 1.34], [Math.cos(a1) * 1.34, Math.sin(a1) * 1.34], PALE, ICE, 2 + 0.19 * i, 0.004, 0.8);
  }
  for (let k = 0; k < 6; k += 1) {
    const a = Math.PI / 2 + k * Math.PI / 3;
    const c = k % 2 ? PALE : ICE;
    seg([Math.cos(a) * 0.24, Math.sin(a) * 0.24], [Math.cos(a) * 2.82, Math.sin(a) * 2.82], c, c, 0.41 * k, 0.002, 0.8);
  }
  // Seventeen rings of dashes.
  for (let w = 0; w < 17; w += 1) {
    const count = w < 7 ? 104 : 150;
    const step = 2 * Math.PI / count;
    const len = (w < 7 ? 0.54 : 0.38) * step;
    const mod = w < 6 ? 7 : 5;
    for (let L = 0; L < count; L += 1) {
      if ((L + 3 * w) % mod === 0) continue;
      const a = L * step;
      const r0 = 1.18 + 0.185 * w + Math.sin(5 * a + w) * (w > 10 ? 0.022 : 0.004);
      const r1 = 1.18 + 0.185 * w + Math.sin(5 * (a + len) + w) * (w > 10 ? 0.022 : 0.004);
      const k = 0.5 + 0.5 * Math.sin(a + 0.35 * w);
      seg([Math.cos(a) * r0, Math.sin(a) * r0], [Math.cos(a + len) * r1, Math.sin(a + len) * r1],
        mixC(WARM, CYAN, k), mixC(PALE, ICE, k), 0.31 * w + 0.03 * L, w < 9 ? 0.0015 : 0.008, w < 9 ? 0.5 : 0.9);
    }
  }
  // Corner and centre sparks with glint crosses.
  const cross = (x, y, z, c, arm, diag, phase) => {
    seg([x - arm, y, z], [x + arm, y, z], c, c, phase, 0.002, 1);
    seg([x, y - arm, z], [x, y + arm, z], c, c, phase, 0.002, 1);
    seg([x - diag, y - diag, z], [x + diag, y + diag, z], c, c, phase, 0.002, 1);
    seg([x - diag, y + diag, z], [x + diag, y - diag, z], c, c, phase, 0.002, 1);
  };
  for (let j = 0; j < 6; j += 1) {
    const a = (j < 3 ? Math.PI / 2 : -Math.PI / 2) + (j % 3) * 2 * Math.PI / 3;
    const c = j % 2 ? PALE : ICE;
    spark(Math.cos(a) * R, Math.sin(a) * R, 0.34, c, 0.7 * j, 1);
    cross(Math.cos(a) * R, Math.sin(a) * R, 0.34, c, 0.52, 0.31, 0.7 * j);
  }
  spark(0, 0, 0.46, PALE, 5, 2);
  cross(0, 0, 0.46, PALE, 0.62, 0.42, 5);
  // Dust.
  for (let k = 0; k < 1500; k += 1) {
    const r = h(1.37 * k + 8);
    const outer = r > 0.36;
    const angle = 2 * Math.PI * h(k + 2.1);
    const radius = outer ? 3 + 2.55 * h(k + 4.4) ** 0.55 : 0.28 + 2.72 * h(k + 6.7) ** 0.72;
    spark(Math.cos(angle) * radius, Math.sin(angle * (outer ? 0.92 : 1) + 2.2 * r) * radius * (outer ? 0.7 : 0.82),
      -0.1 + 0.3 * h(k + 7.2), mixC(WARM, CYAN, h(k + 12.5)), 6.28 * r, 0);
  }
  return { lines, sparks };
}

const LINE_VERTEX = /* glsl */`
attribute vec3 wobble;
uniform float uT; uniform float uDrive;
varying vec3 vColor;
void main() {
  vec3 p = position;
  float phase = wobble.x, amp = wobble.y, speed = wobble.z;
  float radial = sin(uT * (0.62 + 0.18 * speed) + phase) * amp + 0.006 * uDrive * speed;
  float len = length(p.xy);
  if (len > 1e-4) p.xy += p.xy / len * radial;
  p.z += 0.01 * speed * sin(0.72 * uT + phase) + 0.012 * uDrive;
  vColor = color;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(p, 1.0);
}
`;
const LINE_FRAGMENT = /* glsl */`
uniform float uOpacity;
varying vec3 vColor;
void main() { gl_FragColor = vec4(vColor, uOpacity); }
`;
const SPARK_VERTEX = /* glsl */`
attribute vec3 color;
attribute vec2 motion;
uniform float uT; uniform float uDrive; uniform float uSize; uniform float uScale;
varying vec3 vColor;
void main() {
  vec3 p = position;
  float kind = motion.y;
  float z = 0.5 + 0.5 * sin(uT * (0.72 + 0.42 * kind) + motion.x);
  float radial = (kind > 0.5 ? 0.012 : 0.034) * (0.35 + 0.65 * z) + 0.01 * uDrive;
  float len = length(p.xy);
  if (len > 1e-4) p.xy += p.xy / len * radial;
  p.z += z * (kind > 0.5 ? 0.036 : 0.12) + 0.02 * uDrive;
  vec4 mv = modelViewMatrix * vec4(p, 1.0);
  gl_Position = projectionMatrix * mv;
  gl_PointSize = uSize * uScale / max(0.05, -mv.z);
  vColor = color;
}
`;
// The spark's radial falloff, alpha 1, 0.96, 0.42, 0.08 and 0 at 0, 0.38, 0.58, 0.78 and 1 of its radius,
// computed rather than read from a texture: a texture read per fragment is the dearest step of a software
// rasteriser.
const SPARK_FRAGMENT = /* glsl */`
uniform float uOpacity;
varying vec3 vColor;
void main() {
  float r = 2.0 * length(gl_PointCoord - 0.5);
  float a = 1.0 - 0.105263 * r - 2.594737 * max(0.0, r - 0.38) + max(0.0, r - 0.58) + 1.336364 * max(0.0, r - 0.78);
  if (a < 0.01) discard;
  gl_FragColor = vec4(vColor, a * uOpacity);
}
`;

export function createHexagramOverlay(THREE, scene) {
  let group = null;
  let lineMat, sparkMat, lineGeo, sparkGeo;
  const state = { presence: 0 };
  function build() {
    const data = hexagramOverlayData();
    lineGeo = new THREE.BufferGeometry();
    lineGeo.setAttribute('position', new THREE.Float32BufferAttribute(data.lines.position, 3));
    lineGeo.setAttribute('color', new THREE.Float32BufferAttribute(data.lines.color, 3));
    lineGeo.setAttribute('wobble', new THREE.Float32BufferAttribute(data.lines.wobble, 3));
    lineMat = new THREE.ShaderMaterial({ uniforms: { uT: { value: 0 }, uDrive: { value: 0 }, uOpacity: { value: 0 } },
      vertexShader: LINE_VERTEX, fragmentShader: LINE_FRAGMENT, vertexColors: true, transparent: true,
      depthTest: false, depthWrite: false, blending: THREE.AdditiveBlending });
    const lines = new THREE.LineSegments(lineGeo, lineMat);
    lines.renderOrder = 7;
    lines.frustumCulled = false;
    sparkGeo = new THREE.BufferGeometry();
    sparkGeo.setAttribute('position', new THREE.Float32BufferAttribute(data.sparks.position, 3));
    sparkGeo.setAttribute('color', new THREE.Float32BufferAttribute(data.sparks.color, 3));
    sparkGeo.setAttribute('motion', new THREE.Float32BufferAttribute(data.sparks.motion, 2));
    sparkMat = new THREE.ShaderMaterial({ uniforms: { uT: { value: 0 }, uDrive: { value: 0 }, uOpacity: { value: 0 },
      uSize: { value: 0.055 }, uScale: { value: 360 } },
    vertexShader: SPARK_VERTEX, fragmentShader: SPARK_FRAGMENT, transparent: true, depthWrite: false,
    blending: THREE.AdditiveBlending });
    const sparks = new THREE.Points(sparkGeo, sparkMat);
    sparks.renderOrder = 8;
    sparks.frustumCulled = false;
    group = new THREE.Group();
    group.add(lines, sparks);
    group.visible = false;
    scene.add(group);
  }
  return {
    state,
    get built() { return !!group; },
    get visible() { return !!group?.visible; },
    update(dt, active, u, field, canvasHeight) {
      const on = active;
      if (!on && !group) return;
      if (!group) build();
      const rate = on ? 7.5 : 11;
      state.presence += ((on ? 1 : 0) - state.presence) * Math.min(1, rate * dt);
      group.visible = state.presence >= 0.012;
      if (!group.visible) return;
      const t = u.uTime.value;
      const o = Math.min(1.45, 1.15 * u.uBeat.value + 0.36 * u.uBass.value + 0.3 * u.uTreble.value + 0.6 * u.uBurstAmt.value);
      lineMat.uniforms.uT.value = t;
      lineMat.uniforms.uDrive.value = o;
      lineMat.uniforms.uOpacity.value = state.presence * (0.34 + 0.13 * o);
      sparkMat.uniforms.uT.value = t;
      sparkMat.uniforms.uDrive.value = o;
      sparkMat.uniforms.uOpacity.value = state.presence * (0.64 + 0.24 * o);
      sparkMat.uniforms.uSize.value = 0.06 + 0.022 * o;
      sparkMat.uniforms.uScale.value = canvasHeight / 2;
      group.rotation.copy(field.points.rotation);
      group.rotation.z += 0.01 * t;
      group.scale.set(1 + 0.018 * o, 1 + 0.018 * o, 1);
    },
    dispose() {
      if (!group) return;
      scene.remove(group);
      lineGeo.dispose(); sparkGeo.dispose(); lineMat.dispose(); sparkMat.dispose();
      group = null;
    },
  };
}

// Preset 10 on the stage: one instanced mesh of columns driven by eight bands, ripples and floating cubes.
import { TOPOGRAPHY_RIPPLE_SLOTS, topographyGridSize, topographyColumns, updateBandLevels,
  topographyDrive, createTopographyRipples, autoTopographyRipples, startTopographyRipple, clickRippleStrength,
  fieldHit, floatingCube, floatingCubeCount, cubeDrive, cubeOpacityTarget } from './topography.mjs';

const TERRAIN_VARYINGS = /* glsl */`
varying vec3 vBase; varying vec3 vOutline; varying vec3 vGlowM; varying float vSideM;
varying float vRel; varying float vFar; varying float vN; varying vec2 vUv; varying float vAlpha;
`;

const TERRAIN_VERTEX = /* glsl */`
uniform float uTime; uniform float uSubBass; uniform float uBass; uniform float uLowMid; uniform float uMid;
uniform float uHighMid; uniform float uEnergy; uniform float uAmplitude; uniform float uSmoothness; uniform float uDensity;
uniform vec4 uRipples[${TOPOGRAPHY_RIPPLE_SLOTS}]; uniform float uRippleTypes[${TOPOGRAPHY_RIPPLE_SLOTS}];
uniform float uPresence; uniform float uBrilliance; uniform float uAir; uniform float uWarmth; uniform float uBrightness;
uniform float uSharpness; uniform float uGlow;
uniform vec3 uBase1; uniform vec3 uBase2; uniform vec3 uFog; uniform vec3 uCoolCore; uniform vec3 uCoolEdge;
uniform vec3 uWarmCore; uniform vec3 uWarmEdge; uniform vec3 uRippleColor;
${TERRAIN_VARYINGS}
float rstep(float a, float b, float x) { float k = clamp((x - a) / (b - a), 0.0, 1.0); return k * k * (3.0 - 2.0 * k); }
vec3 permute3(vec3 x) { return mod(((x * 34.0) + 1.0) * x, 289.0); }
float noise2(vec2 v) {
  const vec4 C = vec4(0.211324865405187, 0.366025403784439, -0.577350269189626, 0.024390243902439);
  vec2 i = floor(v + dot(v, C.yy));
  vec2 x0 = v - i + dot(i, C.xx);
  vec2 i1 = (x0.x > x0.y) ? vec2(1.0, 0.0) : vec2(0.0, 1.0);
  vec4 x12 = x0.xyxy + C.xxzz;
  x12.xy -= i1;
  i = mod(i, 289.0);
  vec3 p = permute3(permute3(i.y + vec3(0.0, i1.y, 1.0)) + i.x + vec3(0.0, i1.x, 1.0));
  vec3 m = max(0.5 - vec3(dot(x0, x0), dot(x12.xy, x12.xy), dot(x12.zw, x12.zw)), 0.0);
  m = m * m; m = m * m;
  vec3 x = 2.0 * fract(p * C.www) - 1.0;
  vec3 h = abs(x) - 0.5;
  vec3 a0 = x - floor(x + 0.5);
  m *= 1.79284291400159 - 0.85373472095314 * (a0 * a0 + h * h);
  vec3 g;
  g.x = a0.x * x0.x + h.x * x0.y;
  g.yz = a0.yz * x12.xz + h.yz * x12.yw;
  return 130.0 * dot(m, g);
}
void main() {
  vec2 p = vec2(instanceMatrix[3][0], instanceMatrix[3][2]);
  float r = fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453);
  float c = length(p);
  float t = uTime;
  float falloff = rstep(60.0, 30.0, c);
  float height = 0.0;
  // Outside radius 60 the falloff is zero: idle and audio add nothing there, only ripples move the columns.
  if (falloff > 0.0) {
    float baseN = (noise2(0.05 * p + vec2(0.1 * t, 0.05 * t)) + 1.0) / 2.0;
    float wave = 0.5 + 0.5 * sin(0.15 * p.x + 0.1 * p.y - 0.6 * t);
    float idle = mix(baseN, wave, 0.5 * uSmoothness + 0.2) * 0.8 * falloff;
    float sum = uSubBass * rstep(25.0, 0.0, c) * 5.0;
    if (uBass > 0.0) sum += uBass * rstep(35.0, 5.0, c + 5.0 * noise2(0.1 * p - vec2(0.0, 0.2 * t)))
      * smoothstep(0.0, 1.0, r + 0.5 * uDensity) * 4.0;
    if (uLowMid > 0.0) sum += uLowMid * (0.5 * noise2(0.05 * p + vec2(0.1 * t, 0.0)) + 0.5) * 2.5;
    if (uMid > 0.0) sum += uMid * max(0.0, sin(0.2 * p.x + 0.2 * p.y + 2.0 * noise2(0.1 * p) - 2.0 * t)) * 3.0;
    if (fract(13.3 * r) > 0.8) sum += uHighMid * smoothstep(10.0, 45.0, c) * fract(7.7 * r) * 2.5;
    if (r > 0.99) sum += 5.0 * uEnergy;
    height = idle + max(0.0, sum * falloff - 0.2) * uAmplitude;
  }
  float rn = 0.0, rw = 0.0;
  for (int i = 0; i < ${TOPOGRAPHY_RIPPLE_SLOTS}; i++) {
    vec4 R = uRipples[i];
    if (R.w <= 0.0) continue;
    bool white = uRippleTypes[i] > 0.5;
    float age = max(0.0, t - R.z);
    float radius = age * (white ? 20.0 : 15.0);
    float d = distance(p, R.xy) - radius;
    float pulse = exp(-d * d / (white ? 1.0 : 3.0)) * exp(-radius / (white ? 8.0 : 15.0)) * R.w;
    if (white) { rw += pulse; height += pulse; } else { rn += pulse; height += 4.0 * pulse; }
  }
  float h = position.y + 0.5;
  vec3 pos = vec3(position.x, -0.5 + h * (1.0 + height), position.z);
  gl_Position = projectionMatrix * modelViewMatrix * instanceMatrix * vec4(pos, 1.0);

  // The colouring depends on the column (its height, place and seed), not on the pixel, except for the
  // top's outline and the sides' gradient: it is worked out once per vertex here and the fragment shader
  // adds only those two. Final colour = vBase + vOutline * outline (top) or + the side terms.
  float n = clamp(height / 8.0, 0.0, 1.0);
  float rnc = clamp(rn, 0.0, 1.0), rwc = clamp(rw, 0.0, 1.0);
  float warmBlend = smoothstep(0.0, 1.0, 1.5 * uWarmth + 0.5 - c / 80.0);
  vec3 core = mix(uCoolCore, uWarmCore, warmBlend);
  vec3 edge = mix(uCoolEdge, uWarmEdge, warmBlend);
  vec3 target = mix(core, edge, fract(11.0 * r));
  float far = 1.0 - smoothstep(40.0, 75.0, c);
  target = mix(target, mix(uCoolCore, vec3(1.0), 0.24), 0.6 * uBrightness);
  vec3 glow = mix(uBase2, target, n) * uGlow * far;
  glow = mix(glow, uRippleColor, rnc);
  glow = mix(glow, vec3(1.0), rwc);
  vec3 rippleAdd = 0.6 * uRippleColor * rnc + 1.2 * rwc;
  // The distance fade and fog: colour * m + fogAdd.
  float alpha = 1.0 - smoothstep(55.0, 78.0, c);
  float k1 = 0.35 * smoothstep(30.0, 65.0, c), k2 = 0.45 * (1.0 - alpha);
  float m = (1.0 - k1) * (1.0 - k2);
  vec3 fogAdd = mix(uBase1, uBase2, 0.4) * k1 * (1.0 - k2) + uFog * k2;
  if (normal.y > 0.5) {
    float topI = smoothstep(0.0, 0.4, n);
    float reach = mix(rstep(60.0, 30.0, c), 1.0, smoothstep(0.01, 0.1, n));
    vec3 top = mix(uBase2, glow, topI);
    if (n < 0.1 && fract(31.0 * r) > 0.95) top += 2.0 * uAir * reach;
    if (fract(53.0 * r) > 0.98 - 0.1 * smoothstep(0.3, 1.0, uPresence)) {
      top += mix(vec3(1.0), vec3(0.5, 1.0, 1.0), r) * (0.5 + 0.5 * sin(40.0 * uTime + 100.0 * r)) * uPresence
        * (1.0 + 2.0 * uSharpness) * reach;
    }
    vec3 outlined = 0.8 * glow * (topI + 0.3);
    if (fract(89.0 * r + 2.0 * uTime) > 0.98) outlined += vec3(3.0 * uBrilliance * reach);
    vBase = (top + rippleAdd) * m + fogAdd;
    vOutline = outlined * m;
    vGlowM = vec3(0.0);
    vSideM = 0.0;
  } else {
    vBase = rippleAdd * m + fogAdd;
    vOutline = vec3(0.0);
    vGlowM = glow * m;
    vSideM = m;
  }
  vRel = h; vFar = far; vN = n; vUv = uv; vAlpha = alpha;
}
`;

const TERRAIN_FRAGMENT = /* glsl */`
uniform float uSharpness; uniform vec3 uBase1; uniform vec3 uBase2;
${TERRAIN_VARYINGS}
float rstep(float a, float b, float x) { float k = clamp((x - a) / (b - a), 0.0, 1.0); return k * k * (3.0 - 2.0 * k); }
void main() {
  vec2 e = min(vUv, 1.0 - vUv);
  float outline = 1.0 - smoothstep(0.01, 0.05, min(e.x, e.y));
  vec3 color = vBase + vOutline * outline;
  // The sides' gradient (vSideM and vGlowM are zero on the top).
  vec3 body = mix(uBase1, uBase2, vRel * vFar);
  float sideGlow = vN < 0.02 ? 0.0 : rstep(0.5 / mix(1.0, 3.0, uSharpness), 0.0, 1.0 - vRel) * vN;
  color += vSideM * body * (1.0 - 1.5 * sideGlow) + vGlowM * (1.5 * sideGlow + rstep(0.03, 0.0, 1.0 - vRel) * vN);
  gl_FragColor = vec4(color, vAlpha);
}
`;

// A column: a box without its bottom face, which the camera above the field never sees.
function columnGeometry(THREE, footprint) {
  const box = new THREE.BoxGeometry(footprint, 1, footprint);
  const index = Array.from(box.index.array);
  box.setIndex([...index.slice(0, 18), ...index.slice(24)]);
  box.clearGroups();
  return box;
}

/**
 * deps: {THREE, scene, camera, canvas, settings, uniforms (stage), document, window, audio, bins, random, save,
 *        toast, boost(reason, ms), overUi(target), signal}
 */
export function createTopographyLayer(deps) {
  const { THREE, scene, settings, document: doc } = deps;
  const random = deps.random || Math.random;
  const levels = new Float32Array(8);
  const drive = { subBass: 0, bass: 0, energy: 0, amplitude: 1, warmth: 0.5, brightness: 0, sharpness: 0, smoothness: 0.55, density: 0.48 };
  const ripples = createTopographyRipples();
  const cube = { x: 0, y: 0, z: 0, size: 1, stretch: 1, rx: 0, ry: 0, rz: 0 };
  const st = { time: 0, built: false, grid: 0, cubes: 0, builds: 0, lastGood: null, rebuildTimer: 0, background: '',
    cubeOpacity: 0.82, bassSmooth: 0 };
  const color = (hex) => new THREE.Color(hex);
  const U = {
    uTime: { value: 0 }, uSubBass: { value: 0 }, uBass: { value: 0 }, uLowMid: { value: 0 }, uMid: { value: 0 },
    uHighMid: { value: 0 }, uPresence: { value: 0 }, uBrilliance: { value: 0 }, uAir: { value: 0 }, uEnergy: { value: 0 },
    uAmplitude: { value: 1 }, uWarmth: { value: 0.5 }, uBrightness: { value: 0 }, uSharpness: { value: 0 },
    uSmoothness: { value: 0.55 }, uDensity: { value: 0.48 }, uGlow: { value: 1 },
    uRipples: { value: Array.from({ length: TOPOGRAPHY_RIPPLE_SLOTS }, () => new THREE.Vector4(0, 0, 0, 0)) },
    uRippleTypes: { value: new Float32Array(TOPOGRAPHY_RIPPLE_SLOTS) },
    uBase1: { value: new THREE.Color(0.01, 0.02, 0.04) }, uBase2: { value: new THREE.Color(0.03, 0.05, 0.09) },
    uFog: { value: new THREE.Color(0.01, 0.02, 0.04) }, uCoolCore: { value: new THREE.Color(0, 0.3, 1) },
    uCoolEdge: { value: new THREE.Color(0.6, 0.2, 1) }, uWarmCore: { value: new THREE.Color(1, 0.2, 0.1) },
    uWarmEdge: { value: new THREE.Color(1, 0.6, 0) }, uRippleColor: { value: new THREE.Color(0.2, 0.9, 1) },
  };
  const targets = { base1: color('#000'), base2: color('#000'), fog: color('#000'), coolCore: color('#000'),
    coolEdge: color('#000'), warmCore: color('#000'), warmEdge: color('#000'), accent: color('#000'), white: color('#fff') };
  const group = new THREE.Group();
  group.scale.setScalar(0.1);
  group.position.y = -0.42;
  group.visible = false;
  scene.add(group);
  let terrain = null, cubes = null, material = null, cubeMaterial = null;
  const tmpM = new THREE.Matrix4(), tmpQ = new THREE.Quaternion(), tmpE = new THREE.Euler(), tmpP = new THREE.Vector3(),
    tmpS = new THREE.Vector3();

  function disposeMeshes() {
    for (const mesh of [terrain, cubes]) {
      if (!mesh) continue;
      group.remove(mesh);
      mesh.geometry.dispose();
      mesh.dispose?.();
    }
    terrain = null; cubes = null;
  }

  function build() {
    disposeMeshes();
    const n = topographyGridSize(settings.topographyTerrainDensity);
    const columns = topographyColumns(n);
    if (!material) {
      material = new THREE.ShaderMaterial({ uniforms: U, vertexShader: TERRAIN_VERTEX, fragmentShader: TERRAIN_FRAGMENT,
        transparent: true, depthWrite: true, side: THREE.FrontSide });
    }
    const mesh = new THREE.InstancedMesh(columnGeometry(THREE, columns.footprint), material, columns.count);
    for (let k = 0; k < columns.count; k += 1) {
      tmpM.makeTranslation(columns.positions[2 * k], 0.5, columns.positions[2 * k + 1]);
      mesh.setMatrixAt(k, tmpM);
    }
    mesh.instanceMatrix.needsUpdate = true;
    mesh.renderOrder = 2;
    mesh.frustumCulled = false;
    if (!cubeMaterial) {
      cubeMaterial = new THREE.MeshBasicMaterial({ color: new THREE.Color(0.34, 0.86, 1), transparent: true, opacity: 0.82,
        blending: THREE.AdditiveBlending, depthWrite: false });
    }
    const count = floatingCubeCount(settings);
    const cubeMesh = new THREE.InstancedMesh(new THREE.BoxGeometry(1, 1, 1), cubeMaterial, Math.max(1, count));
    cubeMesh.count = count;
    cubeMesh.renderOrder = 3;
    cubeMesh.frustumCulled = false;
    terrain = mesh;
    cubes = cubeMesh;
    group.add(terrain, cubes);
    st.built = true;
    st.grid = n;
    st.cubes = count;
    st.builds += 1;
    st.lastGood = { density: settings.topographyTerrainDensity, count: settings.topographyFloatingCount };
  }

  // Rebuilds after the density or cube-count slider settles; a failed build falls back once to the last good values.
  function scheduleRebuild(ms = 320) {
    deps.window.clearTimeout(st.rebuildTimer);
    st.rebuildTimer = deps.window.setTimeout(rebuildNow, ms);
  }
  function rebuildNow() {
    if (!st.built) return true;
    try {
      build();
      return true;
    } catch (err) {
      console.warn('sonic topography rebuild failed:', err);
      if (st.lastGood) {
        settings.topographyTerrainDensity = st.lastGood.density;
        settings.topographyFloatingCount = st.lastGood.count;
      }
      try {
        build();
        deps.onControlsChanged?.();
        deps.save?.();
        deps.toast?.('当前密度无法稳定运行，已恢复上一次设置');
      } catch (again) {
        console.warn('sonic topography fallback rebuild failed:', again);
        deps.toast?.('WebGL 地形恢复失败，请重新切换一次视觉预设');
      }
      return false;
    }
  }

  function easeColors(dt) {
    const k = Math.min(1, 5 * dt);
    const bg = settings.topographyBackgroundColor || '#03050A';
    targets.base1.set(bg);
    targets.base2.set(bg).lerp(targets.white, 0.12);
    targets.fog.set(settings.topographyFogColor || bg);
    targets.coolCore.set(settings.topographyCoolColor);
    targets.coolEdge.set(settings.topographyCoolColor).lerp(targets.base1, 0.35);
    targets.warmCore.set(settings.topographyWarmColor);
    targets.warmEdge.set(settings.topographyWarmColor).lerp(targets.base1, 0.35);
    targets.accent.set(settings.topographyAccentColor);
    U.uBase1.value.lerp(targets.base1, k);
    U.uBase2.value.lerp(targets.base2, k);
    U.uFog.value.lerp(targets.fog, k);
    U.uCoolCore.value.lerp(targets.coolCore, k);
    U.uCoolEdge.value.lerp(targets.coolEdge, k);
    U.uWarmCore.value.lerp(targets.warmCore, k);
    U.uWarmEdge.value.lerp(targets.warmEdge, k);
    U.uRippleColor.value.lerp(targets.accent, k);
    U.uGlow.value += (Math.min(220, Math.max(40, settings.topographyGlowIntensity)) / 100 - U.uGlow.value) * k;
    cubeMaterial.color.lerp(targets.accent, k);
    if (bg !== st.background) {
      st.background = bg;
      doc.documentElement.style.setProperty('--topography-background', bg);
    }
  }

  function writeRipples() {
    for (let i = 0; i < TOPOGRAPHY_RIPPLE_SLOTS; i += 1) {
      const s = ripples.slots[i];
      if (s.active && (st.time - s.start) * (s.type ? 20 : 15) > 8 * (s.type ? 8 : 15) + 240) s.active = false;
      U.uRipples.value[i].set(s.x, s.z, s.start, s.active ? s.strength : 0);
      U.uRippleTypes.value[i] = s.type;
    }
  }

  function updateCubes(dt, beat, energy) {
    if (!settings.topographyFloatingBlocks) { cubes.visible = false; return; }
    cubes.visible = true;
    const u = cubeDrive(beat, st.bassSmooth, energy);
    const m = cubes.count;
    for (let i = 0; i < m; i += 1) {
      floatingCube(i, m, st.time, settings, u, cube);
      tmpP.set(cube.x, cube.y, cube.z);
      tmpE.set(cube.rx, cube.ry, cube.rz);
      tmpQ.setFromEuler(tmpE);
      tmpS.set(cube.size, cube.size * cube.stretch, cube.size);
      tmpM.compose(tmpP, tmpQ, tmpS);
      cubes.setMatrixAt(i, tmpM);
    }
    cubes.instanceMatrix.needsUpdate = true;
    st.cubeOpacity += (cubeOpacityTarget(settings, u) - st.cubeOpacity) * Math.min(1, 8 * dt);
    cubeMaterial.opacity = st.cubeOpacity;
  }

  function update(dt, active) {
    const on = active;
    const body = doc.body;
    if (!on) {
      if (group.visible) group.visible = false;
      if (body.classList.contains('sonic-topography-preset')) body.classList.remove('sonic-topography-preset');
      return;
    }
    if (!st.built) {
      try { build(); } catch (err) { console.warn('sonic topography rebuild failed:', err); return; }
    }
    group.visible = true;
    if (!body.classList.contains('sonic-topography-preset')) body.classList.add('sonic-topography-preset');
    group.rotation.y += dt * (0.025 + 0.25 * settings.topographyMotionSpeed / 100);
    const playing = !!deps.audio?.isPlaying?.();
    updateBandLevels(levels, playing ? deps.bins : null, settings, deps.audio?.sampleRate?.(), dt);
    easeColors(dt);
    const su = deps.uniforms;
    const beat = su.uBeat.value;
    st.time += dt;
    st.bassSmooth += (su.uBass.value - st.bassSmooth) * Math.min(1, 6 * dt);
    topographyDrive(levels, beat, su.uEnergy.value, settings, drive);
    U.uTime.value = st.time;
    U.uSubBass.value = drive.subBass; U.uBass.value = drive.bass;
    U.uLowMid.value = levels[2]; U.uMid.value = levels[3]; U.uHighMid.value = levels[4];
    U.uPresence.value = levels[5]; U.uBrilliance.value = levels[6]; U.uAir.value = levels[7];
    U.uEnergy.value = drive.energy; U.uAmplitude.value = drive.amplitude; U.uWarmth.value = drive.warmth;
    U.uBrightness.value = drive.brightness; U.uSharpness.value = drive.sharpness; U.uSmoothness.value = drive.smoothness;
    U.uDensity.value = drive.density;
    autoTopographyRipples(ripples, beat, drive.sharpness, st.time, random);
    writeRipples();
    updateCubes(dt, beat, su.uEnergy.value);
  }

  // Click ripples: a press released without a drag, off the UI, on the field.
  const raycaster = new THREE.Raycaster();
  const plane = new THREE.Plane(new THREE.Vector3(0, 1, 0), 0.42);
  const ndc = new THREE.Vector2();
  const hit = new THREE.Vector3();
  let press = null;
  function rippleAt(clientX, clientY, seconds) {
    const w = Math.max(1, deps.window.innerWidth), h = Math.max(1, deps.window.innerHeight);
    ndc.set(clientX / w * 2 - 1, -(clientY / h) * 2 + 1);
    raycaster.setFromCamera(ndc, deps.camera);
    if (!raycaster.ray.intersectPlane(plane, hit)) return null;
    group.worldToLocal(hit);
    if (!fieldHit(hit.x, hit.z)) return null;
    const slot = startTopographyRipple(ripples, hit.x, hit.z, st.time, clickRippleStrength(seconds), 0);
    deps.boost?.('sonic-topography-ripple', 900);
    return slot;
  }
  const canvas = deps.canvas;
  if (canvas) {
    canvas.addEventListener('pointerdown', (e) => {
      if (!e.isPrimary || e.button === 2 || deps.overUi?.(e.target)) { press = null; return; }
      press = { x: e.clientX, y: e.clientY, t: deps.window.performance.now() };
    }, { signal: deps.signal });
    canvas.addEventListener('pointerup', (e) => {
      const p = press;
      press = null;
      if (!p || !group.visible || Math.hypot(e.clientX - p.x, e.clientY - p.y) > 6) return;
      rippleAt(e.clientX, e.clientY, (deps.window.performance.now() - p.t) / 1000);
    }, { signal: deps.signal });
  }

  return {
    state: st,
    levels,
    ripples,
    update,
    scheduleRebuild,
    rebuildNow,
    rippleAt,
    get visible() { return group.visible; },
    get instances() { return terrain ? terrain.count : 0; },
    dispose() {
      deps.window.clearTimeout(st.rebuildTimer);
      disposeMeshes();
      material?.dispose();
      cubeMaterial?.dispose();
      scene.remove(group);
    },
  };
}

// The cover particle field: shared uniforms, textures, the n×n grid and its bloom copy.
import { FIELD_VERTEX, FIELD_FRAGMENT, BLOOM_FRAGMENT } from './field-shaders.mjs';
import { coverGridSize, fieldVisibility } from './presets.mjs';
import { COVER_PLANE_SIZE, RIPPLE_SLOTS } from './ripples.mjs';
import { normalizeCoverResolution } from './visual-settings.mjs';

export function solidCanvas(document, size, fill) {
  const c = document.createElement('canvas');
  c.width = size;
  c.height = size;
  const ctx = c.getContext('2d');
  if (!ctx) throw new Error('2D canvas is unavailable');
  ctx.fillStyle = fill;
  ctx.fillRect(0, 0, size, size);
  return c;
}

function dotCanvas(document) {
  const c = document.createElement('canvas');
  c.width = 64;
  c.height = 64;
  const ctx = c.getContext('2d');
  if (!ctx) throw new Error('2D canvas is unavailable');
  const g = ctx.createRadialGradient(32, 32, 0, 32, 32, 31);
  g.addColorStop(0, 'rgba(255,255,255,0.96)');
  g.addColorStop(0.42, 'rgba(255,255,255,0.78)');
  g.addColorStop(0.72, 'rgba(255,255,255,0.22)');
  g.addColorStop(1, 'rgba(255,255,255,0)');
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, 64, 64);
  return c;
}

export function canvasTexture(THREE, canvas) {
  const tex = new THREE.CanvasTexture(canvas);
  tex.minFilter = THREE.LinearFilter;
  tex.magFilter = THREE.LinearFilter;
  tex.wrapS = THREE.ClampToEdgeWrapping;
  tex.wrapT = THREE.ClampToEdgeWrapping;
  tex.generateMipmaps = false;
  return tex;
}

class NumberUniform {
  constructor(value) { this.value = value; }
}

export function createSharedUniforms(THREE, document, ripples) {
  const dot = canvasTexture(THREE, dotCanvas(document));
  const rippleTex = new THREE.DataTexture(ripples.data, RIPPLE_SLOTS, 1, THREE.RGBAFormat, THREE.FloatType);
  rippleTex.minFilter = THREE.NearestFilter;
  rippleTex.magFilter = THREE.NearestFilter;
  rippleTex.needsUpdate = true;
  // Numeric uniforms get their own class so that writing a number every frame stays in place
  // (a field shared with objects would box every double written to it).
  const v = (value) => (typeof value === 'number' ? new NumberUniform(value) : { value });
  return {
    uTime: v(0), uBass: v(0), uMid: v(0), uTreble: v(0), uBeat: v(0), uEnergy: v(0), uBurstAmt: v(0),
    uVinylSpin: v(0), uPreset: v(0), uIntensity: v(0.85), uDepth: v(1), uPointScale: v(1), uSpeed: v(1),
    uTwist: v(0), uColorBoost: v(1.1), uScatter: v(0), uCoverRes: v(1), uBgFade: v(0.2), uBloomStrength: v(0.62),
    uBloomSize: v(2.65), uTintColor: v(new THREE.Color('#9db8cf')), uTintStrength: v(0),
    uCoverTex: v(canvasTexture(THREE, solidCanvas(document, 4, '#1c1c28'))),
    uPrevCoverTex: v(canvasTexture(THREE, solidCanvas(document, 4, '#1c1c28'))),
    uColorMixT: v(1), uEdgeTex: v(canvasTexture(THREE, solidCanvas(document, 4, 'rgba(128,0,0,255)'))),
    uRippleTex: v(rippleTex), uRipples: v(new Float32Array(RIPPLE_SLOTS * 4)), uClockTex: v(null), uRippleCount: v(0), uDotTex: v(dot), uHasCover: v(0),
    uHasDepth: v(0), uEdgeEnabled: v(1), uAiBoost: v(0), uMouseXY: v(new THREE.Vector2(-999, -999)),
    uMouseActive: v(0), uHandXY: v(new THREE.Vector2(-999, -999)), uHandActive: v(0), uGestureGrip: v(0),
    uPixel: v(1), uAlpha: v(0), uParticleDim: v(1), uFloatAlpha: v(0), uLoading: v(0),
  };
}

function buildGeometry(THREE, n, random) {
  const count = n * n;
  const pos = new Float32Array(count * 3);
  const uv = new Float32Array(count * 2);
  const rnd = new Float32Array(count);
  let k = 0;
  for (let j = 0; j < n; j += 1) {
    for (let i = 0; i < n; i += 1) {
      pos[k * 3] = (i / (n - 1) - 0.5) * COVER_PLANE_SIZE;
      pos[k * 3 + 1] = (j / (n - 1) - 0.5) * COVER_PLANE_SIZE;
      pos[k * 3 + 2] = 0;
      uv[k * 2] = (i + 0.5) / n;
      uv[k * 2 + 1] = (j + 0.5) / n;
      rnd[k] = random();
      k += 1;
    }
  }
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(pos, 3));
  g.setAttribute('aUv', new THREE.BufferAttribute(uv, 2));
  g.setAttribute('aRand', new THREE.BufferAttribute(rnd, 1));
  return g;
}

export function createParticleField(THREE, scene, uniforms, { resolution, random = Math.random }) {
  let n = coverGridSize(normalizeCoverResolution(resolution));
  let geometry = buildGeometry(THREE, n, random);
  // The shader variant (preset, mist) is compiled in; three.js keeps each compiled variant per material,
  // so switching back and forth costs a compile only the first time.
  const variant = { preset: 0, mist: 0 };
  const fieldMaterial = new THREE.ShaderMaterial({
    uniforms: { ...uniforms, uIsBloom: { value: 0 } },
    vertexShader: FIELD_VERTEX, fragmentShader: FIELD_FRAGMENT,
    defines: { FIELD_PRESET: 0, FIELD_MIST: 0 },
    transparent: true, depthWrite: false, blending: THREE.NormalBlending,
  });
  const bloomMaterial = new THREE.ShaderMaterial({
    uniforms: { ...uniforms, uIsBloom: { value: 1 } },
    vertexShader: FIELD_VERTEX, fragmentShader: BLOOM_FRAGMENT,
    defines: { FIELD_PRESET: 0, FIELD_MIST: 0 },
    transparent: true, depthWrite: false, depthTest: false, blending: THREE.AdditiveBlending,
  });
  function setVariant(preset, mist) {
    const p = Math.max(0, Math.round(Number(preset) || 0));
    const m = mist ? 1 : 0;
    if (p === variant.preset && m === variant.mist) return false;
    variant.preset = p;
    variant.mist = m;
    // The void preset parks every point fully transparent; only the loading mist shows there, so without
    // it the field is not drawn at all.
    const drawn = p !== 3 || m === 1;
    for (const mat of [fieldMaterial, bloomMaterial]) {
      mat.defines.FIELD_PRESET = p;
      mat.defines.FIELD_MIST = m;
      mat.needsUpdate = true;
      mat.visible = drawn;
    }
    return true;
  }
  const points = new THREE.Points(geometry, fieldMaterial);
  points.renderOrder = 1;
  points.frustumCulled = false;
  const bloom = new THREE.Points(geometry, bloomMaterial);
  bloom.renderOrder = 0;
  bloom.frustumCulled = false;
  bloom.visible = false;
  scene.add(bloom);
  scene.add(points);

  const visibility = { field: true, bloom: false, backCover: true };
  return {
    points,
    bloom,
    get size() { return n; },
    // Rebuilds the grid when the resolution changes its size; returns true when it did.
    setResolution(res) {
      const next = coverGridSize(normalizeCoverResolution(res));
      if (next === n) return false;
      const old = geometry;
      n = next;
      geometry = buildGeometry(THREE, n, random);
      points.geometry = geometry;
      bloom.geometry = geometry;
      old.dispose();
      return true;
    },
    variant,
    // Whether the back-cover layer shows on this preset (set by applyVisibility).
    get backCoverVisible() { return visibility.backCover; },
    // Per frame: no allocation (the loop calls it with the current preset and mist state).
    setVariant,
    // Compiles the mist variant of the current preset ahead of its first use (a track start).
    warm(renderer, scene, camera) {
      const { preset, mist } = variant;
      setVariant(preset, !mist);
      renderer.compile(scene, camera);
      setVariant(preset, mist);
    },
    // Per frame: no allocation.
    applyVisibility(preset, settings) {
      fieldVisibility(preset, settings, visibility);
      points.visible = visibility.field;
      bloom.visible = visibility.bloom;
    },
    dispose() {
      scene.remove(points);
      scene.remove(bloom);
      geometry.dispose();
      fieldMaterial.dispose();
      bloomMaterial.dispose();
    },
  };
}

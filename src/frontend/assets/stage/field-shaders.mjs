// GLSL of the cover particle field (presets 0–4, loading mist) and its bloom copy, as three.js r128 compiles it.
// Presets 5, 7 and 8 are branches of the same shader, kept in their own module.
import { FIELD_PRESET_VERTEX, FIELD_PRESET_DOT } from './layers/field-presets-glsl.mjs';

const NOISE = /* glsl */`
vec3 mod289(vec3 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec4 mod289(vec4 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec4 permute(vec4 x) { return mod289(((x * 34.0) + 1.0) * x); }
vec4 taylorInvSqrt(vec4 r) { return 1.79284291400159 - 0.85373472095314 * r; }
float snoise(vec3 v) {
  const vec2 C = vec2(1.0 / 6.0, 1.0 / 3.0);
  const vec4 D = vec4(0.0, 0.5, 1.0, 2.0);
  vec3 i = floor(v + dot(v, C.yyy));
  vec3 x0 = v - i + dot(i, C.xxx);
  vec3 g = step(x0.yzx, x0.xyz);
  vec3 l = 1.0 - g;
  vec3 i1 = min(g.xyz, l.zxy);
  vec3 i2 = max(g.xyz, l.zxy);
  vec3 x1 = x0 - i1 + C.xxx;
  vec3 x2 = x0 - i2 + C.yyy;
  vec3 x3 = x0 - D.yyy;
  i = mod289(i);
  vec4 p = permute(permute(permute(i.z + vec4(0.0, i1.z, i2.z, 1.0)) + i.y + vec4(0.0, i1.y, i2.y, 1.0))
    + i.x + vec4(0.0, i1.x, i2.x, 1.0));
  float n_ = 0.142857142857;
  vec3 ns = n_ * D.wyz - D.xzx;
  vec4 j = p - 49.0 * floor(p * ns.z * ns.z);
  vec4 x_ = floor(j * ns.z);
  vec4 y_ = floor(j - 7.0 * x_);
  vec4 x = x_ * ns.x + ns.yyyy;
  vec4 y = y_ * ns.x + ns.yyyy;
  vec4 h = 1.0 - abs(x) - abs(y);
  vec4 b0 = vec4(x.xy, y.xy);
  vec4 b1 = vec4(x.zw, y.zw);
  vec4 s0 = floor(b0) * 2.0 + 1.0;
  vec4 s1 = floor(b1) * 2.0 + 1.0;
  vec4 sh = -step(h, vec4(0.0));
  vec4 a0 = b0.xzyw + s0.xzyw * sh.xxyy;
  vec4 a1 = b1.xzyw + s1.xzyw * sh.zzww;
  vec3 p0 = vec3(a0.xy, h.x);
  vec3 p1 = vec3(a0.zw, h.y);
  vec3 p2 = vec3(a1.xy, h.z);
  vec3 p3 = vec3(a1.zw, h.w);
  vec4 norm = taylorInvSqrt(vec4(dot(p0, p0), dot(p1, p1), dot(p2, p2), dot(p3, p3)));
  p0 *= norm.x; p1 *= norm.y; p2 *= norm.z; p3 *= norm.w;
  vec4 m = max(0.6 - vec4(dot(x0, x0), dot(x1, x1), dot(x2, x2), dot(x3, x3)), 0.0);
  m = m * m;
  return 42.0 * dot(m * m, vec4(dot(p0, x0), dot(p1, x1), dot(p2, x2), dot(p3, x3)));
}
float hash11(float n) { return fract(sin(n) * 43758.5453123); }
`;

export const FIELD_VERTEX = /* glsl */`
uniform float uTime; uniform float uBass; uniform float uMid; uniform float uTreble; uniform float uBeat;
uniform float uEnergy; uniform float uBurstAmt; uniform float uVinylSpin; uniform float uPreset;
uniform float uIntensity; uniform float uDepth; uniform float uPointScale; uniform float uSpeed; uniform float uTwist;
uniform float uColorBoost; uniform float uScatter; uniform float uCoverRes; uniform float uBgFade;
uniform float uBloomSize; uniform vec3 uTintColor; uniform float uTintStrength;
uniform sampler2D uCoverTex; uniform sampler2D uPrevCoverTex; uniform float uColorMixT; uniform sampler2D uEdgeTex;
uniform vec4 uRipples[12]; uniform float uRippleCount; uniform float uHasCover; uniform float uHasDepth; uniform float uEdgeEnabled;
uniform float uAiBoost; uniform vec2 uMouseXY; uniform float uMouseActive; uniform vec2 uHandXY;
uniform float uHandActive; uniform float uGestureGrip; uniform float uPixel; uniform float uLoading;
uniform float uIsBloom; uniform float uAlpha; uniform float uParticleDim; uniform float uBloomStrength;
attribute vec2 aUv;
attribute float aRand;
// A point is one vertex, so everything constant over it is finished here and the fragment
// shaders only add the round dot and its rim.
varying vec3 vColor;
varying float vAlpha;
varying vec2 vRim;
${NOISE}
vec3 coverAt(vec2 uv) {
  vec3 cur = texture2D(uCoverTex, uv).rgb;
  if (uColorMixT >= 1.0) return cur; // the previous cover is read only while the cross-fade runs
  vec3 prev = texture2D(uPrevCoverTex, uv).rgb;
  return mix(prev, cur, clamp(uColorMixT, 0.0, 1.0));
}
vec3 baseColor(vec2 uv) {
  vec3 def = mix(vec3(0.36, 0.28, 0.72), mix(vec3(0.85, 0.55, 0.95), vec3(0.45, 0.78, 0.95), uv.x), uv.y);
  if (uHasCover <= 0.0) return def;
  return mix(def, coverAt(uv), uHasCover);
}
${FIELD_PRESET_VERTEX}
void main() {
  float t = uTime * uSpeed;
  vec2 suv = clamp(aUv, 0.0012, 0.9988);
#if FIELD_PRESET == 3 || FIELD_PRESET == 7
  vec3 col = vec3(0.0); // these presets set every point's colour themselves: no cover reads
#else
  vec3 col = baseColor(suv);
#endif
  float alpha = 1.0;
  vec4 ana = texture2D(uEdgeTex, suv);
  float depth = ana.r; float edge = ana.g; float fmask = ana.b;
  float K = 1.6 * uIntensity;
  // The preset and the mist are compiled in (FIELD_PRESET, FIELD_MIST): a software rasteriser pays for
  // every branch a shader holds, taken or not.
  const int preset = FIELD_PRESET;
  vec3 p = position;
  float A = 0.0;
  // Ripples (height only on preset 0; brightness everywhere).
  float rip = 0.0;
  // Live ripples come packed first in a uniform array: no texture reads per vertex, and the loop
  // ends at the last live one.
  for (int i = 0; i < 12; i++) {
    if (float(i) >= uRippleCount) break;
    vec4 s = uRipples[i];
    float a = s.z;
    float d = distance(position.xy, s.xy);
    float env = smoothstep(0.0, 0.06, a) * (1.0 - smoothstep(0.7, 1.0, a / 2.0));
    float w = 0.55 + 0.8 * a;
    float bulge = exp(-d * d / (2.0 * w * w)) * (1.0 - smoothstep(0.0, 0.55, a / 2.0));
    float ringX = (d - 2.1 * a) / (0.4 + 0.22 * a);
    float ring = exp(-ringX * ringX);
    float c = (bulge * 2.4 + ring * 1.3) * env * s.w;
    rip += c;
    A = max(A, c);
  }
#if FIELD_PRESET == 5 || FIELD_PRESET == 7 || FIELD_PRESET == 8
  fieldPreset(t, p, col, alpha, A);
#elif FIELD_PRESET == 1
  {
    float spin = 0.12 * t;
    float ang = 6.2831853 * aUv.x + spin;
    float flow = fract(aUv.y - 0.08 * t * (1.0 + 0.55 * uBass));
    float z = (flow - 0.5) * 9.0;
    float radius = 2.0 - 0.28 * uBass * K + sin(5.0 * ang + 1.4 * z + 2.2 * t) * 0.1 * (uMid + uTreble) * K;
    p = vec3(cos(ang) * radius, sin(ang) * radius, z);
    col = baseColor(clamp(vec2(aUv.x, flow), 0.0012, 0.9988)) * (0.4 + 0.7 * smoothstep(-4.5, 4.5, z));
  }
#elif FIELD_PRESET == 2
  {
    float lon = 6.2831853 * aUv.x;
    float lat = (aUv.y - 0.5) * 3.14159265;
    float radius = 2.2 * (1.0 + 0.35 * uBass * K) + snoise(vec3(1.5 * lon, 1.5 * lat, 0.7 * t)) * uTreble * 0.85 * K;
    vec3 sp = vec3(radius * cos(lat) * sin(lon), radius * sin(lat), radius * cos(lat) * cos(lon));
    float r = 0.18 * t;
    p = vec3(sp.x * cos(r) + sp.z * sin(r), sp.y, -sp.x * sin(r) + sp.z * cos(r));
  }
#elif FIELD_PRESET == 3
  {
    p = vec3(position.xy, -90.0);
    alpha = 0.0;
    col = vec3(0.0);
  }
#elif FIELD_PRESET == 4
  {
    vec2 q = (aUv - 0.5) * 5.12;
    float d = length(q);
    float h = smoothstep(1.08, 1.55, uCoverRes);
    float edgeGuard = mix(1.0, 0.38, h), depthGuard = mix(1.0, 0.44, h);
    float grooveGuard = mix(1.0, 0.48, h), beatGuard = mix(1.0, 0.36, h);
    float bass = smoothstep(0.08, 0.78, uBass + 0.82 * uBeat);
    float high = smoothstep(0.05, 0.46, uTreble);
    float cs = cos(uVinylSpin), sn = sin(uVinylSpin);
    float sc = 1.0 + 0.012 * bass * beatGuard + 0.026 * uBeat * beatGuard;
    vec2 rp = vec2(q.x * cs - q.y * sn, q.x * sn + q.y * cs) * sc;
    alpha = 1.0 - smoothstep(2.44, 2.51, d);
    float border = exp(-pow((d - 1.18) / 0.064, 2.0)) * edgeGuard;
    float z;
    if (d < 1.198) {
      vec2 luv = clamp(q / 2.36 + 0.5, 0.0012, 0.9988);
      vec3 lc = coverAt(luv);
      if (h > 0.001) {
        vec3 soft = (coverAt(luv + vec2(0.0026, 0.0)) + coverAt(luv - vec2(0.0026, 0.0))
          + coverAt(luv + vec2(0.0, 0.0026)) + coverAt(luv - vec2(0.0, 0.0026))) * 0.25;
        lc = mix(lc, soft, 0.42 * h);
      }
      lc = mix(baseColor(luv), lc, uHasCover);
      float inside = 1.0 - smoothstep(1.168, 1.198, d);
      lc *= 1.02 + 0.1 * (1.0 - smoothstep(0.0, 1.18, d));
      lc = mix(lc, vec3(1.0), 0.54 * border);
      col = mix(col, lc, inside);
      z = 0.04 + 0.026 * border * depthGuard + 0.018 * uBeat * beatGuard;
      A = max(A, 0.3 * border + 0.075 * bass * beatGuard + 0.075 * uBeat * beatGuard);
    } else {
      float n = (d - 1.18) / 1.28;
      float ang = atan(rp.y, rp.x);
      float groove = 0.5 + 0.5 * sin((d - 1.18) * mix(98.0, 58.0, h));
      float fine = 0.5 + 0.5 * sin((d - 1.18) * mix(170.0, 92.0, h) + 3.0 * aRand);
      float tick = smoothstep(0.82, 0.995, hash11(floor((ang + 3.14159265) * 38.0) + 2.1 * floor(72.0 * d)));
      vec3 vc = vec3(0.052, 0.054, 0.058) + 0.052 * grooveGuard * groove + 0.026 * grooveGuard * fine;
      vc = mix(vc, 0.32 * col, 0.18 * (1.0 - n));
      float rim = exp(-pow((d - 2.41) / 0.055, 2.0)) * edgeGuard;
      vc = mix(vc, vec3(0.92, 0.94, 0.94), max(0.92 * border, 0.26 * rim));
      vc += vec3(tick * high * (0.06 + 0.12 * border) * grooveGuard);
      col = vc;
      z = 0.01 * groove * grooveGuard + 0.024 * border * depthGuard + 0.016 * bass * n * K * beatGuard
        + 0.01 * tick * high * grooveGuard;
      A = max(A, 0.32 * border + 0.12 * rim + 0.11 * bass * n * beatGuard + 0.1 * tick * high * grooveGuard
        + 0.08 * uBeat * n * beatGuard);
    }
    p = vec3(rp, z);
  }
#else
  {
    // Each noise term is skipped while its drive is zero (it would add nothing).
    float mid = 0.0, treble = 0.0, bassB = 0.0;
    if (uMid * K > 0.0) {
      float mask = 0.55 + 0.45 * snoise(vec3(0.4 * p.x, 0.4 * p.y, 0.18 * t));
      mid = (0.6 * snoise(vec3(1.4 * p.x, 1.4 * p.y, 0.55 * t))
        + 0.4 * snoise(vec3(2.8 * p.x + 5.0, 2.8 * p.y - 3.0, 0.85 * t))) * uMid * 0.55 * mask * K;
    }
    if (uTreble * K > 0.0) treble = snoise(vec3(6.5 * p.x, 6.5 * p.y, 3.5 * t + 4.0 * aRand)) * uTreble * 0.18 * K;
    if (uBass * K > 0.0) bassB = snoise(vec3(0.35 * p.x, 0.35 * p.y, 0.4 * t)) * uBass * 0.42 * K;
    float relief = (depth - 0.5) * uAiBoost * uDepth * 1.4 * uHasDepth;
    p.z = 1.3 * rip + mid + treble + bassB + relief;
  }
#endif
  if (preset == 0 && uMouseActive > 0.5) {
    float d = distance(p.xy, uMouseXY);
    if (d < 1.0) p.z += (1.0 - d) * (1.0 - d) * 0.55;
  }
  if (uHandActive > 0.01) {
    float d = distance(p.xy, uHandXY);
    if (d < 1.55) {
      float hp = pow((1.55 - d) / 1.55, 2.0) * uHandActive;
      p.z += 1.10 * hp;
      vec2 dir = d > 0.0001 ? (p.xy - uHandXY) / d : vec2(0.0);
      p.xy += dir * 0.28 * hp;
    }
  }
  if (uGestureGrip > 0.001) {
    float g = clamp(uGestureGrip, 0.0, 1.0);
    float w = 0.5 + 0.5 * sin(2.2 * uTime + 6.2831853 * aRand);
    p.xy *= mix(1.0, 0.66 + 0.035 * w, g);
    p.z += g * (0.18 + 0.22 * uBass + 0.1 * w);
  }
  if (uScatter > 0.001) {
    float sa = 6.2831853 * aRand;
    p.xy += vec2(cos(sa), sin(sa)) * uScatter * (0.05 + 0.1 * uTreble);
  }
  if (preset == 0 && uTwist > 0.001) {
    float ta = uTwist * p.z * 0.6;
    p.xy = vec2(p.x * cos(ta) - p.y * sin(ta), p.x * sin(ta) + p.y * cos(ta));
  }
  float L = dot(col, vec3(0.299, 0.587, 0.114));
  float G = 1.0 - smoothstep(0.025, 0.115, L);
  float E = uEdgeEnabled * edge * (preset == 4 ? mix(1.0, 0.42, smoothstep(1.08, 1.55, uCoverRes)) : 1.0);
  float vEdge = E * (preset >= 4 ? 0.22 : 1.0) * (1.0 - G);
  col = pow(max(col, vec3(0.0)), vec3(1.0 / max(0.35, uColorBoost)));
  col = mix(col, col + 0.2, E * (preset >= 4 ? 0.2 : 0.5) * (1.0 - G));
  float brightest = max(col.r, max(col.g, col.b));
  col = mix(col, uTintColor * max(0.24, 1.12 * brightest), clamp(uTintStrength, 0.0, 1.0) * (1.0 - G));
  float B;
  if (preset == 4) B = 0.94 + 0.64 * A + 0.08 * uBass + 0.12 * E + 0.05 * uEnergy + 0.16 * uBeat + 0.16 * uBurstAmt;
  else B = 0.82 + 0.55 * A + 0.1 * uBass + 0.3 * E + 0.05 * uEnergy + 0.4 * uBurstAmt;
  B = fieldPresetBrightness(preset, A, B);
  float vRipple = clamp(1.5 * A, 0.0, 1.0);
  if (preset == 0 && uHasDepth > 0.5) B *= mix(1.0, 0.55, uBgFade * (1.0 - fmask));
  B += 0.22 * uGestureGrip;
  float mistSize = 1.0;
#if FIELD_MIST
  if (uLoading > 0.001) {
    float s = hash11(931.7 * aRand);
    float layer = floor(4.0 * s);
    float ln = (layer + 0.5) / 4.0;
    vec2 curl = vec2(snoise(vec3(aRand * 13.0, 0.21 * uTime, layer)), snoise(vec3(aRand * 11.0 + 7.0, 0.19 * uTime, layer + 3.0)));
    float ang = 6.2831853 * aRand + uTime * (0.16 + 0.18 * s) + 1.85 * snoise(vec3(aRand * 5.0, 0.1 * uTime, 1.0));
    float radius = mix(1.35, 3.15, sqrt(hash11(127.3 * aRand))) * (1.0 + 0.13 * sin(0.42 * uTime + 7.0 * aRand));
    float b = 0.5 + 0.5 * sin(uTime * (0.82 + 0.55 * s) + 17.0 * aRand);
    float ribbon = sin(ang * (1.35 + 0.55 * ln) + 0.34 * uTime + 4.0 * s);
    float glow = smoothstep(0.88, 0.997, hash11(1501.0 * aRand + 17.0 * layer));
    vec3 mp = vec3(cos(ang) * radius * (1.24 + 0.16 * curl.x) + 0.72 * curl.x,
      sin(0.82 * ang + 0.25 * ribbon) * radius * (0.56 + 0.1 * ln) + 0.62 * curl.y,
      4.85 * (ln - 0.5) + 0.56 * curl.x + 0.36 * b + 0.24 * ribbon);
    vec3 mc = mix(vec3(0.62, 0.86, 0.84), vec3(0.36, 0.46, 0.78), s);
    mc = mix(mc, vec3(0.94, 1.0, 0.97), glow * (0.45 + 0.35 * b));
    col = mix(col, mc, 0.78 * uLoading);
    B = mix(B, 0.2 + 0.18 * b + 0.06 * abs(curl.x) + glow * (0.72 + 0.24 * abs(ribbon)), uLoading);
    alpha = mix(alpha, 0.08 + 0.11 * b + 0.11 * (0.34 + 0.66 * glow) + 0.3 * glow, uLoading);
    p = mix(p, mp, uLoading);
    mistSize = mix(1.0, 1.26 + 0.24 * b + 0.14 * abs(ribbon) + 0.78 * glow, uLoading);
  }
#endif
  vec4 mv = modelViewMatrix * vec4(p, 1.0);
  gl_Position = projectionMatrix * mv;
  float depthSize = 36.0 / max(0.5, -mv.z);
  float size;
  if (preset == 4) size = clamp(depthSize * (0.9 + 0.62 * (0.3 * uBass + 0.18 * uMid + 0.22 * uTreble + 0.3 * uBeat)), 1.05, 3.9);
  else size = clamp(depthSize * (1.0 + 0.7 * A + 0.55 * E + 0.3 * uBeat + 0.5 * uBurstAmt), 1.05, 4.95);
  size = fieldPresetSize(preset, depthSize, size);
  gl_PointSize = size * mistSize * uPixel * uPointScale * (uIsBloom > 0.5 ? uBloomSize : 1.0);
  if (uIsBloom > 0.5) {
    vColor = min(col * (0.55 + 0.62 * B) + vec3(0.22, 0.18, 0.1) * 0.35 * vEdge, vec3(1.8));
    vAlpha = uAlpha * uBloomStrength * uParticleDim * (1.0 + 0.65 * vRipple) * 0.55 * alpha * (1.0 - 0.92 * G);
    vRim = vec2(0.0);
  } else {
    vec3 c = col * B;
    c = mix(c, 1.3 * c + 0.05, 0.35 * vEdge);
    c = mix(c, c * 1.2, 0.4 * vRipple);
    float lum = dot(c, vec3(0.299, 0.587, 0.114));
    float nonBlack = 1.0 - G;
    vColor = c;
    vAlpha = alpha * uAlpha * uParticleDim;
    vRim = vec2(0.38 * smoothstep(0.5, 0.82, lum) * nonBlack, 0.2 * (1.0 - smoothstep(0.2, 0.5, lum)) * nonBlack);
  }
  // A point too faint to move any 8-bit pixel by half a step is not rasterised at all: its centre goes
  // beyond the far plane (the dot's alpha is at most 0.96; the bloom's colour at most 1.8). A bloom point
  // whose every fragment the bloom shader would discard (alpha below 0.01 at its centre) goes too: the
  // faint dust of the galaxy and the clock is most of the field, and a bloom point is 2.65 times as wide.
  float reach = uIsBloom > 0.5 ? 0.92 * vAlpha * max(vColor.r, max(vColor.g, vColor.b)) : 0.96 * vAlpha;
  if (reach < 0.0019 || (uIsBloom > 0.5 && 0.9216 * vAlpha < 0.01)) {
    gl_Position = vec4(0.0, 0.0, 2.0, 1.0);
    gl_PointSize = 0.0;
  }
}
`;

// The round dot: the same radial falloff the dot texture holds (0.96 → 0.78 → 0.22 → 0 at 0, 0.42,
// 0.72 and 1 of its 31/32 radius), computed instead of sampled — a texture read per fragment is the
// dearest step of a software rasteriser. `d`: distance from the point's centre, 1 at its edge.
// Written without branches: a software rasteriser runs every branch of a fragment quad anyway.
export const DOT = /* glsl */`
float dotAlpha(float d) {
  float r = d * 1.03226;
  return max(0.0, 0.96 - 0.4286 * r - 1.4381 * max(0.0, r - 0.42) + 1.081 * max(0.0, r - 0.72));
}
`;

export const FIELD_FRAGMENT = /* glsl */`
varying vec3 vColor; varying float vAlpha; varying vec2 vRim;
${DOT}
${FIELD_PRESET_DOT}
void main() {
  float d = 2.0 * length(gl_PointCoord - 0.5);
  float a = presetDot(dotAlpha(d), d);
  if (a < 0.02) discard;
  // A kept fragment lies inside d = 0.944, where the rim's outer fall (0.94 to 1.08) has not begun.
  float rim = smoothstep(0.44, 0.94, d) * a;
  vec3 c = vColor * (1.0 - vRim.x * rim) * (1.0 + vRim.y * rim);
  gl_FragColor = vec4(clamp(c, 0.0, 1.6), a * vAlpha);
}
`;

export const BLOOM_FRAGMENT = /* glsl */`
varying vec3 vColor; varying float vAlpha;
${DOT}
void main() {
  float a = dotAlpha(2.0 * length(gl_PointCoord - 0.5));
  float alpha = a * a * vAlpha;
  if (alpha < 0.01) discard;
  gl_FragColor = vec4(vColor, alpha);
}
`;

// GLSL of the field presets 5 (galaxy), 7 (hexagram rings) and 8 (particle clock): branches of the field's
// vertex shader, its brightness and size, and the crisper dot of presets 7 and 8. Each point's role comes from
// its grid position aUv; aRand seeds it. The field compiles one variant per preset (FIELD_PRESET), so each
// variant holds only its own branch.

export const FIELD_PRESET_VERTEX = /* glsl */`
#if FIELD_PRESET == 5
void galaxyPreset(float t, vec3 cover, inout vec3 p, inout vec3 col, inout float alpha, inout float A) {
  float u = aUv.x, v = aUv.y;
  float bassGlow = 0.34 * smoothstep(0.07, 0.78, uBass) + 0.014 * uBeat;
  float midGlow = 0.42 * smoothstep(0.07, 0.62, uMid);
  float highGlow = 0.46 * smoothstep(0.04, 0.46, uTreble);
  float trans = clamp(uBurstAmt, 0.0, 1.0);
  if (v < 0.8) {
    float warp = 0.11 * snoise(vec3(0.42 * u, 1.7 * v, 0.026 * t)) + 0.045 * (hash11(73.1 * aRand) - 0.5);
    float w = clamp(v + warp, 0.0, 0.8);
    float bc = w / 0.8 * 5.65 + 0.62 * snoise(vec3(0.82 * u, 2.25 * v, 0.032 * t));
    float band = floor(bc);
    float local = fract(bc + 0.18 * hash11(9.13 * band + 2.4 * aRand));
    float n = clamp((band + 0.5) / 5.65, 0.0, 1.0);
    float s = hash11(19.17 * band + 31.0 * aRand);
    float flow = fract(u + t * (0.0034 + 0.0038 * n + 0.0022 * s) + 0.53 * s);
    float arc = (flow - 0.5) * 3.14159265 * (1.35 + 0.72 * n + 0.24 * s);
    float sr = 9.2 + 11.8 * n + 6.0 * s + 2.9 * local;
    float x = cos(0.72 * arc + 0.92 * n + 1.3 * s) * sr + (flow - 0.5) * (13.5 + 9.5 * n);
    float phase = 6.2831853 * flow * (0.55 + 0.24 * n + 0.1 * s) + t * (0.01 + 0.007 * n) + 5.7 * s;
    float broad = 0.92 * sin(phase);
    float fine = 0.045 * sin(phase * (1.36 + 0.62 * s) - 0.044 * t + 5.0 * s);
    float yb = (n - 0.5) * 13.2 + sin(arc + 2.2 * n + 5.3 * s) * (2.3 + 1.6 * n) + 1.85 * (s - 0.5)
      + 0.92 * snoise(vec3(2.0 * n, 0.62 * flow, s));
    float rq = (local - (0.43 + 0.18 * (s - 0.5))) / (0.25 + 0.04 * s);
    float ridge = exp(-rq * rq);
    float softMask = smoothstep(0.01, 0.12, v) * (1.0 - smoothstep(0.72, 0.81, v));
    float rn = 0.74 * snoise(vec3(1.18 * flow + s, 2.0 * n, 0.018 * t));
    float layer = mix(-23.5, 15.5, n) + 6.0 * (s - 0.5);
    p = vec3(x + 1.4 * rn + 0.22 * sin(0.012 * t + 8.0 * s), yb + broad + fine + (local - 0.5) * (0.58 + 0.14 * ridge),
      layer + 1.35 * broad + 1.85 * rn);
    float pl = 0.5 + 0.5 * sin(phase * (1.7 + 0.9 * s) - 0.32 * t + 6.0 * s);
    vec3 aurora = mix(mix(vec3(0.52, 0.86, 1.0), vec3(0.7, 0.58, 1.0), n), vec3(0.96, 0.98, 0.92), 0.05 * bassGlow);
    alpha = (0.18 + 0.78 * ridge + 0.035 * pl * highGlow + 0.025 * bassGlow) * softMask * (0.96 + 0.02 * trans);
    col = mix(cover, aurora, 0.62 + 0.22 * ridge) * (0.76 + 0.86 * ridge + 0.05 * pl * highGlow + 0.04 * bassGlow);
    A = max(A, ridge * (0.12 + 0.05 * midGlow) + 0.045 * pl * highGlow + 0.03 * bassGlow);
  } else {
    float q = (v - 0.8) / 0.2;
    float s = hash11(917.0 * aRand + floor(130.0 * q));
    float drift = fract(u + t * (0.0014 + 0.0048 * s) + 0.63 * s);
    float cluster = snoise(vec3(2.0 * s, 3.2 * q, 0.007 * t));
    p = vec3((drift - 0.5) * (45.0 + 22.0 * s) + 3.4 * cluster,
      22.0 * (hash11(331.0 * aRand + 5.0 * s) - 0.5) + 0.86 * sin(t * (0.018 + 0.028 * s) + 7.0 * s),
      mix(-32.0, 18.0, s) + 1.05 * sin(t * (0.02 + 0.032 * s) + 8.0 * aRand));
    float tw = pow(0.5 + 0.5 * sin(t * (0.24 + 0.42 * s) + 17.0 * aRand), 5.0);
    float presence = smoothstep(0.22, 0.98, hash11(661.0 * aRand + floor(160.0 * q)));
    alpha = presence * (0.16 + 0.46 * tw + 0.025 * highGlow + 0.018 * bassGlow) * (1.0 - 0.06 * q);
    col = mix(cover, vec3(0.92, 0.97, 1.0), 0.62 + 0.14 * tw) * (0.72 + 0.62 * tw + 0.025 * bassGlow);
    A = max(A, 0.055 * tw * highGlow + 0.03 * presence * bassGlow);
  }
  if (trans > 0.001) {
    float b = smoothstep(0.0, 1.0, trans);
    vec2 dir = normalize(p.xy + 0.3 * vec2(hash11(41.0 * aRand) - 0.5, hash11(57.0 * aRand) - 0.5) + vec2(1e-4));
    p.xy += dir * 0.026 * b + 0.06 * b * vec2(snoise(vec3(0.1 * p.xy, 0.1 * t)), snoise(vec3(0.1 * p.yx, 0.1 * t + 3.0)));
    p.xy *= 1.0 + 0.014 * b;
    p.z += 0.18 * b * (hash11(123.0 * aRand) - 0.5);
    alpha *= 0.86 + 0.22 * b;
    A = max(A, 0.1 * b);
  }
}
void fieldPreset(float t, inout vec3 p, inout vec3 col, inout float alpha, inout float A) {
  galaxyPreset(t, col, p, col, alpha, A);
}
#elif FIELD_PRESET == 7
void hexagramPreset(float t, inout vec3 p, inout vec3 col, inout float alpha, inout float A) {
  float u = aUv.x, v = aUv.y;
  vec3 gA = vec3(1.0, 0.82, 0.42), gB = vec3(1.0, 0.94, 0.72), cA = vec3(0.34, 0.88, 1.0), cB = vec3(0.72, 1.0, 1.0);
  float bassFlash = smoothstep(0.08, 0.74, uBass);
  float highSpark = smoothstep(0.035, 0.48, uTreble);
  float flash = clamp(0.76 * smoothstep(0.025, 0.68, uBeat) + 0.3 * bassFlash + 0.2 * highSpark + 0.58 * uBurstAmt, 0.0, 1.38);
  float s = hash11(1447.0 * aRand);
  if (v < 0.58) {
    float l = v / 0.58;
    bool down = l >= 0.5;
    float local = (down ? l - 0.5 : l) * 2.0;
    float edgeIndex = min(2.0, floor(3.0 * local));
    float e = fract(3.0 * local);
    float side = fract(9.0 * u);
    float rot = down ? -1.5707963 : 1.5707963;
    float R = 2.72 + 0.055 * bassFlash + 0.01 * sin(0.42 * t + 6.0 * s);
    float a0 = rot + edgeIndex * 2.0943951, a1 = a0 + 2.0943951;
    vec2 c0 = vec2(cos(a0), sin(a0)) * R, c1 = vec2(cos(a1), sin(a1)) * R;
    vec2 along = c1 - c0;
    vec2 tangent = normalize(along);
    vec2 normal = vec2(-tangent.y, tangent.x);
    float shimmer = sin(42.0 * 3.14159265 * e - t * (1.75 + 0.46 * s) + 6.28 * s);
    vec2 xy = c0 + along * e + normal * ((side - 0.5) * (0.03 + 0.008 * highSpark) + 0.0045 * shimmer)
      + tangent * 0.012 * (s - 0.5);
    p = vec3(xy, 0.18 + 0.2 * (s - 0.5) + 0.035 * flash);
    float k0 = e / 0.022, k1 = (1.0 - e) / 0.022, km = (e - 0.5) / 0.03;
    float corner = max(exp(-k0 * k0), exp(-k1 * k1));
    float midLine = 0.32 * exp(-km * km);
    float gate = smoothstep(0.05, 0.36, side) * (1.0 - smoothstep(0.64, 0.98, side));
    float dotted = 0.68 + 0.32 * pow(max(0.0, 0.5 * shimmer + 0.5), 6.0);
    vec3 c = mix(gA, cA, smoothstep(-1.7, 1.7, down ? xy.x + 0.34 : xy.x - 0.28));
    c = mix(c, gB, clamp(0.54 * corner + 0.08 * flash, 0.0, 1.0));
    c = mix(c, cB, 0.36 * smoothstep(0.82, 1.0, xy.x / R));
    col = c * (0.92 + 0.66 * dotted + corner * (2.1 + 0.7 * flash) + midLine);
    alpha = (0.36 + 0.42 * dotted + 0.54 * corner + 0.16 * midLine) * gate;
    A = max(A, corner * (0.6 + 0.46 * flash) + 0.1 * dotted * highSpark + 0.18 * midLine);
  } else if (v < 0.84) {
    float rr = 8.0 * (v - 0.58) / 0.26;
    float ring = min(7.0, floor(rr));
    float rl = fract(rr);
    float turn = ring >= 4.0 ? -1.0 : 1.0;
    float ang = 6.2831853 * u + turn * t * (0.05 + 0.006 * ring);
    float rad = 1.28 + 0.255 * ring + 0.054 * rl + 0.008 * sin(5.0 * ang + 0.45 * t + 4.0 * s);
    float broken = smoothstep(0.18, 0.88, hash11(floor(u * (130.0 + 19.0 * ring)) + 41.3 * ring));
    float dash = pow(0.5 + 0.5 * sin(ang * (34.0 + 5.0 * ring) - t * (1.7 + 0.1 * ring)), 5.0);
    p = vec3(cos(ang) * rad, sin(ang) * rad, -0.08 + 0.018 * ring + 0.16 * (s - 0.5));
    vec3 c = mix(gA, cA, smoothstep(0.06, 0.96, 0.5 * sin(ang + 0.44 * ring) + 0.5));
    c = mix(c, gB, clamp(0.25 * dash + 0.08 * flash, 0.0, 1.0));
    col = c * (0.48 + 0.82 * dash + 0.34 * broken + 0.16 * flash);
    alpha = (0.09 + 0.32 * dash + 0.14 * broken) * (0.72 + 0.18 * highSpark);
    A = max(A, 0.13 * dash * highSpark + 0.11 * flash);
  } else if (v < 0.955) {
    float q = (v - 0.84) / 0.115;
    float ang = 6.2831853 * u + 0.16 * sin(6.0 * q + 0.22 * t);
    float rad = mix(3.15, 4.95, q) + 0.14 * snoise(vec3(0.45 * ang, 3.0 * q, 0.045 * t));
    p = vec3(cos(ang) * rad, sin(0.97 * ang + 0.3 * s) * rad, -0.26 - 0.34 * q + 0.28 * (s - 0.5));
    float wave = pow(0.5 + 0.5 * sin(42.0 * ang + 16.0 * q - 1.25 * t + 6.28 * s), 4.0);
    col = mix(0.82 * gA, 0.72 * cA, smoothstep(-0.6, 0.8, cos(ang - 0.4))) * (0.34 + 0.5 * wave + 0.16 * flash);
    alpha = (0.055 + 0.16 * wave) * (1.0 - smoothstep(0.84, 1.0, q));
    A = max(A, 0.07 * wave + 0.08 * flash);
  } else {
    float q = (v - 0.955) / 0.045;
    float d = hash11(991.0 * s + floor(320.0 * u));
    float ang = 6.2831853 * u + t * (0.018 + 0.03 * d);
    float rad = mix(1.0, 5.3, pow(d, 0.68));
    p = vec3(cos(ang) * rad, sin(0.84 * ang + 5.0 * d) * 0.64 * rad, mix(-1.2, 0.65, q) + 0.1 * sin(0.26 * t + 8.0 * d));
    float tw = pow(0.5 + 0.5 * sin(t * (0.62 + 1.2 * d) + 19.0 * aRand), 8.0);
    alpha = (0.015 + 0.13 * tw + 0.045 * flash) * smoothstep(0.03, 0.56, q);
    col = mix(gA, cA, d) * (0.36 + 0.64 * tw + 0.18 * flash);
    A = max(A, tw * (0.08 + 0.15 * highSpark) + 0.08 * flash);
  }
}
void fieldPreset(float t, inout vec3 p, inout vec3 col, inout float alpha, inout float A) {
  hexagramPreset(t, p, col, alpha, A);
}
#elif FIELD_PRESET == 8
uniform sampler2D uClockTex;
void clockPreset(float t, vec3 cover, inout vec3 p, inout vec3 col, inout float alpha, inout float A) {
  float u = aUv.x, v = aUv.y;
  float s = hash11(1777.0 * aRand + floor(240.0 * u) + 3.1 * floor(180.0 * v));
  float mask = texture2D(uClockTex, aUv).r;
  float digit = smoothstep(0.035, 0.74, mask);
  float outline = smoothstep(0.03, 0.18, mask) * (1.0 - smoothstep(0.78, 1.0, mask));
  float dtw = pow(0.5 + 0.5 * sin(t * (0.64 + 0.82 * s) + 16.0 * aRand), 7.0);
  float stw = pow(0.5 + 0.5 * sin(t * (0.38 + 0.7 * s) + 23.0 * aRand), 6.0);
  float breath = 0.5 + 0.5 * sin(0.52 * t);
  vec3 tp = vec3((u - 0.5) * 10.15 + 0.022 * (s - 0.5) + 0.01 * sin(0.18 * t + 6.28 * s),
    (v - 0.5) * 2.74 + 0.018 * (hash11(43.0 * aRand) - 0.5) + 0.008 * cos(0.15 * t + 5.31 * s),
    0.18 + 0.16 * outline + 0.04 * dtw + 0.018 * breath);
  float ang = 6.2831853 * s + t * (0.01 + 0.018 * s);
  float rad = mix(1.2, 12.4, pow(hash11(307.0 * aRand + 5.0), 0.58));
  vec3 dp = vec3(cos(ang) * rad + 9.2 * (u - 0.5),
    sin(0.78 * ang + 4.4 * s) * 0.5 * rad + 4.2 * (hash11(79.0 * aRand) - 0.5),
    mix(-15.5, 6.8, hash11(601.0 * aRand)) + 0.38 * sin(t * (0.05 + 0.05 * s) + 9.0 * s));
  p = mix(dp, tp, digit);
  vec3 ice = vec3(0.7, 0.92, 1.0), hot = vec3(0.96, 1.0, 1.0), mistBlue = vec3(0.34, 0.62, 0.88);
  vec3 second = baseColor(clamp(vec2(fract(0.73 * u + 0.13), fract(1.17 * v + 0.29)), 0.0012, 0.9988));
  vec3 clockC = mix(ice, mix(cover, second, 0.58), uHasCover);
  float grey = (clockC.r + clockC.g + clockC.b) / 3.0;
  clockC = clamp(vec3(grey) + (clockC - grey) * 2.15, 0.0, 1.35);
  float lum = dot(clockC, vec3(0.299, 0.587, 0.114));
  clockC = mix(clockC, hot, 1.25 * clamp(0.24 - lum, 0.0, 0.24));
  clockC = mix(clockC, uTintColor, 0.5 * uTintStrength);
  vec3 dustC = mix(mix(mistBlue, clockC, 0.64 + 0.24 * s), hot, 0.18 * stw);
  vec3 digitC = clockC * (1.22 + 0.34 * mask);
  digitC = mix(digitC, hot, 0.1 + 0.09 * dtw);
  digitC = mix(digitC, 1.48 * clockC + 0.1, 0.38 * outline);
  col = mix(dustC, digitC, digit);
  alpha = mix(0.022 + 0.18 * stw, 0.34 + 0.78 * mask + 0.18 * outline + 0.08 * dtw, digit) * (0.86 + 0.1 * breath);
  A = max(A, digit * (0.16 + 0.32 * outline + 0.1 * dtw) + 0.04 * stw);
}

void fieldPreset(float t, inout vec3 p, inout vec3 col, inout float alpha, inout float A) {
  clockPreset(t, col, p, col, alpha, A);
}
#endif
float fieldPresetBrightness(int preset, float A, float B) {
  if (preset == 5) return 0.94 + 0.34 * A + 0.02 * uBass + 0.026 * uEnergy + 0.025 * uBurstAmt;
  if (preset == 7 || preset == 8) return 1.04 + 0.88 * A + 0.05 * uBass + 0.06 * uEnergy + 0.58 * uBeat + 0.24 * uBurstAmt;
  return B;
}
float fieldPresetSize(int preset, float depthSize, float size) {
  if (preset == 5) return clamp(depthSize * (1.05 + 0.07 * uBass + 0.046 * uMid + 0.06 * uTreble + 0.09 * uBurstAmt
    + 0.055 * uBeat), 1.0, 5.45);
  if (preset == 7 || preset == 8) return clamp(depthSize * (1.04 + 0.72 * (0.62 * uBeat + 0.18 * uBass + 0.26 * uTreble
    + 0.18 * uBurstAmt)), 0.92, 4.6);
  return size;
}
`;

// The crisper dot of presets 7 and 8 (d = twice the distance from the point centre).
export const FIELD_PRESET_DOT = /* glsl */`
float presetDot(float a, float d) {
#if FIELD_PRESET == 7 || FIELD_PRESET == 8
  float s = 1.0 - smoothstep(0.42, 1.02, d);
  return min(a, s) * (0.78 + 0.22 * s);
#else
  return a;
#endif
}
`;

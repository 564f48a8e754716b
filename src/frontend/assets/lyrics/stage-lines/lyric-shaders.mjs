// GLSL of the 3D lyric lines (three.js r128): karaoke text, sparks and the star river.

export const KARAOKE_VERTEX = /* glsl */`
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}`;

export const KARAOKE_FRAGMENT = /* glsl */`
uniform sampler2D uMask;
uniform float uProgress;
uniform float uFeather;
uniform float uStart;
uniform float uEnd;
uniform float uOpacity;
uniform float uSolarLevel;
uniform vec3 uBase;
uniform vec3 uHighlight;
uniform vec3 uGlow;
uniform vec3 uSolar;
varying vec2 vUv;
void main() {
  // The back face reads the mask mirrored, so the line stays readable from behind.
  vec2 uv = gl_FrontFacing ? vUv : vec2(1.0 - vUv.x, vUv.y);
  float a = texture2D(uMask, uv).a;
  if (a < 0.01) discard;
  float p = clamp((uv.x - uStart) / max(0.0001, uEnd - uStart), 0.0, 1.0);
  float filled = 1.0 - smoothstep(uProgress, uProgress + uFeather, p);
  float edge = 1.0 - smoothstep(0.0, 2.8 * uFeather, abs(p - uProgress));
  vec3 col = mix(uBase, uHighlight, 0.88 * filled) + 0.14 * uGlow * edge;
  col = mix(col, col + 0.34 * uSolar, uSolarLevel * (0.25 + 0.45 * filled)) + 0.22 * uSolar * edge * uSolarLevel;
  float lum = dot(col, vec3(0.299, 0.587, 0.114));
  col += max(0.0, 0.3 - lum);
  gl_FragColor = vec4(col, a * uOpacity);
}`;

export const SPARK_VERTEX = /* glsl */`
attribute float seed;
uniform float uSize;
uniform float uPixel;
varying float vTint;
void main() {
  vec4 mv = modelViewMatrix * vec4(position, 1.0);
  float dist = max(0.001, -mv.z);
  float r = fract(sin(19.17 * seed) * 43758.5453);
  gl_PointSize = uSize * (0.58 + 1.18 * r) * clamp(2.2 / dist, 0.54, 1.55) * uPixel * 120.0;
  vTint = 0.72 + 0.28 * fract(sin(7.31 * seed) * 91.7);
  gl_Position = projectionMatrix * mv;
}`;

export const SPARK_FRAGMENT = /* glsl */`
uniform vec3 uColor;
uniform float uOpacity;
varying float vTint;
void main() {
  float d = length(gl_PointCoord - 0.5);
  float alpha = 1.0 - smoothstep(0.0, 0.5, d);
  gl_FragColor = vec4(uColor * vTint, alpha * alpha * uOpacity);
}`;

export const RIVER_VERTEX = /* glsl */`
attribute float seed;
attribute float lane;
attribute float depthSeed;
uniform float uTime;
uniform float uWidth;
uniform float uHeight;
uniform float uBeat;
uniform float uBass;
uniform float uPixel;
uniform float uOpacity;
uniform vec3 uColorA;
uniform vec3 uColorB;
// Colour and brightness are constant over a point: finished here, the fragment only draws the dot.
varying vec3 vColor;
varying float vAlpha;
float hash(float n) { return fract(sin(n) * 43758.5453123); }
void main() {
  float band = floor(5.0 * lane);
  float local = fract(5.0 * lane);
  float speed = 0.03 + 0.055 * hash(1.71 * seed) + 0.005 * band;
  float flow = fract(hash(2.13 * seed) + uTime * speed);
  float x = (flow - 0.5) * uWidth * (1.08 + 0.18 * hash(5.1 * seed));
  float curve = sin(6.2831853 * flow * (0.92 + 0.46 * hash(4.0 * seed)) + 0.071 * seed + 0.34 * uTime);
  float breath = sin(uTime * (0.42 + 0.42 * hash(6.9 * seed)) + 0.093 * seed);
  float y = (band - 2.0) * 0.135 * uHeight + curve * uHeight * (0.2 + 0.18 * hash(9.0 * seed))
    + (local - 0.5) * 0.16 * uHeight + 0.1 * breath * uHeight;
  float z = -0.08 + 0.44 * (depthSeed - 0.5) + 0.08 * sin(uTime * (0.18 + 0.24 * hash(seed)) + seed);
  float glow = smoothstep(0.0, 0.18, flow) * (1.0 - smoothstep(0.82, 1.0, flow))
    * (0.62 + 0.38 * sin(uTime * (0.9 + 0.7 * hash(8.0 * seed)) + seed));
  float size = (0.03 + 0.04 * hash(12.0 * seed) + 0.024 * glow + 0.01 * uBeat) * (1.0 + 0.18 * uBass);
  vec4 mv = modelViewMatrix * vec4(x, y, z, 1.0);
  gl_PointSize = clamp(size * uPixel * 120.0 / max(0.45, -mv.z), 1.0, 7.2);
  float twinkle = pow(0.5 + 0.5 * sin(uTime * (0.55 + 0.35 * fract(seed)) + seed), 4.0);
  vColor = mix(uColorA, uColorB, 0.45 * smoothstep(0.12, 0.92, lane) + 0.42 * twinkle + 0.26 * glow)
    * (0.82 + 0.72 * glow + 0.32 * twinkle);
  vAlpha = uOpacity * (0.2 + 0.78 * glow + 0.32 * twinkle + 0.1 * uBeat);
  gl_Position = projectionMatrix * mv;
}`;

export const RIVER_FRAGMENT = /* glsl */`
varying vec3 vColor;
varying float vAlpha;
void main() {
  float d = length(gl_PointCoord - 0.5);
  gl_FragColor = vec4(vColor, (1.0 - smoothstep(0.0, 0.5, d)) * vAlpha);
}`;

// The splash's full-screen WebGL program: a looping light pattern in three coloured copies plus
// a tunnel copy, with the fade-in, climax, after-glow and calm-down of the launch.

export const SPLASH_VERTEX = `
attribute vec2 aPosition;
void main() { gl_Position = vec4(aPosition, 0.0, 1.0); }
`;

export const SPLASH_FRAGMENT = `
precision mediump float;
uniform vec2 uResolution;
uniform float uTime;

float gauss(float t, float c, float w) { float d = (t - c) / w; return exp(-d * d); }
float hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }

float loopPattern(vec2 p, float t) {
  float v = 0.0;
  for (int i = 0; i < 4; i++) {
    float fi = float(i);
    vec2 q = p * (1.4 + fi * 0.35);
    q += vec2(sin(t * 0.6 + fi * 1.7), cos(t * 0.5 + fi * 2.3)) * 0.35;
    float r = length(q);
    v += 0.018 / abs(sin(r * 6.0 - t * 1.4 + fi) * 0.22 + 0.001 + abs(q.y) * 0.05);
  }
  return v;
}

void main() {
  vec2 uv = (gl_FragCoord.xy - 0.5 * uResolution) / min(uResolution.x, uResolution.y);
  float t = uTime;
  float fadeIn = smoothstep(0.0, 0.72, t);
  float bloom = smoothstep(0.10, 1.20, t);
  float climax = gauss(t, 3.62, 0.58);
  float after = gauss(t, 4.14, 0.58);
  float calm = 1.0 - 0.22 * step(4.75, t) - 0.34 * step(5.05, t);

  vec2 flow = normalize(vec2(1.0, 0.6));
  float along = dot(uv, flow);
  uv += flow * sin(along * 18.0 - t * 6.0) * 0.035 * climax;

  vec3 col = vec3(0.0);
  col += vec3(1.00, 0.13, 0.31) * loopPattern(uv * 1.00 + vec2(0.010, 0.0), t);
  col += vec3(0.16, 1.00, 0.86) * loopPattern(uv * 1.02 - vec2(0.008, 0.004), t + 0.05);
  col += vec3(1.00, 0.76, 0.28) * loopPattern(uv * 0.98 + vec2(0.0, 0.009), t - 0.05);
  float tunnel = loopPattern(vec2(atan(uv.y, uv.x) * 0.32, 0.18 / (length(uv) + 0.05)), t * 0.7);
  col += vec3(0.55, 0.62, 0.72) * tunnel * 0.35;
  col *= 0.16 * fadeIn * (0.4 + 0.6 * bloom) * (1.0 + 1.6 * climax + 0.7 * after) * calm;

  float beam = gauss(t, 0.74, 0.22) * exp(-abs(uv.y) * 60.0);
  float flare = gauss(t, 0.88, 0.18) * exp(-length(uv) * 9.0);
  col += vec3(1.0, 0.95, 0.88) * (beam * 0.9 + flare * 1.2);

  col *= 0.92 + 0.08 * sin(gl_FragCoord.y * 3.14159);
  col += (hash(gl_FragCoord.xy + t) - 0.5) * 0.018;
  col = 1.0 - exp(-col * 1.35);
  col *= 1.0 - 0.55 * dot(uv, uv);
  gl_FragColor = vec4(max(col, 0.0), 1.0);
}
`;

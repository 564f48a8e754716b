// Presets 0–10: names, camera poses, field size and the switch transition.
import { clamp } from './colors.mjs';

export const PRESETS = Object.freeze([
  { id: 0, name: '专辑封面', description: '封面粒子 · 快速入场' },
  { id: 1, name: '滚筒', description: '隧道 · 沉浸感' },
  { id: 2, name: '星球', description: '星球 · 雕塑感' },
  { id: 3, name: '虚空', description: '无粒子 · 自定义背景' },
  { id: 4, name: '唱片', description: '唱片 · 圆形封面' },
  { id: 5, name: '星河', description: '壁纸粒子 · 音乐律动' },
  { id: 6, name: '安魂', description: '骷髅·程序生成点云' },
  { id: 7, name: '六芒星', description: '金青星阵 · 环形轨迹' },
  { id: 8, name: '粒子时钟', description: '星尘时间 · 精确到秒' },
  { id: 9, name: '闪光灯', description: '逐帧闪白 · 鼓点同步' },
  { id: 10, name: '音域回响', description: '频段地形 · 涟漪余波' },
]);
// Presets drawn by the particle field (6, 9 and 10 draw their own objects).
export const FIELD_PRESETS = Object.freeze([0, 1, 2, 3, 4, 5, 7, 8]);

export function clampPreset(index) {
  const n = Math.round(Number(index));
  return Number.isFinite(n) ? clamp(n, 0, 10) : 0;
}

const POSES = {
  0: [6.6, 0.08, 0], 9: [6.6, 0.08, 0], 1: [6.2, 0.03, 0], 2: [7, 0.15, 0], 3: [8, 0.05, 0], 4: [6.5, 0.04, 0],
  5: [9.4, 0.34, -0.52], 6: [7.4, 0.1, 0.18], 7: [7.6, 0.08, 0], 8: [7.6, 0.02, 0], 10: [10.35, 0.252, -0.387],
};

export function presetCameraPose(preset) {
  const [radius, elevation, azimuth] = POSES[clampPreset(preset)];
  return { radius, elevation, azimuth };
}

export function coverGridSize(resolution) {
  let n = clamp(Math.round(118 * resolution), 88, 183);
  if (n % 2 === 0) n += 1;
  return n;
}

export function coverTextureSize(resolution) {
  if (resolution >= 1.32) return 512;
  if (resolution >= 1.1) return 384;
  return 256;
}

// Field visibility rules for a preset and the bloom settings (written into `out`: no allocation per frame).
export function fieldVisibility(preset, settings, out = {}) {
  const field = preset !== 6 && preset !== 9 && preset !== 10;
  out.field = field;
  out.bloom = !!settings.bloom && settings.bloomStrength > 0.01 && field && preset !== 7;
  out.backCover = field;
  return out;
}

const TRANSITIONS = [
  [[0, 1, 2, 3], { s0: 0.12, b0: 0.15, c0: 0.12, s1: 0.16, b1: 0.15, k1: 0.048 }],
  [[4, 6, 9], { s0: 0.024, b0: 0.15, c0: 0.12, s1: 0.026, b1: 0.12, k1: 0.048 }],
  [[5, 10], { s0: 0.008, b0: 0.05, c0: 0.04, s1: 0.008, b1: 0.045, k1: 0.016 }],
  [[7], { s0: 0.006, b0: 0.2, c0: 0.1, s1: 0.01, b1: 0.2, k1: 0.032 }],
  [[8], { s0: 0.004, b0: 0.12, c0: 0.035, s1: 0.005, b1: 0.11, k1: 0.012 }],
];

export function transitionFor(target) {
  const row = TRANSITIONS.find(([ids]) => ids.includes(target))[1];
  const duration = target === 5 ? 0.3 : ([7, 8, 10].includes(target) ? 0.42 : 0.24);
  return { target, duration, ...row };
}

// Starts a transition at uTime `time`: the instant raises. Returns the running transition.
export function startTransition(target, time, settings, u, camera) {
  const tr = { ...transitionFor(target), start: time, done: false };
  u.scatter = Math.max(u.scatter, settings.scatter + tr.s0);
  u.burst = Math.max(u.burst, tr.b0);
  if (camera) camera.cameraPunch = Math.max(camera.cameraPunch, tr.c0);
  return tr;
}

// One frame of a running transition; at progress 1 the uniforms return to the record's values.
export function stepTransition(tr, time, settings, u) {
  if (!tr || tr.done) return true;
  const progress = Math.min(1, Math.max(0, (time - tr.start) / tr.duration));
  if (progress >= 1) {
    u.scatter = settings.scatter;
    u.pointScale = settings.point;
    tr.done = true;
    return true;
  }
  const e = Math.sin(Math.PI * progress);
  u.scatter = Math.max(u.scatter, settings.scatter + e * tr.s1);
  u.burst = Math.max(u.burst, e * tr.b1);
  u.pointScale = settings.point * (1 + e * tr.k1);
  return false;
}

// Hand gestures: the front camera and the vendored hand tracker drive the particle field. An
// open palm pushes, a pinch grabs and turns the field, a fist pulls it together. Every failure
// ends with one toast, `cam` back to "off" and no camera track left running.

import { registerActions } from '../core/actions.js';
import { registerTestSnapshot } from '../core/test-view.js';
import { saveVisualSettings } from '../stage/visual-settings.mjs';
import { stageSystem } from '../stage/stage-area.js';
import { showToast } from '../core/toast.js';
import { classifyHand, smoothLandmarks } from './gesture-rules.mjs';

const TRACKER_DIR = '/vendor/mediapipe-hands/';
const TRACKER_SCRIPT = `${TRACKER_DIR}hands.js`;
// What the tracker fetches once it starts; checked first, so a missing file fails the start
// cleanly instead of inside the library's own loader.
const TRACKER_FILES = ['hands_solution_packed_assets.data', 'hands.binarypb', 'hand_landmark_lite.tflite'];
const FINGER_TIPS = [4, 8, 12, 16, 20];
const PALM_POINTS = [0, 5, 9, 13, 17];

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

const g = {
  runId: 0,
  running: false,
  pending: null,
  video: null,
  stream: null,
  tracker: null,
  frameHandle: 0,
  busy: false,
  lastFrameErrorLog: 0,
  lastStop: 0,
  landmarks: null,
  pinch: { active: false, last: null, lastTime: 0 },
  grip: { value: 0, target: 0, openness: 1, lastState: 'open', pulse: 0 },
  lastResult: 0,
  hud: { label: '待命', level: 0, hint: '将手放进摄像头视野' },
  handTarget: null,
  frameHooked: false,
};

const stage = () => stageSystem()?.stage ?? null;

function setHud(label, level, hint) {
  g.hud = { label, level, hint };
  const labelEl = $('gesture-label');
  if (labelEl) labelEl.textContent = label;
  const hintEl = $('gesture-confirm');
  if (hintEl) hintEl.textContent = hint;
  const fill = $('gesture-fill');
  if (fill) fill.style.width = `${clamp(level, 0, 1) * 100}%`;
}

function showHud(on) {
  const hud = $('gesture-hud');
  hud?.classList.toggle('show', on);
  hud?.setAttribute('aria-hidden', on ? 'false' : 'true');
}

// ---- overlay ----

function sizeOverlay() {
  const canvas = $('hand-canvas');
  if (!canvas) return;
  const dpr = Math.min(2, window.devicePixelRatio || 1);
  canvas.width = Math.round(window.innerWidth * dpr);
  canvas.height = Math.round(window.innerHeight * dpr);
  canvas.getContext('2d')?.setTransform(dpr, 0, 0, dpr, 0, 0);
}

function clearOverlay() {
  const canvas = $('hand-canvas');
  canvas?.getContext('2d')?.clearRect(0, 0, canvas.width, canvas.height);
}

const COLOURS = {
  fist: ['rgba(244,210,138,0.92)', 'rgba(244,210,138,0.18)'],
  pinch: ['rgba(156,255,223,0.95)', 'rgba(156,255,223,0.20)'],
  other: ['rgba(226,247,255,0.92)', 'rgba(143,233,255,0.18)'],
};

function drawOverlay(points, cls, time) {
  const canvas = $('hand-canvas');
  const ctx = canvas?.getContext('2d');
  if (!ctx) return;
  const w = window.innerWidth;
  const h = window.innerHeight;
  ctx.clearRect(0, 0, w, h);
  ctx.save();
  ctx.globalCompositeOperation = 'lighter';
  const [strong, soft] = COLOURS[cls.state] ?? COLOURS.other;
  const fist = cls.state === 'fist';
  const r = cls.openness;
  const px = (p) => ({ x: p.x * w, y: p.y * h });
  const palm = px(cls.palm);

  const glowR = 2.15 * (26 + 34 * r);
  const glow = ctx.createRadialGradient(palm.x, palm.y, 0, palm.x, palm.y, glowR);
  glow.addColorStop(0, fist ? 'rgba(244,210,138,0.26)' : 'rgba(255,255,255,0.22)');
  glow.addColorStop(0.28, soft);
  glow.addColorStop(1, 'rgba(0,0,0,0)');
  ctx.fillStyle = glow;
  ctx.fillRect(palm.x - glowR, palm.y - glowR, glowR * 2, glowR * 2);

  for (let i = 0; i < 3; i += 1) {
    ctx.beginPath();
    ctx.strokeStyle = strong;
    ctx.globalAlpha = clamp(0.18 - 0.045 * i + (fist ? 0.08 : 0), 0, 1);
    ctx.lineWidth = 1.2 + 0.55 * i;
    ctx.arc(palm.x, palm.y, 34 + 48 * r + 13 * i + 2 * Math.sin(1.5 * time + i), 0, Math.PI * 2);
    ctx.stroke();
  }
  ctx.globalAlpha = 1;

  for (const tip of FINGER_TIPS) {
    const p = px(points[tip]);
    const len = Math.hypot(p.x - palm.x, p.y - palm.y);
    const cx = palm.x + (p.x - palm.x) * 0.42 - (p.y - palm.y) * 0.08;
    const cy = palm.y + (p.y - palm.y) * 0.42 + (p.x - palm.x) * 0.08;
    const grad = ctx.createLinearGradient(palm.x, palm.y, p.x, p.y);
    grad.addColorStop(0, 'rgba(255,255,255,0)');
    grad.addColorStop(1, strong);
    ctx.globalAlpha = clamp(0.26 - len / 720, 0.045, 0.18) * (0.55 + 0.45 * r) / 0.18;
    ctx.strokeStyle = grad;
    ctx.lineWidth = tip === 4 || tip === 8 ? 1.7 : 1.05;
    ctx.beginPath();
    ctx.moveTo(palm.x, palm.y);
    ctx.quadraticCurveTo(cx, cy, p.x, p.y);
    ctx.stroke();
    ctx.globalAlpha = 1;
    const tipR = 4.2 * ((tip === 4 || tip === 8 ? 4.2 : 3) + (fist ? 0.8 : 0));
    const tipGlow = ctx.createRadialGradient(p.x, p.y, 0, p.x, p.y, tipR);
    tipGlow.addColorStop(0, strong);
    tipGlow.addColorStop(1, 'rgba(0,0,0,0)');
    ctx.fillStyle = tipGlow;
    ctx.fillRect(p.x - tipR, p.y - tipR, tipR * 2, tipR * 2);
  }

  ctx.beginPath();
  ctx.fillStyle = fist ? 'rgba(255,255,255,0.82)' : 'rgba(255,255,255,0.62)';
  ctx.arc(palm.x, palm.y, fist ? 7.2 : 5.4, 0, Math.PI * 2);
  ctx.fill();

  if (cls.state === 'pinch') {
    const a = px(points[4]);
    const b = px(points[8]);
    ctx.shadowColor = 'rgba(126,226,168,0.82)';
    ctx.shadowBlur = 20;
    ctx.strokeStyle = 'rgba(220,255,241,0.88)';
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.moveTo(a.x, a.y);
    ctx.lineTo(b.x, b.y);
    ctx.stroke();
  }
  ctx.restore();
}

// ---- tracking ----

function lostHand(now) {
  const s = stage();
  g.pinch.active = false;
  g.grip.target = 0;
  if (s) {
    const active = s.uniforms.uHandActive;
    active.value = active.value * 0.9 < 0.02 ? 0 : active.value * 0.9;
  }
  if (now - g.lastResult > 600 && g.landmarks) {
    g.landmarks = null;
    clearOverlay();
    setHud('待命', 0, '把手放进视野');
  }
}

function track(raw, now) {
  const s = stage();
  g.lastResult = now;
  const points = raw.map((p) => ({ x: 1 - p.x, y: p.y, z: p.z ?? 0 }));
  g.landmarks = smoothLandmarks(g.landmarks, points);
  const cls = classifyHand(g.landmarks);
  const r = cls.openness;
  g.grip.openness += (r - g.grip.openness) * 0.28;
  g.grip.target = cls.gripTarget;

  if (s) {
    const ndc = { x: 2 * cls.palm.x - 1, y: -(2 * cls.palm.y - 1) };
    // The push lands where the palm's ray meets the cover plane, so it follows an orbited view.
    const target = s.pickPlane?.(ndc.x, ndc.y) ?? { x: ndc.x * 4.8 * 0.62, y: ndc.y * 4.8 * 0.62 };
    g.handTarget = target;
    const hand = s.uniforms.uHandXY.value;
    if (hand.x < -900) hand.set(target.x, target.y);
    hand.x += (target.x - hand.x) * 0.48;
    hand.y += (target.y - hand.y) * 0.48;
    const active = s.uniforms.uHandActive;
    active.value += (0.44 + 0.56 * r - active.value) * 0.26;
  }

  const drag = s?.drag;
  if (cls.state === 'pinch') {
    if (!g.pinch.active) {
      g.pinch = { active: true, last: cls.palm, lastTime: now };
      if (s) s.orbit.centreLocked = false;
      if (drag) drag.vx = drag.vy = 0;
      setHud('捏合拖动', 1, '移动手掌 -> 旋转封面');
    } else {
      const step = clamp((now - g.pinch.lastTime) / 1000, 1 / 120, 0.08);
      const dy = cls.palm.y - g.pinch.last.y;
      const dx = cls.palm.x - g.pinch.last.x;
      if (drag) {
        drag.x += 4.15 * dy;
        drag.y += 4.3 * dx;
        drag.vx = clamp(((4.15 * dy) / step) * 0.48, -6.2, 6.2);
        drag.vy = clamp(((4.3 * dx) / step) * 0.48, -6.2, 6.2);
      }
      g.pinch.last = cls.palm;
      g.pinch.lastTime = now;
      setHud('拖动中', 1, '松手后保留惯性');
    }
    g.grip.target = Math.min(g.grip.target, 0.34);
  } else {
    if (g.pinch.active) {
      // The release frame says so; the next one shows the hand again.
      g.pinch.active = false;
      setHud('松开', 0.4, '可继续触碰或捏合');
    } else if (cls.state === 'fist') {
      if (g.grip.lastState !== 'fist') {
        g.grip.pulse = 1;
        if (s) s.uniforms.uBurstAmt.value = Math.max(s.uniforms.uBurstAmt.value, 0.26);
      }
      setHud('握拳收束', Math.max(0.55, cls.closedness), '粒子向中心收缩');
    } else {
      if (g.grip.lastState === 'fist' && r > 0.58 && s) {
        s.uniforms.uBurstAmt.value = Math.max(s.uniforms.uBurstAmt.value, 0.18);
      }
      setHud(r > 0.62 ? '张开恢复' : '悬停', 0.3 + 0.34 * r, '手掌推开粒子 / 捏合旋转 / 握拳收束');
    }
  }
  g.grip.lastState = cls.state === 'pinch' ? g.grip.lastState : cls.state;
  drawOverlay(g.landmarks, cls, now / 1000);
}

function onResults(results) {
  if (!g.running) return;
  const now = performance.now();
  const hand = results?.multiHandLandmarks?.[0];
  if (hand && hand.length >= 21) track(hand, now);
  else lostHand(now);
}

function hookFrame() {
  const s = stage();
  if (!s || g.frameHooked) return;
  g.frameHooked = true;
  s.on('frame', (dt) => {
    const grip = g.grip;
    grip.value += (grip.target - grip.value) * (grip.target > grip.value ? 0.18 : 0.1);
    grip.pulse *= 0.84 ** ((dt || 1 / 60) * 60);
    s.uniforms.uGestureGrip.value = clamp(grip.value + 0.16 * grip.pulse, 0, 1);
    if (g.running && performance.now() - g.lastResult > 200) {
      s.uniforms.uHandActive.value *= 0.94;
      grip.target *= 0.92;
    }
  });
}

// ---- start and stop ----

function loadScript(src) {
  if ([...document.scripts].some((s) => s.getAttribute('src') === src)) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = src;
    script.async = true;
    script.onload = () => resolve();
    script.onerror = () => reject(new Error(`Failed to load script: ${src}`));
    document.head.append(script);
  });
}

function namedError(name, message) {
  const error = new Error(message);
  error.name = name;
  return error;
}

const busyCamera = (e) => e?.name === 'NotReadableError' || e?.name === 'TrackStartError'
  || /Could not start video source/i.test(String(e?.message));

async function openCamera() {
  if (!navigator.mediaDevices?.getUserMedia) throw new Error('当前环境不支持摄像头访问');
  const wait = 250 - (performance.now() - g.lastStop);
  if (wait > 0) await sleep(wait);
  const constraints = { audio: false, video: { width: { ideal: 640 }, height: { ideal: 480 }, facingMode: 'user' } };
  try {
    return await navigator.mediaDevices.getUserMedia(constraints);
  } catch (error) {
    if (!busyCamera(error)) throw error;
    await sleep(650);
    return navigator.mediaDevices.getUserMedia(constraints);
  }
}

function waitForVideo(video) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('摄像头画面启动超时')), 4500);
    const play = () => {
      video.play().then(() => {
        clearTimeout(timer);
        resolve();
      }, () => {
        clearTimeout(timer);
        reject(new Error('摄像头画面无法播放'));
      });
    };
    if (video.readyState >= 2) play();
    else video.addEventListener('loadedmetadata', play, { once: true });
  });
}

function frameLoop(run) {
  if (!g.running || run !== g.runId) return;
  g.frameHandle = requestAnimationFrame(() => frameLoop(run));
  if (g.busy || !g.video || g.video.readyState < 2 || !g.tracker) return;
  g.busy = true;
  Promise.resolve(g.tracker.send({ image: g.video })).catch((error) => {
    const now = performance.now();
    if (now - g.lastFrameErrorLog > 1200) {
      g.lastFrameErrorLog = now;
      console.warn('Gesture frame failed:', error);
    }
    setHud('识别初始化中', 0.12, '手势模型还在准备，稍等一下');
  }).finally(() => {
    g.busy = false;
  });
}

export function stopGestures() {
  g.runId += 1;
  g.running = false;
  cancelAnimationFrame(g.frameHandle);
  g.frameHandle = 0;
  g.busy = false;
  for (const track of g.stream?.getTracks?.() ?? []) track.stop();
  g.stream = null;
  if (g.video) {
    g.video.pause();
    g.video.srcObject = null;
    g.video.removeAttribute('src');
    g.video.load();
    g.video.remove();
    g.video = null;
  }
  try {
    g.tracker?.close?.();
  } catch {
    // a tracker that never started has nothing to close
  }
  g.tracker = null;
  g.lastStop = performance.now();
  g.pinch = { active: false, last: null, lastTime: 0 };
  g.landmarks = null;
  g.handTarget = null;
  g.grip = { value: 0, target: 0, openness: 1, lastState: 'open', pulse: 0 };
  const s = stage();
  if (s) {
    s.uniforms.uHandActive.value = 0;
    s.uniforms.uGestureGrip.value = 0;
  }
  showHud(false);
  $('hand-canvas')?.classList.remove('show');
  clearOverlay();
}

function failureToast(error) {
  const text = `${error?.name ?? ''} ${error?.message ?? ''}`;
  if (busyCamera(error)) return '手势启动失败: 摄像头正被占用';
  if (/permission|denied|not ?allowed/i.test(text)) return '手势启动失败: 请在系统设置允许摄像头';
  return '手势启动失败: 手势库或摄像头不可用';
}

async function startRun() {
  g.runId += 1;
  const run = g.runId;
  const current = () => run === g.runId;
  try {
    showToast('正在加载手势识别…');
    for (const track of g.stream?.getTracks?.() ?? []) track.stop();
    await sleep(180);
    if (!current()) return false;
    await loadScript(TRACKER_SCRIPT);
    if (typeof window.Hands !== 'function') throw new Error('MediaPipe 手势库未加载完成');
    if (!current()) return false;

    const video = document.createElement('video');
    Object.assign(video, { muted: true, playsInline: true, autoplay: true });
    video.setAttribute('playsinline', '');
    video.style.display = 'none';
    document.body.append(video);
    g.video = video;
    const stream = await openCamera();
    if (!current()) {
      for (const track of stream.getTracks()) track.stop();
      return false;
    }
    g.stream = stream;
    video.srcObject = stream;
    await waitForVideo(video);

    const missing = await Promise.all(TRACKER_FILES.map((file) => fetch(`${TRACKER_DIR}${file}`, { method: 'HEAD' })
      .then((r) => !r.ok, () => true)));
    if (missing.some(Boolean)) throw new Error('MediaPipe 手势库未加载完成');
    if (!current()) return false;
    const tracker = new window.Hands({ locateFile: (file) => `${TRACKER_DIR}${file}` });
    g.tracker = tracker;
    tracker.setOptions({ maxNumHands: 1, modelComplexity: 0, minDetectionConfidence: 0.48, minTrackingConfidence: 0.48 });
    tracker.onResults(onResults);
    // The model files load here: a missing one fails the start instead of every frame.
    await tracker.initialize?.();
    if (!current()) {
      stopGestures();
      return false;
    }
    g.running = true;
    hookFrame();
    frameLoop(run);
    sizeOverlay();
    $('hand-canvas')?.classList.add('show');
    showHud(true);
    showToast('手势已开启: 手掌推开 · 捏合旋转 · 握拳收束');
    setHud('识别中', 0.18, '摄像头已开启，正在寻找手掌');
    return true;
  } catch (error) {
    if (!current()) return false;
    console.warn('Gesture failed:', error);
    stopGestures();
    showToast(failureToast(error));
    return false;
  }
}

export function startGestures() {
  if (g.running) return Promise.resolve(true);
  if (g.pending) return g.pending;
  g.pending = startRun().finally(() => {
    g.pending = null;
  });
  return g.pending;
}

function markCameraSegment(mode) {
  for (const el of document.querySelectorAll('#cam-seg [data-value]')) {
    const on = el.getAttribute('data-value') === mode;
    el.classList.toggle('active', on);
    el.setAttribute('aria-checked', on ? 'true' : 'false');
  }
}

function storeCameraMode(mode) {
  const s = stage();
  if (!s) return;
  s.settings.cam = mode;
  saveVisualSettings(window.localStorage, s.settings);
}

export async function setCameraMode(mode) {
  const wanted = mode === 'gesture' || mode === 'head' ? 'gesture' : 'off';
  if (wanted === 'off') {
    stopGestures();
    storeCameraMode('off');
    markCameraSegment('off');
    return false;
  }
  const ok = await startGestures();
  const final = ok ? 'gesture' : 'off';
  if (!ok) stopGestures();
  storeCameraMode(final);
  markCameraSegment(final);
  return ok;
}

registerActions('value', { setCameraMode: (mode) => setCameraMode(mode) });

registerTestSnapshot('gestures', () => ({
  running: g.running,
  starting: Boolean(g.pending),
  liveTracks: (g.stream?.getTracks?.() ?? []).filter((t) => t.readyState === 'live').length,
  videos: document.querySelectorAll('body > video').length,
  hud: { ...g.hud, shown: $('gesture-hud')?.classList.contains('show') ?? false },
  cam: stage()?.settings?.cam ?? null,
  handTarget: g.handTarget ? { ...g.handTarget } : null,
  tracker: Boolean(g.tracker),
}));

window.addEventListener('resize', () => {
  if (g.running) sizeOverlay();
});
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden' && (g.running || g.pending)) {
    stopGestures();
    storeCameraMode('off');
    markCameraSegment('off');
  }
});
window.addEventListener('pagehide', () => stopGestures());

// For the test view: feed landmarks as the tracker would.
export const __gestureTest = { onResults: (results) => onResults(results), state: g };

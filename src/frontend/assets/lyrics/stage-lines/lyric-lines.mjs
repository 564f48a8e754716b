// The 3D lyric lines on the stage: each line a karaoke text card with its readability halo,
// glow, sun and sparks; the flow modes move them in and out; a star river follows the current
// line. Driven by the stage's one loop through `updateLyricTimeline` and `updateLyricStage`.
import { clamp, smoothstep01 } from '../../stage/colors.mjs';
import { LYRIC_FLOW_MODES } from '../../stage/visual-settings.mjs';
import {
  addOutgoing, autoFlourish, cascadeExitPose, cascadeLifeStep, createAutoFlow, createWarpState, entryProgress,
  exitDrift, exitProgress, holdPose, isCascadeMotion, nextWarpAnchors, resolveLineMotion, warpEntryPose, warpEntryTime,
  warpExitPose, warpScreenTarget, skullMouthPose,
} from './lyric-flow.mjs';
import {
  SKULL_MOUTH, SKULL_MOUTH_FRONT, STAGE_PROFILE, lyricFitScale, lyricLayout, lyricProfile, lyricRenderOrder,
  lyricShelfView, presetChangeSnap, stepProfile,
} from './lyric-layout.mjs';
import { DEFAULT_LYRIC_PALETTE, lyricMaterialColours, lyricSourcePalette, resolveLyricPalette } from './lyric-palette.mjs';
import { MASK_HEIGHT, MASK_WIDTH, lyricFontText, lyricFontWeight } from './lyric-text-fit.mjs';
import { createCanvas, paintLyricLine, paintSun } from './lyric-textures.mjs';
import { createStageTimeline, stageTimelineStep } from './lyric-stage-timeline.mjs';
import { KARAOKE_FRAGMENT, KARAOKE_VERTEX, RIVER_FRAGMENT, RIVER_VERTEX, SPARK_FRAGMENT, SPARK_VERTEX } from './lyric-shaders.mjs';
import { PRESET } from '../../stage/preset-ids.mjs';

const LINE_W = 6.1;
const LINE_H = (6.1 * MASK_HEIGHT) / MASK_WIDTH;
const SPARK_COUNT = 132;
const RIVER_COUNT = 420;

const rate = (k, dt) => 1 - (1 - k) ** Math.max(0.25, Math.min(4, dt * 60));
const approach = (from, to, k) => from + (to - from) * k;

/**
 * deps: {THREE, stage (createStage's object), document, settings (live visual record), random?,
 *        fonts? (document.fonts), toast?, save?(), skull?() (the skull layer: visible, object, state),
 *        shelf?() (the shelf state: mode, pinned, contentOpen), onPalette?()}
 */
export function createLyricStage(deps) {
  const { THREE, stage, document: doc, settings } = deps;
  const random = deps.random ?? Math.random;
  const fonts = deps.fonts ?? doc.fonts ?? null;
  const { scene, camera, uniforms: u } = stage;
  const maxAniso = Math.min(8, stage.renderer?.capabilities?.getMaxAnisotropy?.() ?? 1);

  const probe = new THREE.Color();
  const parseOther = (text) => {
    probe.setRGB(NaN, NaN, NaN);
    try { probe.setStyle(text); } catch { return null; }
    return Number.isFinite(probe.r) ? [probe.r, probe.g, probe.b] : null;
  };

  const sharedPlane = new THREE.PlaneGeometry(LINE_W, LINE_H);
  const unitPlane = new THREE.PlaneGeometry(1, 1);
  const sunTexture = new THREE.CanvasTexture(paintSun(doc));

  const ls = {
    group: null,
    current: null,
    outgoing: [],
    next: null,
    nextText: '',
    palette: resolveLyricPalette(DEFAULT_LYRIC_PALETTE, settings),
    coverPalette: { ...DEFAULT_LYRIC_PALETTE },
    colours: null,
    highBloom: 0,
    beatGlow: 0,
    follow: { x: 0, y: 0, roll: 0 },
    lockFit: 1,
    snapFrames: 0,
    placedOnce: false,
    mouthLocked: false,
    lastPreset: null,
    focusKey: '',
    layout: {},
    profile: { ...STAGE_PROFILE },
    contentOpen: false,
    mouth: null,
    auto: createAutoFlow(),
    warp: createWarpState(random),
    timeline: createStageTimeline(),
    network: null,
    networkOpacity: 0,
    river: null,
    riverSize: { w: 3.4, h: 0.58 },
    riverOpacity: 0,
    mode: normalMode(settings.lyricFlowMode),
    wordTimed: false,
    lastProgress: 0,
    styleKey: '',
    wasRecentering: false,
    fontWaits: 0,
  };
  ls.colours = lyricMaterialColours(ls.palette, parseOther);

  const v1 = new THREE.Vector3();
  const v2 = new THREE.Vector3();
  const v3 = new THREE.Vector3();
  const q1 = new THREE.Quaternion();
  const q2 = new THREE.Quaternion();
  const e1 = new THREE.Euler();
  const inv = new THREE.Matrix4();
  const ray = new THREE.Raycaster();
  const ndc = new THREE.Vector2();
  const pose = {};

  function normalMode(mode) { return LYRIC_FLOW_MODES.includes(mode) ? mode : 'single'; }

  function ensureGroup() {
    if (ls.group) return ls.group;
    const group = new THREE.Group();
    group.name = 'lyric-stage';
    group.renderOrder = 38;
    scene.add(group);
    ls.group = group;
    ls.network = makeNetwork();
    group.add(ls.network);
    ls.river = makeRiver();
    group.add(ls.river);
    return group;
  }

  function textureOf(canvas) {
    const tex = new THREE.CanvasTexture(canvas);
    tex.anisotropy = maxAniso;
    tex.minFilter = THREE.LinearFilter;
    tex.generateMipmaps = false;
    return tex;
  }

  function basic(map, additive) {
    return new THREE.MeshBasicMaterial({ map, transparent: true, depthWrite: false, depthTest: false, opacity: 0,
      blending: additive ? THREE.AdditiveBlending : THREE.NormalBlending });
  }

  function lineStyle() {
    return {
      weight: lyricFontWeight(settings),
      fontKey: settings.lyricFont,
      letterSpacing: Number(settings.lyricLetterSpacing) || 0,
      lineHeight: Number(settings.lyricLineHeight) || 1,
    };
  }
  const styleKeyOf = (s) => `${s.weight}|${s.fontKey}|${s.letterSpacing}|${s.lineHeight}`;

  function buildLine(text, motion, extra = {}) {
    const group = new THREE.Group();
    group.renderOrder = 42;
    group.position.set((random() * 2 - 1) * 0.04, 0.2, 1.46);
    group.scale.setScalar(0.96);
    const canvases = { mask: createCanvas(doc, MASK_WIDTH, MASK_HEIGHT), halo: createCanvas(doc, MASK_WIDTH, MASK_HEIGHT), glow: null };
    const maskTex = textureOf(canvases.mask);
    const haloTex = textureOf(canvases.halo);
    const c = ls.colours;
    const textMat = new THREE.ShaderMaterial({
      uniforms: {
        uMask: { value: maskTex }, uProgress: { value: 0 }, uFeather: { value: ls.wordTimed ? 0.03 : 0.055 },
        uStart: { value: 0 }, uEnd: { value: 1 }, uOpacity: { value: 0 }, uSolarLevel: { value: 0 },
        uBase: { value: new THREE.Color(c.base) }, uHighlight: { value: new THREE.Color(c.highlight) },
        uGlow: { value: new THREE.Color(c.glow) }, uSolar: { value: new THREE.Color(c.solar) },
      },
      vertexShader: KARAOKE_VERTEX, fragmentShader: KARAOKE_FRAGMENT,
      transparent: true, depthWrite: false, depthTest: false, side: THREE.DoubleSide,
    });
    const card = new THREE.Mesh(sharedPlane, textMat);
    card.renderOrder = 43;
    const halo = new THREE.Mesh(sharedPlane, basic(haloTex, false));
    halo.renderOrder = 42;
    halo.position.z = -0.012;
    const glow = new THREE.Mesh(unitPlane, basic(null, true));
    glow.renderOrder = 41;
    glow.material.color.set(c.glowCard);
    const sun = new THREE.Mesh(unitPlane, basic(sunTexture, true));
    sun.renderOrder = 40;
    sun.position.set(0, 0.02, -0.03);
    sun.material.color.set(c.sunMaterial);
    const sparkGeo = new THREE.BufferGeometry();
    sparkGeo.setAttribute('position', new THREE.BufferAttribute(new Float32Array(SPARK_COUNT * 3), 3));
    const seeds = new Float32Array(SPARK_COUNT);
    for (let i = 0; i < SPARK_COUNT; i += 1) seeds[i] = random() * 1000;
    sparkGeo.setAttribute('seed', new THREE.BufferAttribute(seeds, 1));
    const sparkMat = new THREE.ShaderMaterial({
      uniforms: { uColor: { value: new THREE.Color(c.spark) }, uOpacity: { value: 0 }, uSize: { value: 0.052 }, uPixel: u.uPixel },
      vertexShader: SPARK_VERTEX, fragmentShader: SPARK_FRAGMENT,
      transparent: true, depthWrite: false, depthTest: false, blending: THREE.AdditiveBlending,
    });
    const sparks = new THREE.Points(sparkGeo, sparkMat);
    sparks.renderOrder = 44;
    sparks.frustumCulled = false;
    const sparkGroup = new THREE.Group();
    sparkGroup.add(sparks);
    group.add(sun, glow, halo, card, sparkGroup);

    const line = {
      group, card, halo, glow, sun, sparks, sparkGroup, canvases, maskTex, haloTex, glowTex: null,
      text, motion, mode: ls.mode, preview: Boolean(extra.preview),
      age: 0, state: 'in', progress: 0, seed: random() * 100, life: 0, direction: 1, pushDir: 0,
      warpTime: 0.72, entry: null, exit: null, fit: 1, exitPose: null, solar: 0,
      w: 1, h: 0.3, layout: null, sparkBase: new Float32Array(SPARK_COUNT * 3), disposed: false,
    };
    paintLine(line);
    return line;
  }

  function paintLine(line) {
    const style = lineStyle();
    const painted = paintLyricLine(doc, line.canvases, line.text, style, random);
    line.layout = painted.layout;
    line.styleKey = styleKeyOf(style);
    line.maskTex.needsUpdate = true;
    line.haloTex.needsUpdate = true;
    if (painted.glow !== line.canvases.glow) {
      line.canvases.glow = painted.glow;
      line.glowTex?.dispose();
      line.glowTex = textureOf(painted.glow);
      line.glow.material.map = line.glowTex;
      line.glow.material.needsUpdate = true;
    } else {
      line.glowTex.needsUpdate = true;
    }
    const uni = line.card.material.uniforms;
    uni.uStart.value = painted.layout.start;
    uni.uEnd.value = painted.layout.end;
    line.w = (LINE_W * painted.layout.width) / MASK_WIDTH;
    line.h = (LINE_W * painted.layout.lineHeight) / MASK_WIDTH;
    const box = painted.glowBox;
    line.glowW = clamp((line.w * box.width) / box.textWidth, line.w + 0.38 * LINE_H, 1.1 * LINE_W);
    line.glowH = clamp((LINE_H * box.height) / MASK_HEIGHT, 0.92 * LINE_H, 1.42 * LINE_H);
    line.sunW = clamp(Math.max(line.w + 1.1 * LINE_H, 1.18 * line.w), 1.35 * LINE_H, 1.16 * LINE_W);
    line.sunH = clamp(LINE_H + 0.07 * line.w, 1.02 * LINE_H, 1.54 * LINE_H);
    sparkLayout(line);
    waitForFont(line, style);
  }

  // The self-hosted faces load on first use: draw now, then again once the face is there.
  function waitForFont(line, style) {
    if (!fonts?.load || !line.layout?.text) return;
    const font = lyricFontText(style.weight, line.layout.size, style.fontKey);
    let ready = true;
    try { ready = fonts.check(font, line.layout.text); } catch { ready = true; }
    if (ready) return;
    ls.fontWaits += 1;
    fonts.load(font, line.layout.text).then(() => {
      if (!line.disposed) paintLine(line);
    }, () => {}).finally(() => { ls.fontWaits -= 1; });
  }

  function sparkLayout(line) {
    const { w, h } = line;
    const base = line.sparkBase;
    for (let i = 0; i < SPARK_COUNT; i += 1) {
      const ang = random() * Math.PI * 2;
      const radial = 0.78 + 0.58 * random() ** 1.45;
      const rx = w * (0.5 + 0.22 * random()) + 0.1;
      const ry = h * (0.42 + 0.22 * random()) + 0.08;
      base[i * 3] = Math.cos(ang) * rx * radial + (random() * 2 - 1) * 0.06 * w;
      base[i * 3 + 1] = Math.sin(ang) * ry * radial + (random() * 2 - 1) * 0.07 * h;
      base[i * 3 + 2] = (random() * 2 - 1) * 0.12;
    }
  }

  function disposeLine(line) {
    if (!line || line.disposed) return;
    line.disposed = true;
    line.group.parent?.remove(line.group);
    line.maskTex.dispose();
    line.haloTex.dispose();
    line.glowTex?.dispose();
    for (const mesh of [line.card, line.halo, line.glow, line.sun]) mesh.material.dispose();
    line.sparks.geometry.dispose();
    line.sparks.material.dispose();
    line.canvases.mask.width = line.canvases.halo.width = 1;
    if (line.canvases.glow) line.canvases.glow.width = 1;
  }

  function recolourLine(line) {
    const c = ls.colours;
    const uni = line.card.material.uniforms;
    uni.uBase.value.set(c.base);
    uni.uHighlight.value.set(c.highlight);
    uni.uGlow.value.set(c.glow);
    uni.uSolar.value.set(c.solar);
    line.glow.material.color.set(c.glowCard);
    line.sun.material.color.set(c.sunMaterial);
    line.sparks.material.uniforms.uColor.value.set(c.spark);
  }

  function eachLine(fn) {
    if (ls.current) fn(ls.current);
    if (ls.next) fn(ls.next);
    for (const line of ls.outgoing) fn(line);
  }

  /** The line palette from a source palette (the cover's, or the custom colour's). */
  function applyLyricPalette(source) {
    ls.palette = resolveLyricPalette(source, settings);
    ls.colours = lyricMaterialColours(ls.palette, parseOther);
    eachLine(recolourLine);
    if (ls.network) ls.network.material.color.set(ls.colours.network);
    if (ls.river) {
      ls.river.material.uniforms.uColorA.value.set(ls.colours.riverA);
      ls.river.material.uniforms.uColorB.value.set(ls.colours.riverB);
    }
    deps.onPalette?.();
  }

  function setCoverPalette(palette) {
    if (palette) ls.coverPalette = palette;
    applyLyricPalette(lyricSourcePalette(settings, ls.coverPalette));
  }

  function capturePose(line) {
    return { x: line.group.position.x, y: line.group.position.y, z: line.group.position.z,
      scale: line.group.scale.x, rotZ: line.group.rotation.z };
  }

  // An anchor (0..1 screen cell point) solved into the lyric group's plane at depth 1.48.
  function anchorPosition(line, anchor, out) {
    const group = ensureGroup();
    group.updateMatrixWorld(true);
    v1.set(0, 0, 1.48).applyMatrix4(group.matrixWorld).project(camera);
    v2.set(0.5 * line.w, 0, 1.48).applyMatrix4(group.matrixWorld).project(camera);
    v3.set(0, 0.58 * line.h, 1.48).applyMatrix4(group.matrixWorld).project(camera);
    const target = warpScreenTarget(anchor, Math.abs(v2.x - v1.x), Math.abs(v3.y - v1.y));
    ndc.set(target.ndcX, target.ndcY);
    ray.setFromCamera(ndc, camera);
    inv.copy(group.matrixWorld).invert();
    v1.copy(ray.ray.origin).applyMatrix4(inv);
    v2.copy(ray.ray.origin).add(ray.ray.direction).applyMatrix4(inv).sub(v1);
    const t = Math.abs(v2.z) > 1e-6 ? (1.48 - v1.z) / v2.z : 0;
    out.x = v1.x + v2.x * t;
    out.y = v1.y + v2.y * t;
    out.z = 1.48;
    return target.fit;
  }

  /** Starts a new current line; `replace` swaps it in place (a rebuild), else the old one leaves. */
  function showLyricLine(text, replace = false, timeLeft = NaN, options = {}) {
    ensureGroup();
    const mode = ls.mode;
    const old = ls.current;
    const motion = options.motion ?? resolveLineMotion(mode, ls.auto, random, { rebuild: replace });
    let warpTime = warpEntryTime(timeLeft);
    let direction = random() < 0.5 ? -1 : 1;
    if (old) {
      if (replace) {
        if (old.motion === 'push') direction = old.direction;
        warpTime = old.warpTime;
        disposeLine(old);
      } else {
        old.age = 0;
        old.exitPose = capturePose(old);
        if (isCascadeMotion(old.motion)) { old.state = 'cascade'; old.life = 0; } else old.state = 'out';
        if (motion === 'push') old.pushDir = direction;
        if (old.motion === 'warp' && old.exit) anchorPosition(old, old.exit, old.exitPoint);
        const dropped = addOutgoing(ls.outgoing, old, isCascadeMotion(motion) || isCascadeMotion(old.motion));
        dropped.forEach(disposeLine);
      }
    }
    const line = buildLine(text, motion);
    line.direction = direction;
    line.warpTime = warpTime;
    if (replace && old) {
      line.age = options.age ?? 0.48;
      line.progress = old.progress;
      line.group.position.copy(old.group.position);
      line.group.scale.copy(old.group.scale);
      line.entry = old.entry; line.exit = old.exit; line.entryPoint = old.entryPoint; line.exitPoint = old.exitPoint;
      line.fit = old.fit;
    }
    ls.group.add(line.group);
    if (motion === 'warp' && !line.entry) {
      const anchors = nextWarpAnchors(ls.warp);
      line.entry = anchors.entry;
      line.exit = anchors.exit;
      line.entryPoint = { x: 0, y: 0, z: 1.48 };
      line.exitPoint = { x: 0, y: 0, z: 1.48 };
      line.fit = anchorPosition(line, anchors.entry, line.entryPoint);
    }
    ls.current = line;
    setLyricProgress(line, line.progress);
    return line;
  }

  function setLyricProgress(line, progress) {
    if (!line) return;
    line.progress = clamp(Number(progress) || 0, 0, 1);
    line.card.material.uniforms.uProgress.value = line.progress;
  }

  function clearLyricStage() {
    disposeLine(ls.current);
    disposeLine(ls.next);
    for (const line of ls.outgoing) disposeLine(line);
    ls.current = null;
    ls.next = null;
    ls.nextText = '';
    ls.outgoing.length = 0;
    if (ls.network) { ls.network.visible = false; ls.networkOpacity = 0; }
    if (ls.river) { ls.river.visible = false; ls.riverOpacity = 0; }
  }

  function retireCurrent() {
    const old = ls.current;
    if (old) {
      old.age = 0;
      old.state = 'out';
      old.exitPose = capturePose(old);
      if (old.motion === 'warp' && old.exit) anchorPosition(old, old.exit, old.exitPoint);
      ls.outgoing.push(old);
      ls.current = null;
    }
    disposeLine(ls.next);
    ls.next = null;
    ls.nextText = '';
  }

  function rebuildCurrentLyric() {
    const old = ls.current;
    if (!old) return;
    showLyricLine(old.text, true, NaN, { motion: old.motion, age: 0.48 });
  }

  function snapLyricsToCamera(frames = 8) {
    ls.snapFrames = Math.max(ls.snapFrames, frames);
  }

  function setFlowMode(mode) {
    ls.mode = normalMode(mode);
    clearLyricStage();
    ls.auto = createAutoFlow();
    ls.timeline = createStageTimeline();
  }

  // ---- the timeline (every frame): input {on, playing, lines, time, title, artist, trackDuration, wordTimed}
  function updateLyricTimeline(input) {
    snapTriggers(stage.preset);
    if (normalMode(settings.lyricFlowMode) !== ls.mode) setFlowMode(settings.lyricFlowMode);
    const step = stageTimelineStep(ls.timeline, input);
    if (step.kind === 'clear') {
      if (ls.current || ls.outgoing.length || ls.next) clearLyricStage();
      return step;
    }
    if (step.kind === 'retire') {
      retireCurrent();
      return step;
    }
    ls.wordTimed = Boolean(step.wordTimed);
    if (step.kind === 'show') showLyricLine(step.text, false, step.timeLeft);
    const cur = ls.current;
    if (cur) {
      cur.card.material.uniforms.uFeather.value = ls.wordTimed ? 0.03 : 0.055;
      setLyricProgress(cur, step.progress);
    }
    updateNextPreview(ls.mode === 'cascade' ? step.nextText : '');
    return step;
  }

  function updateNextPreview(text) {
    if (text === ls.nextText && (ls.next || !text)) return;
    disposeLine(ls.next);
    ls.next = null;
    ls.nextText = text;
    if (!text) return;
    const line = buildLine(text, 'cascade', { preview: true });
    line.state = 'preview';
    line.group.position.set(0, 0.88, 1.46);
    line.group.scale.setScalar(0.64);
    ensureGroup().add(line.group);
    ls.next = line;
  }

  // ---- per-frame stage update
  function glowDrive(dt) {
    const g = settings.lyricGlow === false ? 0 : Math.min(0.85, Number(settings.lyricGlowStrength) || 0);
    const drive = Math.min(1.7, g / 0.5);
    const t = u.uTime.value;
    const breath = g > 0 ? 0.5 + 0.5 * Math.sin(1.05 * t) : 0;
    const beat = u.uBeat.value;
    const cam = stage.beatCam ?? {};
    const excitement = Math.max(stage.features?.climax ?? 0, 0.1 * beat);
    const glowBeat = settings.lyricGlowBeat !== false && g > 0;
    const target = glowBeat ? Math.max(1.22 * beat, 0.86 * (cam.punch ?? 0) + 1.85 * (cam.radiusKick ?? 0)) : 0;
    ls.beatGlow = approach(ls.beatGlow, target, rate(target > ls.beatGlow ? 0.32 : 0.1, dt));
    const skullStage = stage.preset === PRESET.SKULL;
    let bloom = 0;
    if (g > 0 && skullStage) {
      const flash = deps.skull?.()?.state?.flash ?? 0;
      bloom = (0.035 + 0.03 * breath + 0.11 * excitement + 1.45 * ls.beatGlow ** 1.26 + 1.18 * flash ** 1.08) * drive;
    } else if (g > 0) {
      bloom = (0.18 + 0.16 * breath + 0.9 * excitement + 1.18 * ls.beatGlow + 0.035 * Math.sin(0.37 * t + 1.2)) * drive;
    }
    bloom = clamp(bloom, 0, 1.45);
    const up = skullStage ? 0.22 : 0.075, down = skullStage ? 0.07 : 0.05;
    ls.highBloom = approach(ls.highBloom, bloom, rate(bloom > ls.highBloom ? up : down, dt));
    const s = glowBeat ? Math.min(1.35, ls.beatGlow) : 0;
    const f = ls.follow;
    f.x = approach(f.x, s * (34 * (cam.thetaKick ?? 0) + 8 * (cam.rollKick ?? 0)), 0.26) * 0.92;
    f.y = approach(f.y, s * (42 * (cam.phiKick ?? 0) - 0.48 * (cam.radiusKick ?? 0)), 0.24) * 0.92;
    f.roll = approach(f.roll, s * (22 * (cam.rollKick ?? 0) + 10 * (cam.thetaKick ?? 0)), 0.22) * 0.9;
    return { g, drive, breath, glowBeat };
  }

  // The preset, the recentre and the shelf's camera focus each ask for a snap instead of easing.
  // Read with the timeline, before the cameras move: a recentre may finish within its first frame.
  function snapTriggers(preset) {
    if (preset !== ls.lastPreset) {
      if (ls.lastPreset !== null) snapLyricsToCamera(presetChangeSnap(ls.lastPreset, preset));
      if (preset === PRESET.SKULL) ls.mouthLocked = false;
      ls.lastPreset = preset;
    }
    const recentering = Boolean(stage.orbit?.recentering);
    if (recentering && !ls.wasRecentering) {
      snapLyricsToCamera(14);
      ls.mouthLocked = false;
    }
    ls.wasRecentering = recentering;
    const focus = stage.orbit?.focus;
    const focusKey = focus?.active ? focus.type : '';
    if (focusKey !== ls.focusKey) {
      ls.focusKey = focusKey;
      if (focusKey && focus.lyricsSnap > 0) snapLyricsToCamera(focus.lyricsSnap);
    }
  }

  function placeGroup(dt) {
    const group = ls.group;
    const preset = stage.preset;
    const skullLayer = deps.skull?.() ?? null;
    const skull = skullLayer?.visible ? skullLayer.object ?? null : null;
    const shelf = lyricShelfView(deps.shelf?.() ?? null);
    ls.contentOpen = shelf.contentOpen;
    group.renderOrder = lyricRenderOrder(shelf.contentOpen);
    stepProfile(ls.profile, lyricProfile(shelf.contentOpen, preset), (k) => rate(k, dt));
    const L = lyricLayout(settings, { preset, skullVisible: Boolean(skull), shelf,
      recentred: Boolean(stage.orbit?.centreLocked) }, ls.layout);
    e1.set(((Number(settings.lyricTiltX) || 0) * Math.PI) / 180, ((Number(settings.lyricTiltY) || 0) * Math.PI) / 180, 0);
    if (L.fit) {
      let bw = 0, bh = 0;
      eachLine((line) => { if (!line.preview) { bw = Math.max(bw, line.w); bh = Math.max(bh, line.h); } });
      const fit = lyricFitScale(L, camera, bw, bh);
      ls.lockFit = approach(ls.lockFit, fit, rate(fit < ls.lockFit ? 0.18 : 0.1, dt));
    } else {
      ls.lockFit = 1;
    }
    group.scale.setScalar(L.v * ls.lockFit);
    const [followPos, followRot] = L.follow;
    if (L.placement === 'skull') {
      skull.updateMatrixWorld();
      v1.set(SKULL_MOUTH.x, SKULL_MOUTH.y, SKULL_MOUTH.z).applyMatrix4(skull.matrixWorld);
      skull.getWorldQuaternion(q1);
      ls.mouth = { x: v1.x, y: v1.y, z: v1.z };
      // Offsets along the skull's own axes, just in front of the teeth.
      v1.add(v2.set(L.x, L.y, L.z + SKULL_MOUTH_FRONT).applyQuaternion(q1));
      q1.multiply(q2.setFromEuler(e1));
      if (!ls.mouthLocked || ls.snapFrames > 0) {
        group.position.copy(v1);
        group.quaternion.copy(q1);
        ls.mouthLocked = true;
        ls.snapFrames = Math.max(0, ls.snapFrames - 1);
      } else {
        group.position.lerp(v1, rate(followPos, dt));
        group.quaternion.slerp(q1, rate(followRot, dt));
      }
    } else if (L.placement === 'camera') {
      ls.mouthLocked = false;
      ls.mouth = null;
      v1.set(L.x, L.y, -L.distance + L.z);
      camera.localToWorld(v1);
      q1.copy(camera.quaternion).multiply(q2.setFromEuler(e1));
      if (ls.snapFrames > 0 || !ls.placedOnce) {
        group.position.copy(v1);
        group.quaternion.copy(q1);
        ls.snapFrames = Math.max(0, ls.snapFrames - 1);
      } else {
        group.position.lerp(v1, rate(followPos, dt));
        group.quaternion.slerp(q1, rate(followRot, dt));
      }
    } else {
      ls.mouthLocked = false;
      ls.mouth = null;
      const field = stage.field?.points;
      if (field) {
        field.updateMatrixWorld();
        field.getWorldPosition(v1);
        field.getWorldQuaternion(q1);
      } else {
        v1.set(0, 0, 0);
        q1.identity();
      }
      v2.set(L.x, L.y, L.z).applyQuaternion(q1);
      group.position.copy(v1).add(v2);
      group.quaternion.copy(q1).multiply(q2.setFromEuler(e1));
      ls.snapFrames = 0;
    }
    ls.placedOnce = true;
  }

  function followOffsets(line, share) {
    const f = ls.follow;
    line.glow.position.set(0.14 * f.x * share, 0.12 * f.y * share, 0);
    line.sun.position.set(0.42 * f.x * share, 0.02 + 0.34 * f.y * share, -0.03);
    line.sparkGroup.position.set(0.24 * f.x * share, 0.22 * f.y * share, 0);
    line.glow.rotation.z = 0.3 * f.roll * share;
    line.sun.rotation.z = line.sun.userSpin ?? 0;
    line.sun.rotation.z += 0.36 * f.roll * share;
    line.sparkGroup.rotation.z = 0.22 * f.roll * share;
  }

  function setCards(line, { text, readability, solar, glow, sparks, sparkSize, sun, cardScale, sunScale }) {
    line.card.material.uniforms.uOpacity.value = text;
    line.card.material.uniforms.uSolarLevel.value = solar;
    line.halo.material.opacity = readability;
    line.glow.material.opacity = glow;
    const cs = cardScale ?? [1, 1];
    line.glow.scale.set(line.glowW * cs[0], line.glowH * 1.06 * cs[1], 1);
    const ss = sunScale ?? [0.78, 0.58];
    line.sun.scale.set(line.sunW * ss[0], line.sunH * ss[1], 1);
    line.sun.material.opacity = sun;
    line.sparks.material.uniforms.uOpacity.value = sparks;
    line.sparks.material.uniforms.uSize.value = sparkSize;
    line.sparks.visible = sparks > 0.002;
    line.sun.visible = sun > 0.002;
    line.glow.visible = glow > 0.002;
  }

  function animateSparks(line, dt, bg, particles) {
    if (!line.sparks.visible) return;
    const t = u.uTime.value;
    const s = line.seed;
    line.sparkGroup.rotation.z += ((particles ? 0.0009 : 0.00025) + 0.0007 * bg) * 60 * dt;
    line.sparkGroup.rotation.x = 0.012 * Math.sin(0.12 * t + s);
    const B = particles ? bg : 0, G = particles ? 1 : 0.3;
    const bass = u.uBass.value, mid = u.uMid.value;
    const pos = line.sparks.geometry.attributes.position;
    const arr = pos.array, base = line.sparkBase;
    for (let i = 0; i < SPARK_COUNT; i += 1) {
      const q = 12.989 * i + s;
      const E = particles ? 0.62 + 0.38 * Math.sin(t * (0.32 + 0.025 * (i % 7)) + q) : 0.18;
      arr[i * 3] = base[i * 3] + Math.sin(t * (0.18 + 0.025 * (i % 5)) + q) * (0.045 + 0.03 * bass + 0.052 * B) * G
        + 0.018 * Math.cos(0.11 * t + q) * E;
      arr[i * 3 + 1] = base[i * 3 + 1] + Math.cos(t * (0.16 + 0.024 * (i % 6)) + q) * (0.042 + 0.026 * mid + 0.046 * B) * G
        + 0.016 * Math.sin(0.13 * t + q) * E;
      arr[i * 3 + 2] = base[i * 3 + 2] + Math.sin(t * (0.24 + 0.035 * (i % 4)) + q) * (0.036 + 0.028 * B) * G;
    }
    pos.needsUpdate = true;
  }

  function updateCurrent(dt, drv) {
    const line = ls.current;
    if (!line) return;
    line.age += dt;
    const a = entryProgress(line.motion, ls.mode, line.age, line.warpTime);
    const bg = ls.beatGlow;
    const ctx = { u: u.uTime.value, s: line.seed, a, bass: u.uBass.value, beat: u.uBeat.value, bg,
      glowBeat: drv.glowBeat, direction: line.direction };
    const g = line.group;
    let sunScale = null;
    let cardScale = null;
    const mouth = ls.layout.placement === 'skull';
    if (mouth) {
      // Any motion hangs in the mouth; the first frame there places it, then it eases.
      skullMouthPose(ctx, pose);
      if (line.flourish) { g.position.x -= line.flourish.dx; g.position.y -= line.flourish.dy; g.position.z -= line.flourish.dz; }
      line.flourish = null;
      if (!line.inMouth) {
        g.position.set(pose.tx, pose.ty, pose.tz);
        line.inMouth = true;
      } else {
        g.position.x = approach(g.position.x, pose.tx, rate(pose.kx, dt));
        g.position.y = approach(g.position.y, pose.ty, rate(pose.ky, dt));
        g.position.z = approach(g.position.z, pose.tz, rate(pose.kz, dt));
      }
      g.scale.set(pose.sx, pose.sy, 1);
      g.rotation.set(0, 0, pose.rotZ);
    } else if (line.motion === 'warp' && line.entryPoint && !line.inMouth) {
      const w = warpEntryPose(a, line.seed);
      g.position.set(line.entryPoint.x + w.dx, line.entryPoint.y + w.dy, line.entryPoint.z + w.dz);
      g.scale.setScalar(line.fit * w.scale);
      g.rotation.set(0, 0, w.rotZ);
      sunScale = w.sun;
      line.sun.userSpin = (line.sun.userSpin ?? 0) + w.sunSpin * dt;
    } else {
      holdPose(line.motion, ctx, pose);
      // The auto flourish rides on top of the eased position: take last frame's off first.
      const prev = line.flourish;
      if (prev) { g.position.x -= prev.dx; g.position.y -= prev.dy; g.position.z -= prev.dz; }
      if (pose.tx !== null) g.position.x = approach(g.position.x, pose.tx, rate(pose.kx, dt));
      g.position.y = approach(g.position.y, pose.ty, rate(pose.ky, dt));
      g.position.z = approach(g.position.z, pose.tz, rate(pose.kz, dt));
      let sx = pose.sx, sy = pose.sy;
      let dx = 0, dy = 0, dz = 0;
      if (ls.mode === 'auto') {
        const fl = autoFlourish(line.motion, a, line.seed);
        sx *= fl.sx; sy *= fl.sy; dx = fl.dx; dy = fl.dy; dz = fl.dz;
      }
      g.scale.set(sx, sy, 1);
      g.rotation.set(0, pose.rotY, pose.rotZ);
      g.position.x += dx; g.position.y += dy; g.position.z += dz;
      line.flourish = dx || dy || dz ? { dx, dy, dz } : null;
      sunScale = pose.sun;
      cardScale = pose.card;
    }
    if (!mouth) line.inMouth = false;
    const appear = smoothstep01(Math.min(1, line.age / 0.22));
    const P = ls.profile;
    const strength = drv.drive;
    const particles = settings.lyricGlowParticles === true;
    line.solar = clamp(ls.highBloom * P.bloom, 0, 1);
    setCards(line, {
      text: P.opacity * appear,
      readability: P.readability * appear,
      solar: line.solar,
      glow: Math.min(P.glowCap, (0.12 + 0.08 * drv.breath + 0.2 * bg) * strength) * appear,
      sparks: particles ? (0.34 + 0.3 * bg) * strength * appear : 0,
      sparkSize: 0.052,
      sun: (0.1 + 0.12 * ls.highBloom) * strength * P.bloom * appear,
      cardScale,
      sunScale,
    });
    followOffsets(line, 1);
    if (!mouth && (ls.mode === 'auto' || ls.mode === 'warp')) keepOnScreen(line);
    animateSparks(line, dt, bg, particles);
  }

  // Auto and warp lines may wander: pull the box back inside ±0.92 by ±0.88 of the screen.
  function keepOnScreen(line) {
    const group = ls.group;
    group.updateMatrixWorld(true);
    const g = line.group;
    v1.copy(g.position).applyMatrix4(group.matrixWorld);
    const dist = v1.distanceTo(camera.position);
    v1.project(camera);
    const cx = v1.x, cy = v1.y;
    v2.set(g.position.x + Math.max(0.2, 0.5 * line.w) * g.scale.x, g.position.y, g.position.z).applyMatrix4(group.matrixWorld).project(camera);
    v3.set(g.position.x, g.position.y + Math.max(0.08, 0.58 * line.h) * g.scale.y, g.position.z).applyMatrix4(group.matrixWorld).project(camera);
    let pw = Math.abs(v2.x - cx), ph = Math.abs(v3.y - cy);
    if (pw > 0.92 || ph > 0.88) {
      const shrink = Math.max(0.82, Math.min(0.92 / pw, 0.88 / ph));
      g.scale.x *= shrink; g.scale.y *= shrink;
      pw *= shrink; ph *= shrink;
    }
    let ox = 0, oy = 0;
    if (cx + pw > 0.92) ox = 0.92 - (cx + pw); else if (cx - pw < -0.92) ox = -0.92 - (cx - pw);
    if (cy + ph > 0.88) oy = 0.88 - (cy + ph); else if (cy - ph < -0.88) oy = -0.88 - (cy - ph);
    if (!ox && !oy) return;
    const halfH = Math.tan((camera.fov * Math.PI) / 360) * dist;
    const scale = Math.max(0.001, group.scale.x);
    g.position.x += clamp((ox * halfH * camera.aspect) / scale, -0.72, 0.72);
    g.position.y += clamp((oy * halfH) / scale, -0.72, 0.72);
  }

  function updatePreview(dt, drv) {
    const line = ls.next;
    if (!line) return;
    line.age += dt;
    const a = smoothstep01(Math.min(1, line.age / 0.42));
    const o = 0.34 * ls.profile.opacity * a;
    const g = line.group;
    g.position.x = approach(g.position.x, 0, rate(0.16, dt));
    g.position.y = approach(g.position.y, 0.88 - 0.1 * (1 - a), rate(0.18, dt));
    g.position.z = approach(g.position.z, 1.46, rate(0.14, dt));
    g.scale.setScalar(0.64 + 0.04 * a);
    g.rotation.z *= 0.86;
    setLyricProgress(line, 0);
    setCards(line, { text: o, readability: 0.38 * o, solar: 0, glow: 0.025 * o * drv.drive, sparks: 0, sparkSize: 0.04, sun: 0 });
    followOffsets(line, 0.64);
  }

  function updateOutgoing(dt, drv) {
    // With shelf content open the leaving lines lose their sparks and sun and dim with the profile.
    const dim = ls.contentOpen;
    const P = ls.profile;
    const particles = settings.lyricGlowParticles === true && !dim;
    const strength = drv.drive;
    const bg = ls.beatGlow;
    const stacked = ls.outgoing.filter((l) => l.state === 'cascade');
    for (let i = ls.outgoing.length - 1; i >= 0; i -= 1) {
      const line = ls.outgoing[i];
      line.age += dt;
      const g = line.group;
      let done = false;
      if (line.state === 'cascade') {
        line.life = cascadeLifeStep(line.life, dt, bg, u.uBeat.value);
        const n = stacked.length - stacked.indexOf(line);
        const c = cascadeExitPose(line.motion, n, line.life, line.seed, u.uTime.value, line.mode === 'auto', P.outgoing);
        g.position.x = approach(g.position.x, c.x, rate(0.1, dt));
        g.position.y = approach(g.position.y, c.y, rate(0.16, dt));
        g.position.z = approach(g.position.z, c.z, rate(0.13, dt));
        g.scale.setScalar(c.scale);
        g.rotation.z = c.rotZ;
        line.solar *= dim ? 0.76 : 0.9;
        setCards(line, { text: c.fade, readability: c.fade * (dim ? P.readability : 0.5), solar: line.solar,
          glow: c.fade * (0.045 + Math.min(0.12, 0.025 * bg)) * strength, sparks: dim ? 0 : 0.1 * c.fade * strength,
          sparkSize: 0.04 + 0.014 * c.fade, sun: 0.045 * c.fade * strength });
        done = c.done;
      } else {
        const a = exitProgress(line.motion, line.age);
        const p0 = line.exitPose ?? capturePose(line);
        if (line.motion === 'warp' && line.exitPoint && !line.inMouth) {
          const w = warpExitPose(p0, line.exitPoint, a, line.seed);
          g.position.set(w.x, w.y, w.z);
          g.scale.setScalar(w.scale);
          g.rotation.z = w.rotZ;
        } else if (line.pushDir) {
          const d = line.pushDir;
          g.position.x += d * dt * (5.2 + 3.4 * a);
          g.position.y += 0.42 * d * dt;
          g.position.z -= 0.18 * dt;
          g.scale.setScalar(p0.scale * (1 - 0.08 * a));
          g.rotation.z += 0.72 * d * dt;
        } else {
          const d = exitDrift(line.motion === 'single' || line.motion === 'cascade' ? 'single' : line.motion, a, line.seed);
          g.position.x += d.dx * dt;
          g.position.y += d.dy * dt;
          g.position.z += d.dz * dt;
          g.rotation.z += d.drz * dt;
          g.rotation.y += d.dry * dt;
          g.scale.set(p0.scale * d.sx, p0.scale * d.sy, 1);
        }
        const p = (1 - a) * (line.motion === 'warp' ? 0.96 : 0.72) * P.outgoing;
        line.solar *= dim ? 0.72 : 0.86;
        setCards(line, { text: p, readability: p * (dim ? P.readability : 0.58), solar: line.solar,
          glow: dim ? Math.min(0.4 * P.glowCap, 0.05 * p * strength) : 0.08 * p * strength,
          sparks: particles ? Math.max(0.24 * p * strength, 0.18 * (1 - a) * strength) : 0,
          sparkSize: 0.046 + 0.02 * (1 - a), sun: dim ? 0 : 0.08 * p * strength });
        done = a >= 1;
      }
      followOffsets(line, 0.64);
      animateSparks(line, dt, bg, particles);
      if (done) {
        ls.outgoing.splice(i, 1);
        disposeLine(line);
      }
    }
  }

  function makeNetwork() {
    const geo = new THREE.BufferGeometry();
    geo.setAttribute('position', new THREE.BufferAttribute(new Float32Array(5 * 3), 3));
    geo.setDrawRange(0, 0);
    const mat = new THREE.LineBasicMaterial({ color: ls.colours.network, transparent: true, opacity: 0,
      blending: THREE.AdditiveBlending, depthTest: false, depthWrite: false });
    const line = new THREE.Line(geo, mat);
    line.renderOrder = 43;
    line.frustumCulled = false;
    line.visible = false;
    return line;
  }

  function updateNetwork() {
    const net = ls.network;
    const cur = ls.current;
    const points = [];
    if (cur && cur.motion === 'network') {
      points.push(...ls.outgoing.slice(-4).map((l) => l.group.position), cur.group.position);
    }
    if (points.length < 2) {
      net.visible = false;
      ls.networkOpacity = 0;
      net.material.opacity = 0;
      return;
    }
    const arr = net.geometry.attributes.position.array;
    points.forEach((p, i) => { arr[i * 3] = p.x; arr[i * 3 + 1] = p.y; arr[i * 3 + 2] = p.z - 0.02; });
    net.geometry.attributes.position.needsUpdate = true;
    net.geometry.setDrawRange(0, points.length);
    ls.networkOpacity += (0.38 - ls.networkOpacity) * 0.18;
    net.material.opacity = ls.networkOpacity;
    net.visible = true;
  }

  function makeRiver() {
    const geo = new THREE.BufferGeometry();
    const seed = new Float32Array(RIVER_COUNT), lane = new Float32Array(RIVER_COUNT), depth = new Float32Array(RIVER_COUNT);
    for (let i = 0; i < RIVER_COUNT; i += 1) { seed[i] = random() * 1000; lane[i] = random(); depth[i] = random(); }
    geo.setAttribute('position', new THREE.BufferAttribute(new Float32Array(RIVER_COUNT * 3), 3));
    geo.setAttribute('seed', new THREE.BufferAttribute(seed, 1));
    geo.setAttribute('lane', new THREE.BufferAttribute(lane, 1));
    geo.setAttribute('depthSeed', new THREE.BufferAttribute(depth, 1));
    const mat = new THREE.ShaderMaterial({
      uniforms: { uTime: { value: 0 }, uWidth: { value: 3.4 }, uHeight: { value: 0.58 }, uBeat: u.uBeat, uBass: u.uBass,
        uPixel: u.uPixel, uOpacity: { value: 0 }, uColorA: { value: new THREE.Color(ls.colours.riverA) },
        uColorB: { value: new THREE.Color(ls.colours.riverB) } },
      vertexShader: RIVER_VERTEX, fragmentShader: RIVER_FRAGMENT,
      transparent: true, depthWrite: false, depthTest: false, blending: THREE.AdditiveBlending,
    });
    const river = new THREE.Points(geo, mat);
    river.renderOrder = 45;
    river.frustumCulled = false;
    river.position.set(0, 0.2, 1.53);
    river.visible = false;
    return river;
  }

  function updateRiver(dt, drv) {
    const river = ls.river;
    const t = u.uTime.value;
    const cur = ls.current;
    const size = ls.riverSize;
    const tw = cur ? clamp(1.12 * cur.w + 0.8, 2.25, 7.2) : 3.4;
    const th = cur ? clamp(1.85 * cur.h + 0.18, 0.52, 1.35) : 0.58;
    size.w += clamp(tw - size.w, -5.2 * dt, 5.2 * dt);
    size.h += clamp(th - size.h, -4.6 * dt, 4.6 * dt);
    const target = cur && settings.lyricGlowParticles === true
      ? clamp(0.22 + 0.58 * drv.g + 0.16 * ls.highBloom + 0.12 * ls.beatGlow, 0.16, 0.86) : 0;
    ls.riverOpacity = approach(ls.riverOpacity, target, rate(target > ls.riverOpacity ? 0.1 : 0.055, dt));
    const uni = river.material.uniforms;
    uni.uTime.value = t;
    uni.uWidth.value = size.w;
    uni.uHeight.value = size.h;
    uni.uOpacity.value = ls.riverOpacity;
    river.position.y = approach(river.position.y, 0.18 + 0.035 * Math.sin(0.44 * t) + 0.018 * Math.sin(0.91 * t + 1.7), 0.08);
    river.position.z = approach(river.position.z, 1.54 + 0.06 * Math.cos(0.31 * t), 0.08);
    river.rotation.z = 0.012 * Math.sin(0.22 * t);
    river.visible = stage.preset !== PRESET.SKULL && ls.riverOpacity > 0.003;
  }

  function updateLyricStage(dt) {
    const on = settings.particleLyrics !== false;
    if (!ls.group || (!on && !ls.current && !ls.outgoing.length)) return;
    const style = lineStyle();
    const key = styleKeyOf(style);
    if (ls.current && ls.current.styleKey !== key) rebuildCurrentLyric();
    const drv = glowDrive(dt);
    placeGroup(dt);
    updateCurrent(dt, drv);
    updatePreview(dt, drv);
    updateOutgoing(dt, drv);
    updateNetwork();
    updateRiver(dt, drv);
  }

  function worldOf(line) {
    line.group.getWorldPosition(v3);
    return { x: v3.x, y: v3.y, z: v3.z };
  }

  function snapshot() {
    const cur = ls.current;
    const describe = (line) => ({ text: line.text, motion: line.motion, state: line.state,
      fontSize: line.layout?.size ?? 0, squeeze: line.layout?.squeeze ?? 1, progress: line.progress,
      position: { x: line.group.position.x, y: line.group.position.y, z: line.group.position.z }, scale: line.group.scale.x,
      opacity: line.card.material.uniforms.uOpacity.value });
    return {
      mode: ls.mode,
      index: ls.timeline.index,
      current: cur ? describe(cur) : null,
      outgoing: ls.outgoing.map(describe),
      next: ls.next ? ls.next.text : '',
      networkVisible: Boolean(ls.network?.visible),
      riverOpacity: ls.riverOpacity,
      lockFit: ls.lockFit,
      snapFrames: ls.snapFrames,
      renderOrder: ls.group?.renderOrder ?? 0,
      placement: ls.layout.placement ?? '',
      layout: { v: ls.layout.v, x: ls.layout.x, y: ls.layout.y, z: ls.layout.z, distance: ls.layout.distance },
      profile: { ...ls.profile },
      group: ls.group ? { x: ls.group.position.x, y: ls.group.position.y, z: ls.group.position.z, scale: ls.group.scale.x } : null,
      mouth: ls.mouth,
      currentWorld: cur ? worldOf(cur) : null,
      fontsPending: ls.fontWaits,
      palette: { ...ls.palette },
      colours: { ...ls.colours },
    };
  }

  function dispose() {
    clearLyricStage();
    if (ls.group) {
      scene.remove(ls.group);
      ls.network.geometry.dispose();
      ls.network.material.dispose();
      ls.river.geometry.dispose();
      ls.river.material.dispose();
    }
    sharedPlane.dispose();
    unitPlane.dispose();
    sunTexture.dispose();
    ls.group = null;
  }

  return {
    state: ls,
    showLyricLine, setLyricProgress, clearLyricStage, rebuildCurrentLyric, applyLyricPalette, setCoverPalette,
    snapLyricsToCamera, updateLyricTimeline, updateLyricStage, setFlowMode, snapshot, dispose,
  };
}

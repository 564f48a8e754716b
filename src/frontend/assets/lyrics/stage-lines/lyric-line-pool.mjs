// The lyric lines' pool: a line's meshes (karaoke card, halo, glow, sun, sparks) with their canvas
// textures, its repaint when the style or a late web font changes, recolouring and disposal.
// The two shared planes and the sun texture belong to the pool.
import { clamp } from '../../stage/colors.mjs';
import { MASK_HEIGHT, MASK_WIDTH, lyricFontText, lyricFontWeight } from './lyric-text-fit.mjs';
import { createCanvas, paintLyricLine, paintSun } from './lyric-textures.mjs';
import { KARAOKE_FRAGMENT, KARAOKE_VERTEX, SPARK_FRAGMENT, SPARK_VERTEX } from './lyric-shaders.mjs';

export const LINE_W = 6.1;
export const LINE_H = (6.1 * MASK_HEIGHT) / MASK_WIDTH;
export const SPARK_COUNT = 132;

/** A line's karaoke fill (0..1, clamped), shown at once. */
export function setLineProgress(line, progress) {
  if (!line) return;
  line.progress = clamp(Number(progress) || 0, 0, 1);
  line.card.material.uniforms.uProgress.value = line.progress;
}

/** Where a line stands now: the start of its exit. */
export function capturePose(line) {
  return { x: line.group.position.x, y: line.group.position.y, z: line.group.position.z,
    scale: line.group.scale.x, rotZ: line.group.rotation.z };
}

/**
 * deps: {THREE, document, settings (live visual record), random(), fonts (document.fonts or null),
 *        uniforms (the stage's: uPixel), maxAniso,
 *        state (the lyric stage's record: reads colours, wordTimed and mode; counts fontWaits)}
 */
export function createLinePool(deps) {
  const { THREE, document: doc, settings, random, fonts, uniforms: u, maxAniso, state: ls } = deps;
  const sharedPlane = new THREE.PlaneGeometry(LINE_W, LINE_H);
  const unitPlane = new THREE.PlaneGeometry(1, 1);
  const sunTexture = new THREE.CanvasTexture(paintSun(doc));

  // The halo and the glow are blurred images: filtering them anisotropically costs fill and shows
  // nothing, so only the text mask gets it.
  function textureOf(canvas, anisotropy = maxAniso) {
    const tex = new THREE.CanvasTexture(canvas);
    tex.anisotropy = anisotropy;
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
    const haloTex = textureOf(canvases.halo, 1);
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
      line.glowTex = textureOf(painted.glow, 1);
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

  function dispose() {
    sharedPlane.dispose();
    unitPlane.dispose();
    sunTexture.dispose();
  }

  return { lineStyle, styleKeyOf, buildLine, disposeLine, recolourLine, dispose };
}

// The 3D lyric lines on the stage: each line a karaoke text card with its readability halo,
// glow, sun and sparks; the flow modes move them in and out; a star river follows the current
// line. Driven by the stage's one loop through `updateLyricTimeline` and `updateLyricStage`.
// The parts: the line pool (lyric-line-pool), the placement of the block (lyric-placement), the
// lines' motion (lyric-line-motion), the thread and river (lyric-trails), screen geometry
// (lyric-screen) and the test snapshot (lyric-snapshot); this file holds the record and the
// timeline that starts, retires and clears lines.
import { LYRIC_FLOW_MODES } from '../../stage/visual-settings.mjs';
import {
  addOutgoing, createAutoFlow, createWarpState, isCascadeMotion, nextWarpAnchors, resolveLineMotion, warpEntryTime,
} from './lyric-flow.mjs';
import { STAGE_PROFILE } from './lyric-layout.mjs';
import { DEFAULT_LYRIC_PALETTE, lyricMaterialColours, lyricSourcePalette, resolveLyricPalette } from './lyric-palette.mjs';
import { createStageTimeline, stageTimelineStep } from './lyric-stage-timeline.mjs';
import { capturePose, createLinePool, setLineProgress } from './lyric-line-pool.mjs';
import { createLyricPlacement } from './lyric-placement.mjs';
import { createLineMotion } from './lyric-line-motion.mjs';
import { createLyricTrails } from './lyric-trails.mjs';
import { createLyricScreen } from './lyric-screen.mjs';
import { lyricSnapshot } from './lyric-snapshot.mjs';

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

  function normalMode(mode) { return LYRIC_FLOW_MODES.includes(mode) ? mode : 'single'; }

  const pool = createLinePool({ THREE, document: doc, settings, random, fonts, uniforms: u, maxAniso, state: ls });
  const { buildLine, disposeLine } = pool;
  const screen = createLyricScreen({ THREE, camera, group: () => ensureGroup() });
  const { anchorPosition } = screen;
  const placement = createLyricPlacement({ THREE, stage, settings, state: ls, skull: deps.skull, shelf: deps.shelf,
    eachLine: (fn) => eachLine(fn) });
  const lineMotion = createLineMotion({ settings, uniforms: u, state: ls, keepOnScreen: screen.keepOnScreen, disposeLine });
  const trails = createLyricTrails({ THREE, stage, settings, random, state: ls });

  function ensureGroup() {
    if (ls.group) return ls.group;
    const group = new THREE.Group();
    group.name = 'lyric-stage';
    group.renderOrder = 38;
    scene.add(group);
    ls.group = group;
    ls.network = trails.makeNetwork();
    group.add(ls.network);
    ls.river = trails.makeRiver();
    group.add(ls.river);
    return group;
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
    eachLine(pool.recolourLine);
    trails.recolour();
    deps.onPalette?.();
  }

  function setCoverPalette(palette) {
    if (palette) ls.coverPalette = palette;
    applyLyricPalette(lyricSourcePalette(settings, ls.coverPalette));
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
    setLineProgress(line, line.progress);
    return line;
  }

  function clearLyricStage() {
    disposeLine(ls.current);
    disposeLine(ls.next);
    for (const line of ls.outgoing) disposeLine(line);
    ls.current = null;
    ls.next = null;
    ls.nextText = '';
    ls.outgoing.length = 0;
    trails.hide();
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

  function setFlowMode(mode) {
    ls.mode = normalMode(mode);
    clearLyricStage();
    ls.auto = createAutoFlow();
    ls.timeline = createStageTimeline();
  }

  // ---- the timeline (every frame): input {on, playing, lines, time, title, artist, trackDuration, wordTimed}
  function updateLyricTimeline(input) {
    placement.snapTriggers(stage.preset);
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
      setLineProgress(cur, step.progress);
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

  function updateLyricStage(dt) {
    const on = settings.particleLyrics !== false;
    if (!ls.group || (!on && !ls.current && !ls.outgoing.length)) return;
    const style = pool.lineStyle();
    const key = pool.styleKeyOf(style);
    if (ls.current && ls.current.styleKey !== key) rebuildCurrentLyric();
    const drv = placement.glowDrive(dt);
    placement.placeGroup(dt);
    lineMotion.updateLines(dt, drv);
    trails.updateNetwork();
    trails.updateRiver(dt, drv);
  }

  function dispose() {
    clearLyricStage();
    if (ls.group) {
      scene.remove(ls.group);
      trails.dispose();
    }
    pool.dispose();
    ls.group = null;
  }

  const { snapLyricsToCamera } = placement;
  const snapshot = () => lyricSnapshot(ls, screen.worldOf);

  return {
    state: ls,
    showLyricLine, setLyricProgress: setLineProgress, clearLyricStage, rebuildCurrentLyric, applyLyricPalette,
    setCoverPalette, snapLyricsToCamera, updateLyricTimeline, updateLyricStage, setFlowMode, snapshot, dispose,
  };
}

// The lyric lines' motion each frame: the current line's entry and hold (or its place in the
// skull's mouth), the cascade's preview of the next line, the leaving lines' exits, and the
// cards' opacities, glow, sun and sparks that ride on them.
import { clamp, smoothstep01 } from '../../stage/colors.mjs';
import {
  autoFlourish, cascadeExitPose, cascadeLifeStep, entryProgress, exitDrift, exitProgress, holdPose, skullMouthPose,
  warpEntryPose, warpExitPose,
} from './lyric-flow.mjs';
import { SPARK_COUNT, capturePose, setLineProgress } from './lyric-line-pool.mjs';
import { approach, rate } from './lyric-ease.mjs';

/**
 * deps: {settings, uniforms (the stage's: uTime, uBeat, uBass, uMid), keepOnScreen(line),
 *        disposeLine(line), state (the lyric stage's record: current, next, outgoing, mode,
 *        layout, profile, follow, beatGlow, highBloom, contentOpen)}
 */
export function createLineMotion(deps) {
  const { settings, uniforms: u, state: ls } = deps;
  const pose = {};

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
    if (!mouth && (ls.mode === 'auto' || ls.mode === 'warp')) deps.keepOnScreen(line);
    animateSparks(line, dt, bg, particles);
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
    setLineProgress(line, 0);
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
        deps.disposeLine(line);
      }
    }
  }

  /** One frame of every line on stage; drv is the placement's glow drive. */
  function updateLines(dt, drv) {
    updateCurrent(dt, drv);
    updatePreview(dt, drv);
    updateOutgoing(dt, drv);
  }

  return { updateLines };
}

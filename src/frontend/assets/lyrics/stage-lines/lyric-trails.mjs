// What runs between and behind the lyric lines: the network motion's thread through the last
// lines, and the star river that follows the current line.
import { clamp } from '../../stage/colors.mjs';
import { RIVER_FRAGMENT, RIVER_VERTEX } from './lyric-shaders.mjs';
import { approach, rate } from './lyric-ease.mjs';
import { presetById } from '../../stage/presets/index.mjs';

const RIVER_COUNT = 420;

/**
 * deps: {THREE, stage (preset, uniforms: uTime, uBeat, uBass, uPixel), settings, random(),
 *        state (the lyric stage's record: colours, current, outgoing, highBloom, beatGlow; owns
 *        network, networkOpacity, river, riverSize, riverOpacity)}
 */
export function createLyricTrails(deps) {
  const { THREE, stage, settings, random, state: ls } = deps;
  const u = stage.uniforms;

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
    river.visible = presetById(stage.preset).lyricLayout !== 'skull' && ls.riverOpacity > 0.003;
  }

  function recolour() {
    if (ls.network) ls.network.material.color.set(ls.colours.network);
    if (ls.river) {
      ls.river.material.uniforms.uColorA.value.set(ls.colours.riverA);
      ls.river.material.uniforms.uColorB.value.set(ls.colours.riverB);
    }
  }

  function hide() {
    if (ls.network) { ls.network.visible = false; ls.networkOpacity = 0; }
    if (ls.river) { ls.river.visible = false; ls.riverOpacity = 0; }
  }

  function dispose() {
    ls.network.geometry.dispose();
    ls.network.material.dispose();
    ls.river.geometry.dispose();
    ls.river.material.dispose();
  }

  return { makeNetwork, makeRiver, updateNetwork, updateRiver, recolour, hide, dispose };
}

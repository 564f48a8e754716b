// The field's settings on the stage: the preset (and its eased switch), the uniforms the settings drive, the
// cover resolution and the back-cover layer.
import { clampPreset, presetCameraPose, startTransition, stepTransition } from './presets.mjs';
import { setOrbitPose } from './orbit-camera.mjs';
import { spawnRipple as writeRipple } from './ripples.mjs';
import { normalizeCoverResolution } from './visual-settings.mjs';
import { presetById } from './presets/index.mjs';

/**
 * deps: {uniforms, field, backCover, ripples, beatCam, orbit, settings, signals (the stage's), random(), toast(),
 *        save()}
 */
export function createFieldControl(deps) {
  const { uniforms: u, field, backCover, ripples, beatCam, orbit, settings, signals, random, toast, save } = deps;
  const state = { preset: clampPreset(settings.preset), transition: null };
  const transUniforms = { scatter: 0, burst: 0, pointScale: 1 };

  function syncFieldUniforms() {
    u.uPreset.value = state.preset;
    field.setVariant(state.preset, u.uLoading.value > 0.001);
    u.uIntensity.value = settings.intensity;
    u.uDepth.value = settings.depth;
    u.uPointScale.value = settings.point;
    u.uSpeed.value = settings.speed;
    u.uTwist.value = settings.twist;
    u.uColorBoost.value = settings.color;
    u.uScatter.value = settings.scatter;
    u.uCoverRes.value = normalizeCoverResolution(settings.coverResolution);
    u.uBgFade.value = settings.bgFade;
    u.uBloomStrength.value = settings.bloom ? settings.bloomStrength : 0;
    u.uEdgeEnabled.value = settings.edge ? 1 : 0;
    if (settings.visualTintMode === 'custom') {
      u.uTintColor.value.set(settings.visualTintColor);
      u.uTintStrength.value = 0.42;
    } else {
      u.uTintStrength.value = 0;
    }
    field.applyVisibility(state.preset, settings);
  }

  function setPreset(index, options = {}) {
    const next = clampPreset(index);
    const changed = next !== state.preset;
    state.preset = next;
    settings.preset = next;
    u.uPreset.value = next;
    field.setVariant(next, u.uLoading.value > 0.001);
    if (changed && !options.skipTransition) {
      transUniforms.scatter = u.uScatter.value;
      transUniforms.burst = u.uBurstAmt.value;
      transUniforms.pointScale = u.uPointScale.value;
      state.transition = startTransition(next, u.uTime.value, settings, transUniforms, beatCam);
      u.uScatter.value = transUniforms.scatter;
      u.uBurstAmt.value = transUniforms.burst;
      for (let i = 0; i < 3; i += 1) {
        writeRipple(ripples, (random() * 2 - 1) * 1.7, (random() * 2 - 1) * 1.7, 0.58 + random() * 0.32);
      }
      signals.emit('preset', next, 'switching');
    }
    if (changed && !options.preserveCamera) {
      setOrbitPose(orbit, presetCameraPose(next));
      orbit.recentering = false;
    }
    field.applyVisibility(next, settings);
    if (changed && !options.silent) toast(`视觉预设: ${presetById(next).label}`);
    if (!options.noSave) save();
    if (changed) signals.emit('preset', next, 'changed');
    return changed;
  }

  // The frame's step of a preset switch in progress; at its end the settings' own values come back.
  function stepPresetTransition() {
    if (!state.transition) return;
    transUniforms.scatter = u.uScatter.value;
    transUniforms.burst = u.uBurstAmt.value;
    transUniforms.pointScale = u.uPointScale.value;
    if (stepTransition(state.transition, u.uTime.value, settings, transUniforms)) {
      state.transition = null;
      syncFieldUniforms();
    } else {
      u.uScatter.value = transUniforms.scatter;
      u.uBurstAmt.value = transUniforms.burst;
      u.uPointScale.value = transUniforms.pointScale;
    }
  }

  // The back-cover layer: built while `backCover` is on (not stored; archives switch it).
  function setBackCover(on) {
    settings.backCover = !!on;
    return backCover.set(settings.backCover);
  }
  // The floating particle layer is retired: switching it on turns it straight off again.
  function setFloatLayer() {
    settings.floatLayer = false;
    return false;
  }

  function setCoverResolution(value, options = {}) {
    settings.coverResolution = normalizeCoverResolution(value);
    const rebuilt = field.setResolution(settings.coverResolution);
    u.uCoverRes.value = settings.coverResolution;
    u.uBurstAmt.value = Math.max(u.uBurstAmt.value, 0.18);
    if (!options.noSave) save();
    if (options.reload !== false) signals.emit('resolution', rebuilt);
    return field.size;
  }

  return { state, syncFieldUniforms, setPreset, stepPresetTransition, setBackCover, setFloatLayer, setCoverResolution };
}

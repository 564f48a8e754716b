// The stage's ear: the analysers read each frame into the audio features and uniforms, the live beat detector,
// and the beat map's camera beats (map beats planned ahead, live hits when no usable map is in use).
import { createAudioFeatures, readBands, normaliseBands, onsetBeat, settleFeatures, decayFeatures,
  mapAudioUniforms } from './audio-features.mjs';
import { planMapBeats, resetBeatCamera, applyMapDensity, feedTrackIntensity, feedPulseScale, scheduleCameraBeat,
  acceptLiveHit } from './beat-camera.mjs';
import { cameraBeatsOf } from '../beats/beat-map.js';
import { createLiveBeatState, liveBeatStep, resetLiveBeat } from '../beats/live-beat.js';
import { createDjSection, updateDjSection } from './dj-section.mjs';

/**
 * deps: {audio (see createStage, or null), settings, beatCam, uniforms, getPreset()}
 */
export function createStageAudio(deps) {
  const { audio, settings, beatCam, uniforms: u, getPreset } = deps;
  const features = createAudioFeatures();
  const audioOut = { bass: 0, mid: 0, treble: 0, beat: 0, energy: 0 };
  const freqBins = new Uint8Array(1024);
  const timeBins = new Uint8Array(2048);
  // The live detector's side-analyser bytes, its state and the records it reads and writes, made once.
  const sideFreq = new Uint8Array(1024);
  const sideTime = new Uint8Array(2048).fill(128);
  const live = createLiveBeatState();
  const liveInput = { freq: sideFreq, timeData: sideTime, sampleRate: 44100, currentTime: 0, dt: 0, dj: false, djRecord: null };
  const noSection = beatCam.section;
  const djSection = createDjSection();
  const state = { beatMap: null, playing: false, audioTime: 0, liveHits: 0, mapPulses: 0 };
  // Map pulses that fired (the strobe flashes on them).
  const plan = { now: 0, cinema: true, features, tempoGap: 0, onStrobeBeat: () => { state.mapPulses += 1; } };

  function setBeatMap(map) {
    state.beatMap = map || null;
    if (map) applyMapDensity(beatCam, map);
    resetCamera();
  }

  // Camera events, kicks and the live detector start over (seek, track change, DJ mode switch).
  function resetCamera() {
    const t = audio?.currentTime?.() ?? 0;
    resetBeatCamera(beatCam, state.beatMap, t);
    resetLiveBeat(live, t, beatCam.dj);
  }

  // A live detector hit (the beats module feeds these); frame values come from this frame's features.
  function scheduleLiveHit(hit, { waitingForMap = false } = {}) {
    const t = audio?.currentTime?.() ?? 0;
    const mapUsable = !!state.beatMap && cameraBeatsOf(state.beatMap).length >= 4;
    const preview = waitingForMap || t < 18;
    const acc = acceptLiveHit(hit, { low: features.low, lowOnset: features.lowOnset, energyOnset: features.energyOnset },
      { mapUsable, preview, dj: beatCam.dj });
    if (!acc) return null;
    features.beatLevel = Math.max(features.beatLevel, acc.beatLevel);
    return scheduleCameraBeat(beatCam, { time: t, strength: hit.strength, confidence: hit.confidence, impact: acc.impact,
      low: hit.low, body: hit.body, snap: hit.snap, mass: hit.mass, sharpness: hit.sharpness, combo: hit.combo || undefined,
      preview: acc.preview }, 'live', { now: t, cinema: settings.cinema !== false, tempoGap: live.tempoGap });
  }

  // One live-detector step over the side analyser; a hit goes to the camera when no usable map is in use.
  function liveStep(t, dt, record) {
    if (!audio.readSideFrequency || audio.readSideFrequency(sideFreq) === false) return;
    audio.readSideTime?.(sideTime);
    liveInput.sampleRate = audio.sampleRate?.() || 44100;
    liveInput.currentTime = t;
    liveInput.dt = dt;
    liveInput.dj = !!record;
    liveInput.djRecord = record;
    const out = liveBeatStep(live, liveInput);
    if (!out.hit) return;
    state.liveHits += 1;
    scheduleLiveHit(out, { waitingForMap: !state.beatMap });
  }

  // The frame's step: features, camera beats and the audio uniforms.
  function step(dt) {
    const playing = !!audio && audio.isPlaying?.();
    const t = playing ? audio.currentTime() : 0;
    // DJ mode follows the beats area's record; a switch starts the camera and the detector over.
    const record = (playing && audio.djRecord?.()) || null;
    if (playing && !!record !== beatCam.dj) {
      beatCam.dj = !!record;
      resetCamera();
    }
    beatCam.section = record || noSection;
    if (playing) {
      audio.resume?.();
      const okF = audio.readFrequency(freqBins);
      const okT = audio.readTime(timeBins);
      if (okF !== false && okT !== false) {
        readBands(features, freqBins, timeBins);
        normaliseBands(features);
        onsetBeat(features);
      }
      liveStep(t, dt, record);
      plan.tempoGap = live.tempoGap;
      plan.now = t;
      plan.cinema = settings.cinema !== false;
      planMapBeats(beatCam, state.beatMap, plan);
      settleFeatures(features, dt);
      if (record) updateDjSection(djSection, state.beatMap, t, dt, record);
      feedTrackIntensity(beatCam, features.energy, features.low, features.vocal, features.melody, features.lowOnset, features.energyOnset);
      feedPulseScale(beatCam, features.energy, features.low, record ? record.sectionChange : 0);
    } else {
      decayFeatures(features);
    }
    state.playing = playing;
    state.audioTime = t;
    mapAudioUniforms(features, getPreset(), settings.intensity, record, audioOut);
    u.uEnergy.value = audioOut.energy;
    u.uBass.value = audioOut.bass;
    u.uMid.value = audioOut.mid;
    u.uTreble.value = audioOut.treble;
    u.uBeat.value = audioOut.beat;
  }

  return { state, features, freqBins, setBeatMap, resetCamera, scheduleLiveHit, step };
}

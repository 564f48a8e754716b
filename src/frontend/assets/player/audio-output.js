// Volume, fades and the equaliser settings around the audio graph. The element and the
// context class come from the page; storage failures are ignored (values stay in memory).
import { createAudioChain, applyEqualizerToChain } from './audio-graph.js';
import {
  EQ_STORAGE_KEY, VOLUME_STORAGE_KEY, readEqualizer, readVolume, clampVolume, gainTarget, isAudible,
} from './audio-settings.js';

const easeOut = (t) => 1 - (1 - t) ** 3;

export class AudioOutput {
  // env: { storage, AudioContextClass, requestFrame, log }
  constructor(env) {
    this.env = env;
    this.readStored();
    this.generation = 0;
    this.chain = null;
    this.element = null;
    this.fadeFrame = 0;
    this.listeners = new Set();
  }

  // Also at boot, once the server's copy has filled the keys a fresh web view lacks.
  readStored() {
    this.settings = readEqualizer(this.read(EQ_STORAGE_KEY));
    this.volume = readVolume(this.read(VOLUME_STORAGE_KEY));
    this.lastAudible = isAudible(this.volume) ? this.volume : 0.8;
  }

  read(key) {
    try {
      return this.env.storage.getItem(key);
    } catch {
      return null;
    }
  }

  write(key, value) {
    try {
      this.env.storage.setItem(key, value);
    } catch {
      // storage full or refused: the value stays in memory
    }
  }

  onChange(listener) { this.listeners.add(listener); }

  changed(what) { for (const l of this.listeners) l(what, this); }

  get built() { return !!this.chain; }

  build(element) {
    if (this.chain) return this.chain;
    const Context = this.env.AudioContextClass;
    if (!Context || !element) throw new Error('Web Audio is unavailable');
    const context = new Context();
    const source = context.createMediaElementSource(element);
    this.element = element;
    this.chain = createAudioChain(context, source);
    applyEqualizerToChain(this.chain, this.settings, { immediate: true });
    this.applyVolume();
    this.changed('built');
    return this.chain;
  }

  async resume() {
    const context = this.chain?.context;
    if (!context || context.state !== 'suspended') return;
    try {
      await context.resume();
    } catch (error) {
      this.env.log?.('audio context resume failed:', error);
    }
  }

  saveSettings() { this.write(EQ_STORAGE_KEY, JSON.stringify(this.settings)); }

  applyEqualizer() {
    if (this.chain) applyEqualizerToChain(this.chain, this.settings);
    this.changed('equalizer');
  }

  updateSettings(patch) {
    Object.assign(this.settings, patch);
    this.saveSettings();
    this.applyEqualizer();
  }

  setVolume(value) {
    this.volume = clampVolume(Number(value));
    if (isAudible(this.volume)) this.lastAudible = this.volume;
    this.write(VOLUME_STORAGE_KEY, String(this.volume));
    this.applyVolume();
    this.changed('volume');
    return this.volume;
  }

  toggleMute() {
    return this.setVolume(isAudible(this.volume) ? 0 : this.lastAudible || 0.8);
  }

  applyVolume() {
    const element = this.element;
    if (element) {
      element.muted = false;
      element.volume = this.chain ? 1 : this.volume;
    }
    if (this.chain) {
      const gain = this.chain.master.gain;
      const now = this.chain.context.currentTime;
      gain.cancelScheduledValues(now);
      gain.setTargetAtTime(gainTarget(this.volume, this.volume), now, 0.025);
    }
  }

  // Element volume before the graph exists (start of a page without Web Audio).
  attachElement(element) {
    if (!this.element) this.element = element;
  }

  cancelFade() {
    if (this.fadeFrame) this.env.cancelFrame?.(this.fadeFrame);
    this.fadeFrame = 0;
  }

  bumpGeneration() {
    this.generation += 1;
    this.cancelFade();
    return this.generation;
  }

  setGainNow(target) {
    this.cancelFade();
    const value = gainTarget(target, this.volume);
    if (this.chain) {
      const gain = this.chain.master.gain;
      const now = this.chain.context.currentTime;
      gain.cancelScheduledValues(now);
      gain.setValueAtTime(value, now);
    } else if (this.element) {
      this.element.volume = clampVolume(value);
    }
  }

  rampGain(target, ms) {
    this.cancelFade();
    const generation = this.generation;
    if (!(ms > 0)) {
      this.setGainNow(target);
      return;
    }
    const value = gainTarget(target, this.volume);
    if (this.chain) {
      const gain = this.chain.master.gain;
      const now = this.chain.context.currentTime;
      if (typeof gain.cancelAndHoldAtTime === 'function') {
        gain.cancelAndHoldAtTime(now);
      } else {
        const present = gain.value;
        gain.cancelScheduledValues(now);
        gain.setValueAtTime(present, now);
      }
      gain.linearRampToValueAtTime(value, now + ms / 1000);
      return;
    }
    const element = this.element;
    if (!element) return;
    const from = element.volume;
    const started = performance.now();
    const step = () => {
      if (generation !== this.generation) return;
      const t = Math.min(1, (performance.now() - started) / ms);
      element.volume = clampVolume(from + (value - from) * easeOut(t));
      this.fadeFrame = t < 1 ? this.env.requestFrame(step) : 0;
    };
    this.fadeFrame = this.env.requestFrame(step);
  }

  currentGain() {
    const value = this.chain?.master.gain.value;
    if (Number.isFinite(value)) return clampVolume(value);
    if (this.element && Number.isFinite(this.element.volume)) return this.element.volume;
    return this.volume;
  }
}

// The Web Audio chain behind the one audio element: preamp, eight equaliser bands,
// limiter, two analysers and the master gain that carries the volume and every fade.
import { EQ_FREQUENCIES, equalizerTargets } from './audio-settings.js';

export const LIMITER = { threshold: -1, knee: 0, ratio: 20, attack: 0.003, release: 0.12 };

// Builds the nodes from `input` to the context's destination (`output` overrides it).
export function createAudioChain(context, input, { output = context.destination } = {}) {
  const preamp = context.createGain();
  const bands = EQ_FREQUENCIES.map((frequency, i) => {
    const filter = context.createBiquadFilter();
    filter.type = i === 0 ? 'lowshelf' : i === EQ_FREQUENCIES.length - 1 ? 'highshelf' : 'peaking';
    filter.frequency.value = frequency;
    filter.Q.value = 1.1;
    filter.gain.value = 0;
    return filter;
  });
  const limiter = context.createDynamicsCompressor();
  for (const [name, value] of Object.entries(LIMITER)) limiter[name].value = value;
  const analyser = context.createAnalyser();
  analyser.fftSize = 2048;
  analyser.smoothingTimeConstant = 0.58;
  const sideAnalyser = context.createAnalyser();
  sideAnalyser.fftSize = 2048;
  sideAnalyser.smoothingTimeConstant = 0.1;
  const master = context.createGain();

  input.connect(preamp);
  let previous = preamp;
  for (const filter of bands) {
    previous.connect(filter);
    previous = filter;
  }
  previous.connect(limiter);
  limiter.connect(analyser);
  limiter.connect(sideAnalyser);
  analyser.connect(master);
  master.connect(output);

  // Readers refill these every frame; they are never reallocated.
  const buffers = {
    frequency: new Uint8Array(analyser.frequencyBinCount),
    time: new Uint8Array(analyser.fftSize),
    sideFrequency: new Uint8Array(sideAnalyser.frequencyBinCount),
    sideTime: new Uint8Array(sideAnalyser.fftSize).fill(128),
  };
  return { context, input, preamp, bands, limiter, analyser, sideAnalyser, master, buffers };
}

// Moves the nodes towards the settings (time constant 18 ms); `immediate` sets them.
export function applyEqualizerToChain(chain, settings, { immediate = false } = {}) {
  const targets = equalizerTargets(settings);
  const now = chain.context.currentTime;
  const approach = (param, value) => {
    if (immediate) param.value = value;
    else param.setTargetAtTime(value, now, 0.018);
  };
  approach(chain.preamp.gain, targets.preamp);
  chain.bands.forEach((filter, i) => approach(filter.gain, targets.bands[i]));
}

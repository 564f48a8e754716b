// In-page song analysis ("QV"): fetch, decode, four band envelopes by offline rendering, the
// tempo tracker in its worker alongside, then the DOM-free core (qv-core.js). One analysis at
// a time through a chain; every step re-checks the job against the beat token.

import { analysisPause, budgetedYield } from './waits.js';
import { BAND_FILTERS, BAND_Q, buildBandSet, assembleQvMap } from './qv-core.js';
import { analysisProfileFor } from './soft-groove.js';
import { rmsFrames } from './dsp.js';

export const WORKER_PATH = '/assets/beats/beat-worker.js';
export const TRACKER_TIMEOUT_MS = 16000;
// Decoded audio of longer local files would take most of a GiB; the live detector covers them.
export const LOCAL_ANALYSIS_MAX_SECONDS = 25 * 60;
export const LOCAL_ANALYSIS_MAX_BYTES = 96 * 1024 * 1024;

export class TooLongError extends Error {
  constructor() { super('AUDIO_TOO_LONG'); this.name = 'TooLongError'; }
}

/**
 * env: { fetch, AudioContextClass, OfflineAudioContextClass, WorkerClass, waits, hidden(),
 *        beatToken(), chip: { show(text), hide() }, log, warn, now() }
 */
export function createBeatAnalysis(env) {
  const state = { busy: false, job: null, chain: Promise.resolve() };

  function isStaleJob(token, job) {
    return token !== env.beatToken() || state.job !== job || !!job.controller?.signal.aborted;
  }

  function abortBeatAnalysis() {
    const job = state.job;
    if (!job) return;
    try { job.controller?.abort(); } catch { /* already aborted */ }
    stopWorker(job);
  }

  function stopWorker(job) {
    if (!job.worker) return;
    try { job.worker.terminate(); } catch { /* gone */ }
    job.worker = null;
  }

  async function renderBand(buffer, hp, lp, options, stale, yieldNow) {
    const rate = buffer.sampleRate;
    const ctx = new env.OfflineAudioContextClass(1, buffer.length, rate);
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    const high = ctx.createBiquadFilter();
    high.type = 'highpass'; high.frequency.value = Math.min(hp, 0.45 * rate); high.Q.value = BAND_Q.highpass;
    const low = ctx.createBiquadFilter();
    low.type = 'lowpass'; low.frequency.value = Math.min(lp, 0.45 * rate); low.Q.value = BAND_Q.lowpass;
    source.connect(high); high.connect(low); low.connect(ctx.destination);
    source.start(0);
    const rendered = await ctx.startRendering();
    if (stale()) return null;
    await env.waits.idleWait(analysisPause(options, 110, 620));
    if (stale()) return null;
    const data = rendered.getChannelData(0);
    const size = Math.floor(rate * 0.01);
    const frames = Math.floor(data.length / size);
    const out = new Float32Array(frames);
    for (let start = 0; start < frames; start += 520) {
      out.set(rmsFrames(data.subarray(start * size, Math.min(frames, start + 520) * size), size), start);
      if (start + 520 < frames) {
        await yieldNow();
        if (stale()) return null;
      }
    }
    return out;
  }

  async function monoSamples(buffer, stale) {
    const n = buffer.length;
    const channels = [];
    for (let c = 0; c < buffer.numberOfChannels; c += 1) channels.push(buffer.getChannelData(c));
    const out = new Float32Array(n);
    const chunk = Math.max(4096, Math.floor(buffer.sampleRate * 0.7));
    let count = 0;
    for (let start = 0; start < n; start += chunk) {
      const end = Math.min(n, start + chunk);
      for (const ch of channels) for (let i = start; i < end; i += 1) out[i] += ch[i];
      if (channels.length > 1) for (let i = start; i < end; i += 1) out[i] /= channels.length;
      count += 1;
      if (count % 2 === 0) {
        await env.waits.idleWait(env.hidden() ? 10 : 60);
        if (stale()) return null;
      }
    }
    return out;
  }

  // The tracker's beat times, or null (no worker, failure, time-out, abort).
  async function runTracker(buffer, job, stale) {
    if (!env.WorkerClass) return null;
    try {
      env.chip.show('后台锁定电影主拍…');
      await env.waits.idleWait(env.hidden() ? 20 : 180);
      if (stale()) return null;
      const samples = await monoSamples(buffer, stale);
      if (!samples || stale()) return null;
      const worker = new env.WorkerClass(WORKER_PATH);
      job.worker = worker;
      return await new Promise((resolve) => {
        let done = false;
        const finish = (value) => {
          if (done) return;
          done = true;
          clearTimeout(timer);
          job.controller?.signal.removeEventListener?.('abort', onAbort);
          if (job.worker === worker) stopWorker(job);
          else try { worker.terminate(); } catch { /* gone */ }
          resolve(value);
        };
        const onAbort = () => finish(null);
        const timer = setTimeout(() => finish(null), TRACKER_TIMEOUT_MS);
        job.controller?.signal.addEventListener?.('abort', onAbort);
        worker.onmessage = (event) => {
          const data = event.data || {};
          if (!data.ok) {
            env.warn('music-tempo worker failed:', data.error);
            finish(null);
            return;
          }
          finish({ tempo: Number(data.tempo) || 0, beats: Array.isArray(data.beats) ? data.beats : [] });
        };
        worker.onerror = (event) => {
          env.warn('music-tempo worker error:', event?.message || event);
          finish(null);
        };
        worker.postMessage({ samples, sampleRate: buffer.sampleRate }, [samples.buffer]);
      });
    } catch (error) {
      env.warn('music-tempo worker setup failed:', error);
      stopWorker(job);
      return null;
    }
  }

  async function decode(bytes, stale) {
    const ctx = new env.AudioContextClass();
    try {
      return await ctx.decodeAudioData(bytes);
    } catch (error) {
      if (!stale()) env.warn('decode failed:', error);
      return null;
    } finally {
      try { await ctx.close(); } catch { /* closed */ }
    }
  }

  async function run(address, token, options, profile) {
    const job = { token, controller: typeof AbortController === 'function' ? new AbortController() : null, worker: null };
    state.job = job;
    state.busy = true;
    const stale = () => isStaleJob(token, job);
    const yieldNow = budgetedYield(env.waits.frameYield, () => (globalThis.performance ?? Date).now());
    const bail = () => { env.chip.hide(); return null; };
    try {
      if (options.prefetch) env.chip.show('预热下一首节奏…');
      else if (options.background) env.chip.show('后台缓冲节奏…');
      await env.waits.idleWait(analysisPause(options, 140, 760));
      if (stale()) return bail();
      env.chip.show('正在分析节奏…');
      const response = await env.fetch(address, job.controller ? { signal: job.controller.signal } : {});
      if (!response.ok) throw new Error(`beat audio fetch failed: ${response.status}`);
      const bytes = await response.arrayBuffer();
      if (stale()) return bail();
      if (options.local && bytes.byteLength > LOCAL_ANALYSIS_MAX_BYTES) throw new TooLongError();
      if (!env.OfflineAudioContextClass || !env.AudioContextClass) return bail();
      const buffer = await decode(bytes, stale);
      if (!buffer || stale()) return bail();
      if (options.local && buffer.duration > LOCAL_ANALYSIS_MAX_SECONDS) throw new TooLongError();
      const tracker = options.skipMusicTempo ? Promise.resolve(null) : runTracker(buffer, job, stale);
      const envelopes = {};
      for (let i = 0; i < BAND_FILTERS.length; i += 1) {
        const [name, hp, lp] = BAND_FILTERS[i];
        const env_ = await renderBand(buffer, hp, lp, options, stale, yieldNow);
        if (!env_ || stale()) return bail();
        envelopes[name] = env_;
        if (i + 1 < BAND_FILTERS.length) {
          await env.waits.idleWait(analysisPause(options, 90, 520));
          if (stale()) return bail();
        }
      }
      const bands = buildBandSet(envelopes, { buffer, musicTempoTask: tracker, duration: buffer.duration }, profile);
      await env.waits.frameYield();
      const reply = await tracker;
      if (stale()) return bail();
      const map = await assembleQvMap({
        bands, duration: buffer.duration, trackerBeats: reply?.beats, tempo: reply?.tempo, profile,
        waits: { frameYield: yieldNow, isStale: stale }, log: env.log, now: env.now(),
      });
      if (!map || stale()) return bail();
      if (options.prefetch) env.chip.hide(); else env.chip.show('节奏缓冲中…');
      return map;
    } catch (error) {
      env.chip.hide();
      if (error instanceof TooLongError) throw error;
      if (!stale() && error?.name !== 'AbortError') env.warn('beat analysis failed:', error);
      return null;
    } finally {
      try { job.controller?.abort(); } catch { /* fine */ }
      stopWorker(job);
      if (state.job === job) state.job = null;
      state.busy = false;
    }
  }

  /** A map for the address, or null when the job went stale, failed or cannot run here. */
  async function analyzeTrackBeats(address, token, options = {}) {
    const profile = analysisProfileFor(options.song);
    const previous = state.chain;
    let release;
    state.chain = new Promise((resolve) => { release = resolve; });
    try {
      await previous;
      if (token !== env.beatToken()) return null;
      return await run(address, token, options, profile);
    } finally {
      release();
    }
  }

  const debug = () => ({
    busy: state.busy, active: !!state.job, token: state.job ? state.job.token : env.beatToken(),
    aborted: !!state.job?.controller?.signal.aborted, worker: !!state.job?.worker,
  });

  return { analyzeTrackBeats, abortBeatAnalysis, isStaleJob, debug, get busy() { return state.busy; } };
}

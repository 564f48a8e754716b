// The tempo tracker's worker: runs music-tempo on mono samples off the page's thread. The
// library is loaded from our own /vendor/ folder only; a message carries samples, never code
// addresses.
/* global importScripts, MusicTempo */
'use strict';

const LIBRARY = '/vendor/music-tempo.min.js';
let loaded = false;

self.onmessage = (event) => {
  try {
    if (!loaded) {
      importScripts(new URL(LIBRARY, self.location.origin).href);
      loaded = true;
    }
    const Tracker = typeof MusicTempo === 'function' ? MusicTempo : self.MusicTempo;
    if (typeof Tracker !== 'function') throw new Error('MusicTempo unavailable');
    const { samples, sampleRate } = event.data || {};
    if (!(samples instanceof Float32Array) || !(sampleRate > 0)) throw new Error('bad samples');
    const result = new Tracker(samples, {
      bufferSize: 2048,
      hopSize: Math.max(128, Math.round(sampleRate * 0.010)),
      timeStep: 0.010,
      minBeatInterval: 0.36,
      maxBeatInterval: 0.95,
      expiryTime: 8,
    });
    const tempo = Number(result.tempo) || 0;
    const beats = Array.isArray(result.beats) ? result.beats.filter(Number.isFinite) : [];
    self.postMessage({ ok: true, tempo, beats });
  } catch (error) {
    self.postMessage({ ok: false, error: String(error?.message || error) });
  }
};

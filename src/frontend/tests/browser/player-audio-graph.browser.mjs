// The equaliser chain rendered offline: a boosted band raises its sine, other bands and
// a disabled equaliser leave it alone, and the limiter holds a hot signal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPlayerPage } from './player-helpers.mjs';

test('equaliser and limiter in an OfflineAudioContext', async (t) => {
  await withPlayerPage(t, {}, async ({ page }) => {
  const r = await page.evaluate(async () => {
    const { createAudioChain, applyEqualizerToChain } = await import('/assets/player/audio-graph.js');
    async function render(frequency, amplitude, bands, enabled = true) {
      const context = new OfflineAudioContext(1, 44100, 44100);
      const osc = context.createOscillator();
      osc.frequency.value = frequency;
      const gain = context.createGain();
      gain.gain.value = amplitude;
      osc.connect(gain);
      const chain = createAudioChain(context, gain);
      applyEqualizerToChain(chain, { enabled, preamp: 0, bands }, { immediate: true });
      osc.start();
      const out = (await context.startRendering()).getChannelData(0).subarray(22050);
      let peak = 0;
      for (const v of out) peak = Math.max(peak, Math.abs(v));
      return 20 * Math.log10(peak);
    }
    const flat = [0, 0, 0, 0, 0, 0, 0, 0];
    const boost1k = [0, 0, 0, 0, 12, 0, 0, 0];
    return {
      flat: await render(1000, 0.05, flat),
      boosted: await render(1000, 0.05, boost1k),
      disabled: await render(1000, 0.05, boost1k, false),
      otherBand: await render(60, 0.05, boost1k),
      hot: await render(440, 4, flat),
    };
  });
  assert.ok(Math.abs(r.boosted - r.flat - 12) < 1, `1 kHz band +12 dB: ${r.boosted - r.flat} dB`);
  assert.ok(Math.abs(r.disabled - r.flat) < 0.1, 'disabled equaliser is flat');
  assert.ok(Math.abs(r.otherBand - r.flat) < 1, '60 Hz is barely touched by the 1 kHz band');
  // +12 dBFS in; the limiter (threshold -1 dB, ratio 20, plus the node's make-up gain) keeps it near -1 dB.
  assert.ok(r.hot < 1.5 && r.hot > -3, `hot signal held at ${r.hot} dB`);
  });
});

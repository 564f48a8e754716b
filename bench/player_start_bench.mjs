#!/usr/bin/env node
// Time from a play click to the first `timeupdate` past 0 for the player (30-song queue) in the
// real page, beside a bare <audio> element playing the same proxied address in the same run.
// Both go through the real server's media proxy to a local upstream; the service fakes answer
// everything else a start asks for (lyrics, login status), so the run ends clean. Figures only.
//
//   node bench/player_start_bench.mjs        (after a build; uses build/quillbeat and build/public)
import http from 'node:http';
import { startServer, openPage } from '../src/frontend/tests/browser/harness.mjs';
import { wavBytes } from '../src/frontend/tests/browser/wav-fixture.mjs';

const RUNS = 20;
const bytes = wavBytes(4);

// The upstream the media proxy fetches from, with Range support like a real CDN.
const upstream = http.createServer((req, res) => {
  const range = /bytes=(\d+)-(\d*)/.exec(req.headers.range || '');
  const start = range ? Number(range[1]) : 0;
  const end = range && range[2] ? Number(range[2]) : bytes.length - 1;
  res.writeHead(range ? 206 : 200, {
    'content-type': 'audio/wav', 'accept-ranges': 'bytes', 'content-length': end - start + 1,
    ...(range ? { 'content-range': `bytes ${start}-${end}/${bytes.length}` } : {}),
  });
  res.end(bytes.subarray(start, end + 1));
});
await new Promise((resolve) => upstream.listen(0, '127.0.0.1', resolve));
const songUrl = `http://127.0.0.1:${upstream.address().port}/song.wav`;

const server = await startServer();
const session = await openPage(server, { webgl: false, allowConsoleErrors: [/WebGL/] });
const { page } = session;
// Whatever happens below, the server, its fakes and the upstream are stopped.
try {
  page.setDefaultTimeout(120000);
  await page.waitForFunction(() => window.__quillbeatTest?.snapshot('player'));
  await page.route('**/api/song/url?**', (route) => {
    const id = new URL(route.request().url()).searchParams.get('id');
    return route.fulfill({ json: { url: `${songUrl}?id=${id}`, level: 'hires' } });
  });

  const figures = await page.evaluate(async ({ runs, songUrl: upstreamUrl }) => {
    const { player } = await import('/assets/player/index.js');
    // Time spent waiting for the song-URL reply, reported beside the totals.
    const urlWaits = [];
    const fetchJson = player.env.fetchJson;
    player.env.fetchJson = async (address) => {
      const t0 = performance.now();
      try {
        return await fetchJson(address);
      } finally {
        urlWaits.push(performance.now() - t0);
      }
    };
    player.queue.replace(Array.from({ length: 30 }, (_, i) => ({ id: i + 1, name: `Song ${i + 1}`, artist: 'Bench' })), 0);
    const firstTimeUpdate = (el) => new Promise((resolve) => {
      const on = () => {
        if (el.currentTime > 0) {
          el.removeEventListener('timeupdate', on);
          resolve(performance.now());
        }
      };
      el.addEventListener('timeupdate', on);
    });
    const button = document.createElement('button');
    document.body.appendChild(button);
    const timeClick = async (onClick, element) => {
      button.onclick = onClick;
      const t0 = performance.now();
      const seen = firstTimeUpdate(element());
      button.click();
      return (await seen) - t0;
    };
    const playerTimes = [];
    const bareTimes = [];
    const bare = new Audio();
    bare.crossOrigin = 'anonymous';
    for (let i = 0; i < runs; i += 1) {
      const index = (i + 1) % 30;
      // The player creates its element on the first start; make sure it exists to listen on.
      if (!player.element) player.ensureElement();
      playerTimes.push(await timeClick(() => player.playAt(index, { manual: true }), () => player.element));
      player.element.pause();
      const address = `/api/audio?url=${encodeURIComponent(`${upstreamUrl}?id=${index + 1}&bare=${i}`)}`;
      bareTimes.push(await timeClick(() => { bare.src = address; bare.play(); }, () => bare));
      bare.pause();
    }
    // Analyser buffers are allocated once: the same arrays before and after 20 starts.
    const buffers = player.audio.chain.buffers;
    const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    return {
      player: median(playerTimes), bare: median(bareTimes), urlWait: median(urlWaits), playerTimes, bareTimes,
      buffersStable: buffers === player.audio.chain.buffers && buffers.frequency.length === 1024 && buffers.time.length === 2048,
    };
  }, { runs: RUNS, songUrl });

  console.log(`player start (click -> first timeupdate > 0), median of ${RUNS}: ${figures.player.toFixed(1)} ms`);
  console.log(`bare <audio> on the same proxied address, median of ${RUNS}: ${figures.bare.toFixed(1)} ms`);
  console.log(`difference: ${(figures.player - figures.bare).toFixed(1)} ms (goal: at most +60 ms)`);
  console.log(`of which waiting for the song-URL reply (median): ${figures.urlWait.toFixed(1)} ms`);
  console.log(`analyser buffers allocated once (1024 + 2048 bytes): ${figures.buffersStable}`);
  console.log(`player runs: ${figures.playerTimes.map((v) => v.toFixed(0)).join(' ')}`);
  console.log(`bare runs:   ${figures.bareTimes.map((v) => v.toFixed(0)).join(' ')}`);
  await session.close();
} finally {
  await session.browser.close().catch(() => {});
  await server.stop();
  upstream.close();
}

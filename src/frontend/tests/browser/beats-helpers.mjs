// Shared pieces of the beat browser tests: a kick-track WAV behind the media proxy, the
// song-URL route, and readers of the beats snapshot and of the requests the page made.
import { kickSignal, wavOf } from '../fixtures/beat-signals.mjs';
import { withPlayer, stubNoLyrics, WAIT_MS } from './player-helpers.mjs';
import { withPage } from './harness.mjs';

export const KICK_WAV = (() => {
  const sig = kickSignal({ seconds: 16, rate: 22050 });
  return wavOf(sig.samples, sig.rate);
})();

export const SONGS = [
  { id: 101, name: 'Kick One', artist: 'A', duration: 16000 },
  { id: 102, name: 'Kick Two', artist: 'B', duration: 16000 },
  { id: 103, name: 'Kick Three', artist: 'C', duration: 16000 },
];

/** Media proxy answered by the kick WAV; NetEase song URLs named after the id. */
export async function stubKickAudio(page) {
  await page.route('**/api/audio?**', (route) => route.fulfill({ body: KICK_WAV, contentType: 'audio/wav' }));
  await page.route('**/api/song/url?**', (route) => {
    const id = new URL(route.request().url()).searchParams.get('id');
    return route.fulfill({ json: { url: `http://music.example/${id}.mp3`, level: 'exhigh' } });
  });
}

/** Records the page's requests: analysis fetches of the media proxy and beat-map cache calls. */
export function recordRequests(page) {
  // posts: cache POSTs as sent; postsAnswered: how many of them the server has answered.
  const seen = { analysis: [], posts: [], postsAnswered: 0, gets: [], dj: [] };
  page.on('requestfinished', (request) => {
    if (new URL(request.url()).pathname === '/api/beatmap/cache' && request.method() === 'POST') seen.postsAnswered += 1;
  });
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname === '/api/audio' && request.resourceType() === 'fetch') seen.analysis.push(url.searchParams.get('url'));
    if (url.pathname === '/api/beatmap/cache' && request.method() === 'POST') seen.posts.push(JSON.parse(request.postData()));
    if (url.pathname === '/api/beatmap/cache' && request.method() === 'GET') seen.gets.push(url.searchParams.get('key'));
    if (url.pathname === '/api/podcast/dj-beatmap') seen.dj.push(`${url.pathname}${url.search}`);
  });
  return seen;
}

export const beats = (page) => page.evaluate(() => window.__quillbeatTest.snapshot('beats'));

export function play(page, list, index = 0) {
  return withPlayer(page, (p, l, i) => {
    p.queue.replace(l, i);
    return p.playAt(i, {});
  }, list, index);
}

/** Visual settings (performance tier) seeded before boot. */
export const seedVisual = (settings) => `localStorage.setItem('quillbeat-lyric-layout-v1', ${JSON.stringify(JSON.stringify(settings))});`;

/** A player page (no WebGL) on `server` with the kick audio; `fn({page, screenshot}, seen)`. */
export async function withBeatsPage(server, options, fn) {
  let seen;
  await withPage(server, { webgl: false, allowConsoleErrors: [/Error creating WebGL context/], ...options, beforeGoto: async (page) => {
    await stubKickAudio(page);
    await stubNoLyrics(page);
    seen = recordRequests(page);
    await options.beforeGoto?.(page);
  } }, async (session) => {
    session.page.setDefaultTimeout(WAIT_MS);
    await session.page.waitForFunction(() => window.__quillbeatTest?.snapshot('beats'));
    await fn(session, seen);
  });
}

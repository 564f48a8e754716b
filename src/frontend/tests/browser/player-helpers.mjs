// Shared pieces of the player's browser tests: a generated WAV, stubs for the media proxy
// and the song-URL and search routes, and a way to call the page's player.
import { after } from 'node:test';
import { startServer, withPage } from './harness.mjs';
import { wavBytes } from './wav-fixture.mjs';

export { wavBytes };

export async function stubAudio(page, seconds = 3) {
  const body = wavBytes(seconds);
  await page.route('**/api/audio?**', (route) => route.fulfill({ body, contentType: 'audio/wav' }));
}

// Records every song-URL and search request as "path?query"; `answer(path, params)` replies.
export async function stubRoutes(page, answer) {
  const asked = [];
  await page.route(/\/api\/(song\/url|qq\/song\/url|kugou\/song\/url|search|qq\/search)\?/, (route) => {
    const url = new URL(route.request().url());
    asked.push(`${url.pathname}${url.search}`);
    return route.fulfill({ json: answer(url.pathname, url.searchParams) });
  });
  return asked;
}

// Replaces the queue and starts an item (not as a manual start).
export function startQueue(page, list, index = 0) {
  return withPlayer(page, (p, l, i) => {
    p.queue.replace(l, i);
    return p.playAt(i, {});
  }, list, index);
}

// Answers every NetEase song-URL request with an address named after the song id.
export function answerSongUrls(page) {
  return page.route('**/api/song/url?**', (route) => {
    const id = new URL(route.request().url()).searchParams.get('id');
    return route.fulfill({ json: { url: `http://music.example/${id}.mp3`, level: 'hires' } });
  });
}

// [title, body] of the source-fallback notice.
export function fallbackNotice(page) {
  return page.evaluate(() => [document.getElementById('source-fallback-title').textContent,
    document.getElementById('source-fallback-body').textContent]);
}

export const TWO_SONGS = [{ id: 1, name: 'A', artist: 'X', duration: 3000 }, { id: 2, name: 'B', artist: 'Y' }];

// Runs fn(player, ...args) in the page against the page's one player.
export function withPlayer(page, fn, ...args) {
  return page.evaluate(async ([source, rest]) => {
    const { player } = await import('/assets/player/index.js');
    return (0, eval)(`(${source})`)(player, ...rest);
  }, [fn.toString(), args]);
}

// Generous waits: a loaded 2-core machine boots the page slowly.
export const WAIT_MS = 120000;

// The player's start-up step ran: the stored settings and the last playback are on the page.
export const playerStarted = (page) => page.waitForFunction(() => window.__quillbeatTest?.snapshot('player')?.started);

export const audioPlaying = (page) => page.waitForFunction(() => document.querySelector('#quillbeat-audio')?.currentTime > 0);

// One server without the service fakes per test file (each test still gets a fresh browser
// profile); a test that seeds the server's settings gets its own.
let shared = null;
after(async () => { if (shared) await (await shared).stop(); });

// Every start asks its lyrics; player tests answer "no lyrics" unless they stub their own
// (a later page.route wins).
export async function stubNoLyrics(page) {
  await page.route(/\/api\/(lyric|qq\/lyric|kugou\/lyric)\?/, (route) => route.fulfill({ json: { lyric: '', yrc: '' } }));
}

export async function withPlayerPage(t, options, fn) {
  let server;
  if (options.server) {
    server = await startServer({ fakes: false, ...options.server });
    t.after(() => server.stop());
  } else {
    shared ??= startServer({ fakes: false });
    server = await shared;
  }
  // The player needs no WebGL; a page without the stage boots faster on a loaded machine.
  await withPage(server, { webgl: false, allowConsoleErrors: [/Error creating WebGL context/], ...options, beforeGoto: async (page, context) => {
    await stubAudio(page, options.audioSeconds || 30);
    await stubNoLyrics(page);
    await options.beforeGoto?.(page, context);
  } }, async (session) => {
    session.page.setDefaultTimeout(WAIT_MS);
    await playerStarted(session.page);
    await fn(session, server);
  });
}

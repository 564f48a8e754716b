// Shared steps of the library and account browser tests.
import { withPage, enterPage } from './harness.mjs';

export const WAIT_MS = 120000;

export function neteaseSong(id, name, artist, extra = {}) {
  return { id, name, ar: [{ id: id * 10, name: artist }], al: { id: id * 100, name: extra.album || '专辑', picUrl: extra.cover || '' }, dt: 200000, fee: 0, ...extra.raw };
}

export async function scriptNeteaseSearch(fakes, songs) {
  await fakes.reply({ service: 'netease', path: '/api/cloudsearch/pc', body: { code: 200, result: { songCount: songs.length, songs } } });
}

export async function scriptQqSearch(fakes, songs) {
  // QQ covers come from the album's picture id on the media host.
  await fakes.reply({ service: 'media', path: '/music/photo_new/T002R300x300M000.jpg', body: '', content_type: 'image/png' });
  await fakes.reply({
    service: 'qq', module: 'music.search.SearchCgiService', method: 'DoSearchForQQMusicDesktop',
    body: { code: 0, data: { body: { song: { list: songs.map((s, i) => ({
      id: 900 + i, mid: s.mid, name: s.name, title: s.name, singer: [{ id: 1, mid: `s${i}`, name: s.artist, title: s.artist }],
      album: { id: 2, mid: 'a', name: s.album || '专辑', pmid: '' }, file: { media_mid: 'media' }, interval: 200,
    })) }, singer: { list: [] }, album: { list: [] }, songlist: { list: [] } }, meta: { nextpage: 0, sum: songs.length } } },
  });
}

export async function withLibraryPage(server, options, fn) {
  await withPage(server, { webgl: false, allowConsoleErrors: [/Error creating WebGL context/], ...options }, async (session) => {
    session.page.setDefaultTimeout(WAIT_MS);
    if (process.env.QB_DEBUG) session.page.on('response', (r) => { if (r.status() >= 400) console.log('HTTP', r.status(), r.url()); });
    await enterPage(session.page);
    await session.page.waitForFunction(() => window.__quillbeatTest?.snapshot('library'));
    await fn(session);
  });
}

export const searchRequests = (session) => session.requests.filter((r) => /\/api\/(qq\/)?search\?/.test(r.url)).map((r) => decodeURIComponent(new URL(r.url).searchParams.get('keywords')));
export const snapshot = (page, name) => page.evaluate((n) => window.__quillbeatTest.snapshot(n), name);

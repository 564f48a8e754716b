// Shared steps of the library and account browser tests.
import { withPage, enterPage, booted } from './harness.mjs';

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
    await booted(session.page);
    await fn(session);
  });
}

export const searchRequests = (session) => session.requests.filter((r) => /\/api\/(qq\/)?search\?/.test(r.url)).map((r) => decodeURIComponent(new URL(r.url).searchParams.get('keywords')));
export const snapshot = (page, name) => page.evaluate((n) => window.__quillbeatTest.snapshot(n), name);

// A NetEase login stored through the server's own QR routes (the fake confirms at once), with
// the profile the status route then reads.
export async function loginNetease(server, profile = { userId: 42, nickname: 'Listener', vipType: 0, avatarUrl: '' }) {
  const { fakes, url } = server;
  await fakes.reply({ service: 'netease', path: '/api/login/qrcode/unikey', body: { code: 200, unikey: 'uk-login' } });
  await fakes.reply({ service: 'netease', path: '/api/login/qrcode/client/login', body: { code: 803 }, set_cookies: ['MUSIC_U=mu-1; Path=/', '__csrf=cs-1; Path=/'] });
  await fakes.reply({ service: 'netease', path: '/weapi/w/nuser/account/get', body: { code: 200, account: { id: profile.userId, type: 1 }, profile } });
  const { key } = await (await fetch(`${url}/api/login/qr/key?t=1`)).json();
  const check = await (await fetch(`${url}/api/login/qr/check?key=${encodeURIComponent(key)}`)).json();
  if (check.code !== 803) throw new Error(`NetEase login did not complete: ${JSON.stringify(check)}`);
}

// The page's toasts in order, recorded from the start (a later toast replaces an earlier one on screen).
export const recordToasts = () => {
  window.__toasts = [];
  const start = () => {
    const el = document.getElementById('toast');
    if (!el) return;
    new MutationObserver(() => { if (el.textContent) window.__toasts.push(el.textContent); })
      .observe(el, { childList: true, characterData: true, subtree: true });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
};
export const toastsSeen = (page) => page.evaluate(() => window.__toasts || []);

// Opens the library panel on one of its tabs (by the tab button's id), as the shell's reveal would.
export const openPanelTab = (page, tabId) => page.evaluate((id) => {
  const panel = document.getElementById('playlist-panel');
  panel.classList.add('show');
  panel.setAttribute('aria-hidden', 'false');
  document.getElementById(id).click();
}, tabId);

// Shared steps of the shelf's browser tests: a page with the stage (small viewport, few
// frames), a NetEase login through the QR fake, and the shelf's snapshot.
import { withPage, enterPage } from './harness.mjs';

export const WAIT_MS = 120000;
// Routes the fake leaves unscripted answer 5xx; the page logs and carries on.
export const ALLOWED = [/status of 5\d\d/];

export const shelf = (page) => page.evaluate(() => window.__quillbeatTest.snapshot('shelf'));

/** Waits until the shelf's snapshot passes `check` (a function source run in the page) and answers it. */
export async function waitShelf(page, check, arg) {
  const handle = await page.waitForFunction(([source, value]) => {
    const s = window.__quillbeatTest.snapshot('shelf');
    return s && (0, eval)(`(${source})`)(s, value) && s;
  }, [check.toString(), arg]);
  return handle.jsonValue();
}

export async function withShelfPage(server, options, fn) {
  await withPage(server, { viewport: { width: 960, height: 600 }, rafHz: 30, allowConsoleErrors: ALLOWED, ...options },
    async (session) => {
      session.page.setDefaultTimeout(WAIT_MS);
      // The stage is built when the user enters.
      await enterPage(session.page);
      await session.page.waitForFunction(() => window.__quillbeatTest?.snapshot('stage')?.available === true);
      // The 3D shelf is built once the stage is (its snapshot says `available: false` before).
      await session.page.waitForFunction(() => window.__quillbeatTest.snapshot('shelf')?.available !== false);
      await fn(session);
    });
}

const playlist = (id, name, subscribed) => ({
  id, name, trackCount: 10 + id, playCount: id * 12345, subscribed, coverImgUrl: '',
  creator: { userId: subscribed ? 7 : 42, nickname: subscribed ? 'Other' : 'Listener' },
});

/** `mine` created and `fav` subscribed playlists, numbered from 1001 and 2001. */
export function neteasePlaylists(mine, fav) {
  return [
    ...Array.from({ length: mine }, (_, i) => playlist(1001 + i, `我的歌单${i}`, false)),
    ...Array.from({ length: fav }, (_, i) => playlist(2001 + i, `收藏${i}`, true)),
  ];
}

/** Logs in to NetEase through the QR dialog against the fake, with these playlists. */
export async function loginNetease(page, fakes, playlists) {
  const poll = '/api/login/qrcode/client/login';
  await fakes.reply({ service: 'netease', path: '/api/login/qrcode/unikey', body: { code: 200, unikey: 'uk-shelf' } });
  await fakes.reply({ service: 'netease', path: poll, body: { code: 801 } });
  await fakes.reply({ service: 'netease', path: '/weapi/w/nuser/account/get', body: {
    code: 200, account: { id: 42, type: 1 }, profile: { userId: 42, nickname: 'Listener', vipType: 0, avatarUrl: '' },
  } });
  await fakes.reply({ service: 'netease', path: '/weapi/user/playlist', body: { code: 200, playlist: playlists } });
  await page.$eval('#user-btn', (el) => el.click());
  await page.waitForSelector('#qr-box img.qr-image');
  await fakes.reply({ service: 'netease', path: poll, body: { code: 803 }, set_cookies: ['MUSIC_U=mu-1; Path=/', '__csrf=cs-1; Path=/'] });
  await page.waitForFunction(() => !document.getElementById('login-modal').classList.contains('show'));
}

/** Clicks the page at a point the shelf reported (a card's or row's projected centre). */
export async function clickAt(page, point) {
  await page.mouse.move(point.x, point.y);
  await page.mouse.click(point.x, point.y);
}

/**
 * A card's (or, with `row`, a detail row's) screen point once the camera and the object have
 * come to rest: two reads 150 ms apart agree.
 */
export async function restingCard(page, index, { row = false } = {}) {
  let last = null;
  for (;;) {
    const s = await page.evaluate(() => window.__quillbeatTest.snapshot('shelf'));
    const list = row ? s.detail?.rowMeshes ?? [] : s.cards;
    const point = list.find((c) => c.index === index)?.screen ?? null;
    if (point && last && Math.hypot(point.x - last.x, point.y - last.y) < 1.5) return point;
    last = point;
    await page.waitForTimeout(150);
  }
}

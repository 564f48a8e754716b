// A reply without an address and no substitute: the restriction toast and the login prompt.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPlayerPage, withPlayer, stubRoutes, startQueue } from './player-helpers.mjs';


test('login required without a substitute: the toast names it and the login opens after 520 ms; no skip', async (t) => {
  await withPlayerPage(t, {}, async ({ page }) => {
    const asked = await stubRoutes(page, (path) => (path === '/api/song/url' ? { url: '', reason: 'login_required' } : { songs: [] }));
    await withPlayer(page, (p) => {
      window.__logins = [];
      p.hooks.openLogin = (service) => window.__logins.push(service);
    });
    await startQueue(page, [{ id: 1, name: '晴天', artist: '周杰伦' }, { id: 2, name: 'B', artist: 'Y' }]);
    await page.waitForFunction(() => window.__logins.length === 1);
    const state = await page.evaluate(() => ({ toast: document.getElementById('toast').textContent, logins: window.__logins }));
    assert.deepEqual(state, { toast: '网易云需要登录后再尝试播放 · 正在打开登录', logins: ['netease'] });
    assert.equal(asked.length, 2, 'one song-URL request and one search, then nothing');
  });
});

// The quality ladder in the page: the QQ retry and its cap, the NetEase SVIP gate.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPlayerPage, withPlayer, stubRoutes, audioPlaying, startQueue, fallbackNotice } from './player-helpers.mjs';


test('QQ quality retry order and the cap carried to the next QQ song', async (t) => {
  await withPlayerPage(t, {}, async ({ page }) => {
    const asked = await stubRoutes(page, (path, q) => (q.get('quality') === 'exhigh'
      ? { url: `http://music.example/${q.get('mid')}.mp3`, level: 'exhigh' } : { url: '', playable: false }));
    await startQueue(page, [{ source: 'qq', mid: 'M1', name: 'Q1', artist: 'Z' }, { source: 'qq', mid: 'M2', name: 'Q2', artist: 'Z' }]);
    await audioPlaying(page);
    await withPlayer(page, (p) => p.playAt(1, {}));
    assert.deepEqual(asked, [
      '/api/qq/song/url?mid=M1&mediaMid=&quality=hires',
      '/api/qq/song/url?mid=M1&mediaMid=&quality=exhigh',
      '/api/qq/song/url?mid=M2&mediaMid=&quality=exhigh',
    ]);
  });
});

test('restored quality and volume reach the player; NetEase master needs SVIP: asked at hires, the button shows 臻音, the downgrade notice names the granted level', async (t) => {
  const settings = { 'quillbeat-playback-quality-v1': 'jymaster', 'vorn-player-volume': '0.3' };
  await withPlayerPage(t, { server: { settings } }, async ({ page }) => {
    const asked = await stubRoutes(page, () => ({ url: 'http://music.example/1.mp3', level: 'exhigh', br: 320000 }));
    // The server's copy of the settings came into a fresh profile at boot.
    assert.deepEqual(await page.evaluate(() => {
      const { quality, volume } = window.__quillbeatTest.snapshot('player');
      return { preference: quality.preference, volume, label: document.getElementById('quality-btn-label').textContent,
        title: document.getElementById('quality-btn').title, shown: document.getElementById('volume-value').textContent };
    }), { preference: 'jymaster', volume: 0.3, label: '臻音', title: '音质: 高清臻音 · 超清母带需网易云 SVIP', shown: '30%' });
    await startQueue(page, [{ id: 1, name: 'A', artist: 'X' }]);
    await audioPlaying(page);
    assert.deepEqual(asked, ['/api/song/url?id=1&quality=hires']);
    assert.deepEqual(await fallbackNotice(page), ['网易云音质自动降级', '请求 高清臻音，实际播放 极高 · 320 kbps。']);
    const gate = await withPlayer(page, async (p) => {
      const logins = [];
      p.hooks.openLogin = (service) => logins.push(service);
      await p.setPlaybackQuality('svip');
      return { logins, toast: document.getElementById('toast').textContent,
        locked: document.querySelector('.quality-option[data-quality="jymaster"]').getAttribute('aria-disabled') === 'true' };
    });
    assert.deepEqual(gate, { logins: ['netease'], toast: '登录网易云 SVIP 后可用超清母带', locked: true });
    assert.equal(asked.length, 1, 'the gate asks for nothing');
  });
});

// The service fakes as the browser tests use them: scripted replies reach the page's routes,
// and the media host feeds the audio and cover proxies.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startServer } from './harness.mjs';

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.stop();
});

test('scripted NetEase and QQ Music search replies come back through the server', async () => {
  const song = { id: 7, name: '晴天', ar: [{ id: 1, name: '周杰伦' }], al: { id: 2, name: '叶惠美', picUrl: server.fakes.coverUrl }, dt: 269000, fee: 8 };
  await server.fakes.reply({ service: 'netease', path: '/api/cloudsearch/pc', body: { code: 200, result: { songs: [song], songCount: 1 } } });
  const netease = await (await fetch(`${server.url}/api/search?keywords=${encodeURIComponent('晴天')}`)).json();
  assert.equal(netease.songs?.[0]?.name, '晴天');

  await server.fakes.reply({
    service: 'qq', module: 'music.search.SearchCgiService', method: 'DoSearchForQQMusicDesktop',
    body: {
      code: 0,
      data: {
        body: {
          song: { list: [{ id: 1, mid: 'm1', name: '七里香', title: '七里香', singer: [{ id: 1, mid: 's', name: '周杰伦', title: '周杰伦' }],
            album: { id: 2, mid: 'a', name: '七里香', pmid: 'p' }, file: { media_mid: 'media' }, interval: 299 }] },
          singer: { list: [] }, album: { list: [] }, songlist: { list: [] },
        },
        meta: { nextpage: 0, sum: 1 },
      },
    },
  });
  const qq = await (await fetch(`${server.url}/api/qq/search?keywords=x`)).json();
  assert.equal(qq.songs?.[0]?.name, '七里香', JSON.stringify(qq));
  const calls = await server.fakes.calls();
  assert.ok(calls.netease.includes('/api/cloudsearch/pc'));
  assert.ok(calls.qq.includes('music.search.SearchCgiService.DoSearchForQQMusicDesktop'));
});

test('the media host serves the WAV and the PNG through the proxies, with ranges', async () => {
  const audio = await fetch(`${server.url}/api/audio?url=${encodeURIComponent(server.fakes.audioUrl)}`, { headers: { range: 'bytes=0-11' } });
  assert.equal(audio.status, 206);
  assert.equal(Buffer.from(await audio.arrayBuffer()).toString('latin1', 0, 4), 'RIFF');
  const cover = await fetch(`${server.url}/api/cover?url=${encodeURIComponent(server.fakes.coverUrl)}`);
  assert.equal(cover.status, 200);
  assert.deepEqual([...Buffer.from(await cover.arrayBuffer()).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
});

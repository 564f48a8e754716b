import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { createApiJson, withCacheBuster } from '../assets/core/api-client.js';

let server;
let base;
before(async () => {
  server = http.createServer((req, res) => {
    if (req.url === '/refused') {
      res.writeHead(401, { 'content-type': 'application/json' });
      res.end('{"error":"LOGIN_REQUIRED","songs":[]}');
    } else if (req.url === '/html') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<html>oops</html>');
    } else if (req.url === '/slow') {
      setTimeout(() => res.end('{"ok":true}'), 5000).unref();
    } else {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{"ok":true}');
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
});
after(() => server.closeAllConnections() || server.close());

test('a failure object with a 4xx status resolves; a body that is not JSON rejects', async () => {
  const apiJson = createApiJson();
  assert.deepEqual(await apiJson(`${base}/ok`), { ok: true });
  assert.deepEqual(await apiJson(`${base}/refused`), { error: 'LOGIN_REQUIRED', songs: [] });
  await assert.rejects(apiJson(`${base}/html`), SyntaxError);
  await assert.rejects(apiJson('http://127.0.0.1:1/closed'));
});

test('timeoutMs aborts a slow request, is not passed to fetch, and a caller signal wins', async () => {
  const seen = [];
  const apiJson = createApiJson({ fetch: (url, init) => (seen.push(init), fetch(url, init)) });
  await assert.rejects(apiJson(`${base}/slow`, { timeoutMs: 50 }), { name: 'AbortError' });
  assert.equal('timeoutMs' in seen[0], false);
  const own = new AbortController();
  const pending = apiJson(`${base}/slow`, { timeoutMs: 50, signal: own.signal });
  assert.equal(seen[1].signal, own.signal);
  own.abort();
  await assert.rejects(pending);
});

test('the timer is cleared once the request settles', async () => {
  const cleared = [];
  const apiJson = createApiJson({
    setTimeout: () => 'timer-1',
    clearTimeout: (id) => cleared.push(id),
  });
  await apiJson(`${base}/ok`, { timeoutMs: 1000 });
  assert.deepEqual(cleared, ['timer-1']);
});

test('cache-buster', () => {
  assert.equal(withCacheBuster('/api/login/status', 42), '/api/login/status?t=42');
  assert.equal(withCacheBuster('/api/weather/radio?city=x', 7), '/api/weather/radio?city=x&t=7');
});

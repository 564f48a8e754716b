import assert from 'node:assert/strict';
import { test } from 'node:test';
import { formatUpdateBytes, formatUpdateSpeed, updateProgressDetailText } from '../assets/update/format.js';
import {
  applyLatestUpdateInfo, createUpdateState, ringDashOffset, updateButtonLabel, updateFootnote,
} from '../assets/update/state.js';
import { createUpdateFlow } from '../assets/update/download.js';
import { QUILLBEAT_VERSION } from '../assets/core/version.js';
import { settle } from './fakes.mjs';

test('byte, speed and progress texts', () => {
  const cases = [
    [1572864, '1.5 MB'], [1048576, '1 MB'], [1536, '2 KB'], [1023, '1023 B'], ['x', '0 B'],
    [1073741824, '1 GB'], [1610612736, '1.50 GB'], [1395864371, '1.30 GB'],
  ];
  for (const [value, expected] of cases) assert.equal(formatUpdateBytes(value), expected, String(value));
  assert.equal(formatUpdateSpeed(0), '');
  assert.equal(formatUpdateSpeed(2048), '2 KB/s');
  assert.equal(updateProgressDetailText({
    attempt: 2, attempts: 3, sourceLabel: '镜像', received: 1572864, total: 3145728, speedBps: 524288, etaSeconds: 3,
  }), '线路 2/3 · 镜像 · 1.5 MB / 3 MB · 512 KB/s · 约 3 秒');
  assert.equal(updateProgressDetailText({ attempt: 1, attempts: 1, received: 2048, total: 0, etaSeconds: 4000 }),
    '已下载 2 KB');
  assert.equal(updateProgressDetailText({ received: 0, total: 0 }), '');
  assert.equal(ringDashOffset(25), '41.47');
  assert.equal(ringDashOffset(140), '0.00');
});

test('a latest-release reply: versions, addresses, patch offer, hero and notes', () => {
  const state = createUpdateState();
  assert.equal(state.currentVersion, QUILLBEAT_VERSION);
  applyLatestUpdateInfo(state, {
    currentVersion: '2.0.5', configured: true, updateAvailable: true, notes: ['top'],
    release: { version: '2.1.0', htmlUrl: 'https://r/page', downloadUrl: 'https://r/a.ipa', patchAvailable: true,
      summary: '', notes: [] },
  });
  assert.equal(state.version, '2.1.0');
  assert.equal(state.patchAvailable, false, 'a patch without an address is not offered');
  assert.deepEqual(state.notes, [], 'an empty release note list hides the top-level notes');
  assert.equal(state.hero, '发现新版本，建议更新。');
  assert.equal(updateButtonLabel(state), '下载完整安装包');

  applyLatestUpdateInfo(state, {
    latestVersion: '2.2.0', updateAvailable: true, notes: ['a', ' ', 7, 'b'],
    release: { patchAvailable: true, patch: { downloadUrl: 'https://r/p.zip' }, summary: '更快' },
  });
  assert.deepEqual(state.notes, ['a', 'b']);
  assert.equal(state.patchUrl, 'https://r/p.zip');
  assert.equal(state.hero, '更快');
  assert.equal(updateButtonLabel(state), '安装快速补丁');

  const quiet = createUpdateState();
  assert.equal(applyLatestUpdateInfo(quiet, { updateAvailable: false, currentVersion: '2.0.5' }), false);
  assert.equal(updateButtonLabel(quiet), '立即更新');
  assert.equal(updateFootnote(quiet), '当前版本已是最新。');
});

test('button label and footnote rules, first rule that holds', () => {
  const base = createUpdateState();
  const rows = [
    [{ restartStarted: true, status: 'downloading' }, '正在重启', '更新已完成，Quillbeat 正在自动重启。'],
    [{ status: 'downloading', mode: 'patch', progress: 41.6 }, '快速补丁 42%', '正在下载快速补丁'],
    [{ status: 'downloading', progress: 10, message: '下载中', received: 1536, total: 3072 },
      '正在下载 10%', '下载中 · 2 KB / 3 KB'],
    [{ status: 'opening' }, '正在打开安装包', '当前版本已是最新。'],
    [{ status: 'error', mode: 'patch', downloadUrl: 'https://x' }, '下载完整安装包', '下载失败：请稍后重试'],
    [{ status: 'error', mode: 'patch' }, '重试更新', '下载失败：请稍后重试'],
    [{ status: 'error', errorReason: '校验失败', failedAttempts: [1, 2] }, '重试下载', '下载失败：校验失败 · 已尝试 2 条线路'],
    [{ status: 'ready', mode: 'patch', restartRequired: true }, '重启生效', '快速补丁已应用，重启 Quillbeat 后生效。'],
    [{ status: 'ready', mode: 'patch' }, '补丁已应用', '快速补丁已应用。'],
    [{ status: 'ready', installerOpened: true, installerPath: '/p', verified: true }, '安装包已打开', '安装包已准备好，正在打开；打开成功后 Quillbeat 会自动退出。'],
    [{ status: 'ready', installerPath: '/p', cached: true, verified: true }, '打开已下载安装包', null],
    [{ status: 'ready', installerPath: '/p', verified: true }, '打开安装包', '安装包已准备好，正在打开；打开成功后 Quillbeat 会自动退出。'],
    [{ status: 'ready', installerPath: '/p', cached: true }, '安装包未校验',
      '安装包已下载，但发布清单没有给出校验值，未校验的安装包不会被打开；可在更新页面手动下载。'],
    [{ status: 'ready', configured: false }, '预览完成', null],
    [{ updateAvailable: true, releaseUrl: 'https://x' }, '下载完整安装包', '没有可用快速补丁时会下载完整安装包。'],
    [{ patchAvailable: true, patchUrl: 'https://p' }, '安装快速补丁', '优先使用轻量补丁，只更新缺失或变更的资源文件；不适用时可下载完整安装包。'],
  ];
  for (const [fields, label, footnote] of rows) {
    const state = { ...base, ...fields };
    assert.equal(updateButtonLabel(state), label, JSON.stringify(fields));
    if (footnote !== null) assert.equal(updateFootnote(state), footnote, JSON.stringify(fields));
  }
});

// A flow over scripted routes and a manual interval/timeout clock.
function rig({ routes = {}, desktop } = {}) {
  const calls = [];
  const toasts = [];
  const opened = [];
  const timers = new Map();
  let nextId = 1;
  let clock = 0;
  const schedule = (fn, ms, repeat) => {
    const id = nextId++;
    timers.set(id, { at: clock + ms, fn, ms, repeat });
    return id;
  };
  const state = createUpdateState();
  const flow = createUpdateFlow({
    state,
    api: async (url, init = {}) => {
      calls.push(`${init.method || 'GET'} ${url.replace(/t=\d+/, 't=T')}`);
      const key = Object.keys(routes).find((k) => url.startsWith(k));
      const answer = key ? routes[key] : undefined;
      if (typeof answer === 'function') return answer(url);
      if (answer instanceof Error) throw answer;
      return answer;
    },
    now: () => clock,
    random: () => 1,
    timers: {
      setTimeout: (fn, ms) => schedule(fn, ms, false),
      setInterval: (fn, ms) => schedule(fn, ms, true),
      clearInterval: (id) => timers.delete(id),
    },
    toast: (t) => toasts.push(t),
    openPage: (url) => opened.push(url),
    desktop: () => desktop,
  });
  async function advance(ms) {
    const end = clock + ms;
    for (;;) {
      const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      const [id, t] = due;
      clock = t.at;
      if (t.repeat) t.at += t.ms;
      else timers.delete(id);
      t.fn();
      await settle();
    }
    clock = end;
    await settle();
  }
  return { state, flow, calls, toasts, opened, advance, timers };
}

const available = (release) => ({ configured: true, updateAvailable: true, latestVersion: '2.1.0', release });

test('a patch that will not start falls back to the installer once, 350 ms later', async () => {
  let jobPolls = 0;
  const r = rig({
    routes: {
      '/api/update/latest': available({ downloadUrl: 'https://r/a.ipa', patchAvailable: true,
        patch: { downloadUrl: 'https://r/p.zip' } }),
      '/api/update/patch': { ok: false, error: 'NO_PATCH' },
      '/api/update/download/status': () => {
        jobPolls += 1;
        return jobPolls < 2 ? { id: 'j1', status: 'downloading', progress: 40 }
          : { id: 'j1', status: 'error', errorReason: '校验失败' };
      },
      '/api/update/download': { ok: true, id: 'j1', status: 'queued', progress: 0 },
    },
  });
  await r.flow.checkLatestUpdate();
  assert.equal(r.state.visible, true);
  await r.flow.startUpdatePreviewDownload();
  assert.deepEqual(r.toasts, ['快速补丁不可用，正在切换完整安装包']);
  assert.equal(r.state.status, 'error');
  await r.advance(349);
  assert.equal(r.calls.filter((c) => c.startsWith('POST')).length, 1);
  await r.advance(1);
  await r.advance(360);
  assert.equal(r.state.status, 'downloading');
  assert.equal(r.state.progress, 40);
  await r.advance(360);
  assert.equal(r.state.status, 'error');
  assert.equal(r.timers.size, 0, 'the poll stops on a failed job');
  assert.deepEqual(r.calls.filter((c) => c.startsWith('POST')), ['POST /api/update/patch', 'POST /api/update/download']);
  assert.equal(r.toasts.at(-1), '更新下载失败：校验失败');
  // The primary button now retries the installer, never the patch again.
  assert.equal(updateButtonLabel(r.state), '重试下载');
});

test('a ready cached installer opens; without a desktop bridge only an http(s) release page is opened', async () => {
  for (const [releaseUrl, expectOpened] of [['https://r/page', ['https://r/page']], ['javascript:alert(1)', []]]) {
    const r = rig({
      routes: {
        '/api/update/latest': available({ downloadUrl: 'https://r/a.ipa', htmlUrl: releaseUrl }),
        '/api/update/download': { ok: true, id: 'j2', status: 'ready', cached: true, filePath: '/tmp/a.ipa', verified: true },
      },
    });
    await r.flow.checkLatestUpdate();
    await r.flow.startUpdatePreviewDownload();
    assert.equal(r.state.status, 'ready');
    assert.equal(r.toasts[0], '已复用上次下载的安装包，正在打开');
    await r.advance(350);
    assert.deepEqual(r.opened, expectOpened);
    assert.equal(r.toasts.at(-1), '无法自动打开安装包，已尝试打开更新页面');
    assert.equal(r.state.installerOpened, false);
  }

  const opened = [];
  const r = rig({
    desktop: { openUpdateInstaller: async (path) => { opened.push(path); return { ok: true }; } },
    routes: {
      '/api/update/latest': available({ downloadUrl: 'https://r/a.ipa' }),
      '/api/update/download': { ok: true, id: 'j3', status: 'ready', filePath: '/tmp/b.ipa', verified: true },
    },
  });
  await r.flow.checkLatestUpdate();
  await r.flow.startUpdatePreviewDownload();
  await r.advance(350);
  assert.deepEqual(opened, ['/tmp/b.ipa']);
  assert.equal(updateButtonLabel(r.state), '安装包已打开');
});

test('an installer the server could not check is never opened, however the job or the button asks', async () => {
  for (const verified of [false, undefined, 'true', 1]) {
    const opened = [];
    const r = rig({
      desktop: { openUpdateInstaller: async (path) => { opened.push(path); return { ok: true }; } },
      routes: {
        '/api/update/latest': available({ downloadUrl: 'https://r/a.ipa', htmlUrl: 'https://r/page' }),
        '/api/update/download': { ok: true, id: 'j4', status: 'ready', filePath: '/tmp/c.ipa', verified },
      },
    });
    await r.flow.checkLatestUpdate();
    await r.flow.startUpdatePreviewDownload();
    assert.equal(r.state.status, 'ready');
    assert.equal(r.toasts.at(-1), '安装包已下载，但未校验，不会自动打开', String(verified));
    await r.advance(1000);
    assert.deepEqual(opened, [], String(verified));
    assert.equal(updateButtonLabel(r.state), '安装包未校验');
    // The button (and a direct call) lead to the release page, never to the file.
    await r.flow.startUpdatePreviewDownload();
    await r.flow.openDownloadedUpdateInstaller();
    assert.deepEqual(opened, []);
    assert.deepEqual(r.opened, ['https://r/page', 'https://r/page']);
    assert.equal(r.toasts.at(-1), '安装包未校验，不会打开；已打开更新页面');
    assert.equal(r.state.installerOpened, false);
  }
});

test('not configured: the preview runs to 100 % and then answers with a toast; a failed manual check says so', async () => {
  const r = rig({ routes: { '/api/update/latest': new Error('offline') } });
  await r.flow.manualCheckForUpdates();
  assert.deepEqual(r.toasts, ['正在检查更新…', '检查更新失败，请稍后重试']);
  assert.equal(r.state.visible, false);
  await r.flow.startUpdatePreviewDownload();
  assert.equal(r.state.status, 'downloading');
  await r.advance(260 * 20);
  assert.equal(r.state.status, 'ready');
  assert.equal(r.state.progress, 100);
  assert.equal(r.timers.size, 0);
  await r.flow.startUpdatePreviewDownload();
  assert.equal(r.toasts.at(-1), '正式接入后将重启并安装新版');

  const quiet = rig({ routes: { '/api/update/latest': { updateAvailable: false, error: 'HTTP 502' } } });
  await quiet.flow.manualCheckForUpdates();
  assert.equal(quiet.toasts.at(-1), '检查更新失败：HTTP 502');
});

test('a patch that applies and needs a restart asks the bridge, else tells the user to restart', async () => {
  const r = rig({
    routes: {
      '/api/update/latest': available({ patchAvailable: true, patch: { downloadUrl: 'https://r/p.zip' } }),
      '/api/update/patch': { ok: true, id: 'p1', mode: 'patch', status: 'ready', restartRequired: true },
    },
  });
  await r.flow.checkLatestUpdate();
  await r.flow.startUpdatePreviewDownload();
  assert.equal(r.toasts[0], '快速补丁已应用，正在自动重启');
  await r.advance(500);
  assert.equal(r.toasts.at(-1), '请手动重启 Quillbeat 让补丁生效');
  assert.equal(r.state.restartStarted, false);
  assert.equal(updateButtonLabel(r.state), '重启生效');
});

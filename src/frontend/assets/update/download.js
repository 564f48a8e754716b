// The update flow: the release check, the server's patch and installer jobs with their polls,
// the fallback from a failed patch to the installer, the simulated preview progress, opening
// the installer and the restart after a patch. DOM-free: requests, clocks, toasts, the panel
// and the desktop bridge come in as parameters.

import { withCacheBuster } from '../core/api-client.js';
import { applyFailedCheck, applyLatestUpdateInfo, clampProgress, safeReleasePage } from './state.js';
import { updateErrorMessage } from './format.js';

export const INSTALLER_POLL_MS = 360;
export const PATCH_POLL_MS = 320;
export const PREVIEW_STEP_MS = 260;
export const FALLBACK_DELAY_MS = 350;
export const OPEN_DELAY_MS = 350;
export const RESTART_DELAY_MS = 500;

const num = (value) => {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
};
const text = (value) => (value === undefined || value === null ? '' : String(value));

/**
 * @param {object} env
 * @param {object} env.state            the record of state.js
 * @param {(url: string, init?: object) => Promise<any>} env.api
 * @param {() => number} [env.now]
 * @param {() => number} [env.random]
 * @param {object} [env.timers]         {setTimeout, setInterval, clearInterval}
 * @param {(text: string) => void} env.toast
 * @param {object} env.view             {render, showEntry(on), openPanel, closePanel, pulseReady,
 *                                       pressButton, pulseShadow} (all optional)
 * @param {(url: string) => void} env.openPage   opens an http(s) page in a new window
 * @param {() => object|undefined} [env.desktop] the desktop bridge, absent on iPhone and iPad
 */
export function createUpdateFlow(env) {
  const { state } = env;
  const now = env.now ?? (() => Date.now());
  const random = env.random ?? Math.random;
  const timers = env.timers ?? globalThis;
  const toast = env.toast ?? (() => {});
  const view = env.view ?? {};
  const desktop = env.desktop ?? (() => undefined);
  const ui = (name, ...args) => (typeof view[name] === 'function' ? view[name](...args) : undefined);
  const render = () => ui('render');

  function openReleasePage(address) {
    const page = safeReleasePage(address);
    if (!page) return false;
    env.openPage(page);
    return true;
  }

  function showEntry(on) {
    state.visible = on;
    ui('showEntry', on);
  }

  function openPanel() {
    state.open = true;
    render();
    ui('openPanel');
  }

  function closePanel() {
    state.open = false;
    ui('closePanel');
  }

  async function checkLatestUpdate(options = {}) {
    let reply;
    try {
      reply = await env.api(withCacheBuster('/api/update/latest', now()));
    } catch {
      applyFailedCheck(state);
      render();
      showEntry(false);
      if (options.manual) {
        closePanel();
        toast('检查更新失败，请稍后重试');
      }
      return;
    }
    const available = applyLatestUpdateInfo(state, reply);
    render();
    showEntry(available);
    if (!options.manual) return;
    if (available) {
      openPanel();
      toast(`发现新版本 v${state.version}`);
    } else {
      closePanel();
      const error = reply && typeof reply === 'object' ? text(reply.error) : '';
      toast(error ? `检查更新失败：${error}` : '当前已是最新版本');
    }
  }

  function manualCheckForUpdates() {
    toast('正在检查更新…');
    return checkLatestUpdate({ manual: true });
  }

  function clearTimers() {
    if (state.timer !== null) timers.clearInterval(state.timer);
    if (state.pollTimer !== null) timers.clearInterval(state.pollTimer);
    state.timer = null;
    state.pollTimer = null;
  }

  function stopPoll() {
    if (state.pollTimer !== null) timers.clearInterval(state.pollTimer);
    state.pollTimer = null;
  }

  function resetJob(mode, message) {
    clearTimers();
    Object.assign(state, {
      status: 'downloading', progress: 0, mode, downloadJobId: '', installerPath: '', installerOpened: false,
      verified: false, cached: false, received: 0, total: 0, speedBps: 0, etaSeconds: 0, sourceLabel: '', attempt: 0,
      attempts: 0, errorReason: '', errorDetail: '', failedAttempts: [], message,
    });
    render();
  }

  function takeCounts(job) {
    state.received = num(job.received);
    state.total = num(job.total);
    state.speedBps = num(job.speedBps);
    state.etaSeconds = num(job.etaSeconds);
    if (job.sourceLabel !== undefined && job.sourceLabel !== null) state.sourceLabel = text(job.sourceLabel);
    state.attempt = num(job.attempt);
    state.attempts = num(job.attempts);
  }

  function applyUpdateDownloadJob(job) {
    if (!job || typeof job !== 'object' || job.ok === false || job.status === 'error') {
      const j = job && typeof job === 'object' ? job : {};
      stopPoll();
      state.mode = text(j.mode) || state.mode || 'installer';
      takeCounts(j);
      state.errorReason = text(j.errorReason) || text(j.message) || text(j.error) || '请稍后重试';
      state.errorDetail = text(j.errorDetail);
      state.failedAttempts = Array.isArray(j.failedAttempts) ? j.failedAttempts : [];
      state.message = text(j.message) || state.errorReason;
      state.status = 'error';
      if (j.progress !== undefined && j.progress !== null) state.progress = clampProgress(j.progress);
      render();
      if (state.mode === 'patch' && state.downloadUrl && !state.patchFallbackTried) {
        state.patchFallbackTried = true;
        toast('快速补丁失败，正在切换完整安装包');
        timers.setTimeout(() => startRealUpdateDownload(), FALLBACK_DELAY_MS);
      } else {
        toast(`更新下载失败：${state.errorReason}`);
      }
      return;
    }
    if (job.id) {
      state.downloadJobId = text(job.id);
      if ((text(job.mode) || state.mode) === 'patch') state.patchJobId = text(job.id);
    }
    state.mode = text(job.mode) || state.mode || 'installer';
    takeCounts(job);
    state.errorReason = text(job.errorReason);
    state.errorDetail = text(job.errorDetail);
    state.failedAttempts = Array.isArray(job.failedAttempts) ? job.failedAttempts : [];
    state.message = text(job.message);
    state.restartRequired = Boolean(job.restartRequired);
    state.cached = Boolean(job.cached);
    if (job.status === 'downloading' || job.status === 'queued') {
      state.status = 'downloading';
      state.progress = clampProgress(job.progress);
      render();
      return;
    }
    if (job.status !== 'ready') {
      render();
      return;
    }
    stopPoll();
    state.status = 'ready';
    state.installerPath = text(job.filePath);
    state.verified = job.verified === true;
    state.progress = 100;
    render();
    ui('pulseReady');
    if (state.mode === 'patch') {
      if (state.restartRequired) {
        toast('快速补丁已应用，正在自动重启');
        timers.setTimeout(() => restartForAppliedPatch(), RESTART_DELAY_MS);
      } else {
        toast('快速补丁已应用');
      }
    } else if (state.installerPath && !state.verified) {
      toast('安装包已下载，但未校验，不会自动打开');
    } else if (state.installerPath) {
      toast(state.cached ? '已复用上次下载的安装包，正在打开' : '安装包已下载并校验，正在打开');
      timers.setTimeout(() => openDownloadedUpdateInstaller(), OPEN_DELAY_MS);
    }
  }

  function poll(statusPath, id, every, failReason) {
    const address = () => `${statusPath}?id=${encodeURIComponent(id)}&t=${now()}`;
    let inFlight = false;
    state.pollTimer = timers.setInterval(async () => {
      if (inFlight) return;
      inFlight = true;
      const mine = state.pollTimer;
      try {
        const job = await env.api(address());
        if (state.pollTimer === mine) applyUpdateDownloadJob(job);
      } catch (error) {
        if (state.pollTimer !== mine) return;
        stopPoll();
        state.status = 'error';
        state.errorReason = failReason;
        state.errorDetail = updateErrorMessage(error, String(error));
        render();
        toast(failReason);
      } finally {
        inFlight = false;
      }
    }, every);
  }

  async function startJob(path) {
    const reply = await env.api(path, { method: 'POST' });
    if (!reply || typeof reply !== 'object' || reply.ok === false || !reply.id) {
      const fallback = path === '/api/update/patch' ? 'UPDATE_PATCH_START_FAILED' : 'UPDATE_DOWNLOAD_START_FAILED';
      throw new Error(text(reply && typeof reply === 'object' ? reply.error : '') || fallback);
    }
    return reply;
  }

  // Starts a job, lands its first answer, and polls while it downloads.
  async function launchJob(path, statusPath, every, pollFailure) {
    const reply = await startJob(path);
    state.downloadJobId = text(reply.id);
    applyUpdateDownloadJob(reply);
    if (state.status === 'downloading') poll(statusPath, state.downloadJobId, every, pollFailure);
  }

  async function startRealUpdateDownload() {
    if (state.status === 'downloading' || state.status === 'opening') return;
    if (state.status === 'ready' && state.installerPath && state.mode !== 'patch') {
      await openDownloadedUpdateInstaller();
      return;
    }
    resetJob('installer', '正在下载完整安装包');
    try {
      await launchJob('/api/update/download', '/api/update/download/status', INSTALLER_POLL_MS, '更新下载状态读取失败');
    } catch (error) {
      const reason = updateErrorMessage(error, '更新下载启动失败');
      Object.assign(state, { status: 'error', errorReason: reason, errorDetail: reason, message: reason, progress: 0 });
      render();
      toast(`更新下载启动失败：${reason}`);
    }
  }

  async function startRealUpdatePatch() {
    if (state.status === 'downloading' || state.status === 'opening') return;
    if (state.status === 'ready' && state.mode === 'patch') {
      await restartForAppliedPatch();
      return;
    }
    resetJob('patch', '正在下载快速补丁');
    Object.assign(state, { patchJobId: '', patchFallbackTried: false, restartStarted: false });
    try {
      await launchJob('/api/update/patch', '/api/update/patch/status', PATCH_POLL_MS, '快速补丁状态读取失败');
    } catch (error) {
      const reason = updateErrorMessage(error, '快速补丁不可用');
      Object.assign(state, {
        status: 'error', errorReason: reason, errorDetail: reason, message: reason, progress: 0, patchFallbackTried: true,
      });
      render();
      toast('快速补丁不可用，正在切换完整安装包');
      timers.setTimeout(() => startRealUpdateDownload(), FALLBACK_DELAY_MS);
    }
  }

  async function openDownloadedUpdateInstaller() {
    if (!state.installerPath || state.installerOpened) return;
    if (!state.verified) {
      // Nothing vouches for these bytes: the release page instead, where the user decides.
      toast(openReleasePage(state.releaseUrl) ? '安装包未校验，不会打开；已打开更新页面' : '安装包未校验，不会打开');
      return;
    }
    state.status = 'opening';
    render();
    try {
      const bridge = desktop();
      if (!bridge || typeof bridge.openUpdateInstaller !== 'function') throw new Error('DESKTOP_BRIDGE_MISSING');
      const reply = await bridge.openUpdateInstaller(state.installerPath);
      if (!reply || reply.ok === false) throw new Error(text(reply?.error) || 'OPEN_UPDATE_FAILED');
      state.installerOpened = true;
      state.status = 'ready';
      render();
      toast('安装包已打开，Quillbeat 即将退出');
    } catch {
      state.status = 'ready';
      render();
      openReleasePage(state.releaseUrl);
      toast('无法自动打开安装包，已尝试打开更新页面');
    }
  }

  async function restartForAppliedPatch() {
    if (!state.restartRequired || state.restartStarted) return;
    state.restartStarted = true;
    render();
    const bridge = desktop();
    if (bridge && typeof bridge.restartApp === 'function') {
      try {
        await bridge.restartApp();
        return;
      } catch {
        // falls through to the manual restart
      }
    }
    state.restartStarted = false;
    render();
    toast('请手动重启 Quillbeat 让补丁生效');
  }

  function runPreview() {
    if (state.status === 'ready') {
      ui('pulseShadow');
      toast('正式接入后将重启并安装新版');
      return;
    }
    if (state.status === 'downloading') return;
    clearTimers();
    state.status = 'downloading';
    state.progress = 0;
    render();
    ui('pressButton');
    state.timer = timers.setInterval(() => {
      state.progress = clampProgress(state.progress + 3.2 + random() * 7.5);
      if (state.progress >= 100) {
        timers.clearInterval(state.timer);
        state.timer = null;
        state.status = 'ready';
        state.progress = 100;
        render();
        ui('pulseReady');
        return;
      }
      render();
    }, PREVIEW_STEP_MS);
  }

  async function startUpdatePreviewDownload() {
    if (state.status === 'ready' && state.mode === 'patch') {
      await restartForAppliedPatch();
      return;
    }
    if (state.configured && state.updateAvailable) {
      if (state.patchAvailable && state.patchUrl && !state.patchFallbackTried) await startRealUpdatePatch();
      else if (state.downloadUrl) await startRealUpdateDownload();
      else if (openReleasePage(state.downloadUrl || state.releaseUrl)) toast('已打开更新页面');
      else toast('这个版本还没有可用下载链接');
      return;
    }
    runPreview();
  }

  return {
    checkLatestUpdate,
    manualCheckForUpdates,
    startUpdatePreviewDownload,
    startRealUpdateDownload,
    startRealUpdatePatch,
    applyUpdateDownloadJob,
    openDownloadedUpdateInstaller,
    restartForAppliedPatch,
    openPanel,
    closePanel,
  };
}

// The server's update jobs: the installer download and the fast patch, their polls, and the
// fallback from a failed patch to the installer. What a finished job leads to (opening the
// installer, the restart) comes in as `finish`. DOM-free.

import { clampProgress } from './state.js';
import { updateErrorMessage } from './format.js';

export const INSTALLER_POLL_MS = 360;
export const PATCH_POLL_MS = 320;
export const FALLBACK_DELAY_MS = 350;
export const OPEN_DELAY_MS = 350;
export const RESTART_DELAY_MS = 500;

export const num = (value) => {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
};
export const text = (value) => (value === undefined || value === null ? '' : String(value));

/** Stops the preview's and the poll's timers. */
export function clearUpdateTimers({ state, timers }) {
  if (state.timer !== null) timers.clearInterval(state.timer);
  state.timer = null;
  stopPoll({ state, timers });
}

function stopPoll({ state, timers }) {
  if (state.pollTimer !== null) timers.clearInterval(state.pollTimer);
  state.pollTimer = null;
}

// A job's counts and its error fields, as every answer carries them.
function takeCounts(state, job) {
  state.received = num(job.received);
  state.total = num(job.total);
  state.speedBps = num(job.speedBps);
  state.etaSeconds = num(job.etaSeconds);
  if (job.sourceLabel !== undefined && job.sourceLabel !== null) state.sourceLabel = text(job.sourceLabel);
  state.attempt = num(job.attempt);
  state.attempts = num(job.attempts);
  state.mode = text(job.mode) || state.mode || 'installer';
  state.errorDetail = text(job.errorDetail);
  state.failedAttempts = Array.isArray(job.failedAttempts) ? job.failedAttempts : [];
}

/**
 * @param {object} ctx     {state, api, now, timers, toast, render, ui} (see download.js)
 * @param {object} finish  {openInstaller(), restart()} (see finish.js)
 */
export function createUpdateJobs(ctx, finish) {
  const { state, timers, toast, render } = ctx;

  function resetJob(mode, message) {
    clearUpdateTimers(ctx);
    Object.assign(state, {
      status: 'downloading', progress: 0, mode, downloadJobId: '', installerPath: '', installerOpened: false,
      verified: false, cached: false, received: 0, total: 0, speedBps: 0, etaSeconds: 0, sourceLabel: '', attempt: 0,
      attempts: 0, errorReason: '', errorDetail: '', failedAttempts: [], message,
    });
    render();
  }

  function applyJobError(job) {
    const j = job && typeof job === 'object' ? job : {};
    stopPoll(ctx);
    takeCounts(state, j);
    state.errorReason = text(j.errorReason) || text(j.message) || text(j.error) || '请稍后重试';
    state.message = text(j.message) || state.errorReason;
    state.status = 'error';
    if (j.progress !== undefined && j.progress !== null) state.progress = clampProgress(j.progress);
    render();
    if (state.mode === 'patch' && state.downloadUrl && !state.patchFallbackTried) {
      state.patchFallbackTried = true;
      toast('快速补丁失败，正在切换完整安装包');
      timers.setTimeout(() => startDownload(), FALLBACK_DELAY_MS);
    } else {
      toast(`更新下载失败：${state.errorReason}`);
    }
  }

  function applyJobReady(job) {
    stopPoll(ctx);
    state.status = 'ready';
    state.installerPath = text(job.filePath);
    state.verified = job.verified === true;
    state.progress = 100;
    render();
    ctx.ui('pulseReady');
    if (state.mode === 'patch') {
      if (state.restartRequired) {
        toast('快速补丁已应用，正在自动重启');
        timers.setTimeout(() => finish.restart(), RESTART_DELAY_MS);
      } else {
        toast('快速补丁已应用');
      }
    } else if (state.installerPath && !state.verified) {
      toast('安装包已下载，但未校验，不会自动打开');
    } else if (state.installerPath) {
      toast(state.cached ? '已复用上次下载的安装包，正在打开' : '安装包已下载并校验，正在打开');
      timers.setTimeout(() => finish.openInstaller(), OPEN_DELAY_MS);
    }
  }

  function applyJob(job) {
    if (!job || typeof job !== 'object' || job.ok === false || job.status === 'error') {
      applyJobError(job);
      return;
    }
    if (job.id) {
      state.downloadJobId = text(job.id);
      if ((text(job.mode) || state.mode) === 'patch') state.patchJobId = text(job.id);
    }
    takeCounts(state, job);
    state.errorReason = text(job.errorReason);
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
    applyJobReady(job);
  }

  function poll(statusPath, id, every, failReason) {
    const address = () => `${statusPath}?id=${encodeURIComponent(id)}&t=${ctx.now()}`;
    let inFlight = false;
    state.pollTimer = timers.setInterval(async () => {
      if (inFlight) return;
      inFlight = true;
      const mine = state.pollTimer;
      try {
        const job = await ctx.api(address());
        if (state.pollTimer === mine) applyJob(job);
      } catch (error) {
        if (state.pollTimer !== mine) return;
        stopPoll(ctx);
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
    const reply = await ctx.api(path, { method: 'POST' });
    if (!reply || typeof reply !== 'object' || reply.ok === false || !reply.id) {
      const fallback = path === '/api/update/patch' ? 'UPDATE_PATCH_START_FAILED' : 'UPDATE_DOWNLOAD_START_FAILED';
      throw new Error(text(reply && typeof reply === 'object' ? reply.error : '') || fallback);
    }
    return reply;
  }

  // Starts a job, lands its first answer, and polls while it downloads; a job that never
  // started is an error with `reason` as its text.
  async function launchJob(path, statusPath, every, pollFailure, startFailure, extra = {}) {
    try {
      const reply = await startJob(path);
      state.downloadJobId = text(reply.id);
      applyJob(reply);
      if (state.status === 'downloading') poll(statusPath, state.downloadJobId, every, pollFailure);
      return '';
    } catch (error) {
      const reason = updateErrorMessage(error, startFailure);
      Object.assign(state, { status: 'error', errorReason: reason, errorDetail: reason, message: reason, progress: 0, ...extra });
      render();
      return reason;
    }
  }

  async function startDownload() {
    if (state.status === 'downloading' || state.status === 'opening') return;
    if (state.status === 'ready' && state.installerPath && state.mode !== 'patch') {
      await finish.openInstaller();
      return;
    }
    resetJob('installer', '正在下载完整安装包');
    const failed = await launchJob('/api/update/download', '/api/update/download/status', INSTALLER_POLL_MS,
      '更新下载状态读取失败', '更新下载启动失败');
    if (failed) toast(`更新下载启动失败：${failed}`);
  }

  async function startPatch() {
    if (state.status === 'downloading' || state.status === 'opening') return;
    if (state.status === 'ready' && state.mode === 'patch') {
      await finish.restart();
      return;
    }
    resetJob('patch', '正在下载快速补丁');
    Object.assign(state, { patchJobId: '', patchFallbackTried: false, restartStarted: false });
    const failed = await launchJob('/api/update/patch', '/api/update/patch/status', PATCH_POLL_MS,
      '快速补丁状态读取失败', '快速补丁不可用', { patchFallbackTried: true });
    if (!failed) return;
    toast('快速补丁不可用，正在切换完整安装包');
    timers.setTimeout(() => startDownload(), FALLBACK_DELAY_MS);
  }

  return { applyJob, startDownload, startPatch };
}

// The update flow: the release check (check.js), the server's patch and installer jobs
// (jobs.js), opening the installer and the restart after a patch (finish.js), and the
// simulated preview progress when no real update is configured. DOM-free: requests, clocks,
// toasts, the panel and the desktop bridge come in as parameters.

import { clampProgress } from './state.js';
import { createUpdateCheck } from './check.js';
import { createUpdateJobs, clearUpdateTimers } from './jobs.js';
import { createUpdateFinish, openReleasePage } from './finish.js';

export const PREVIEW_STEP_MS = 260;

// The preview: a made-up progress that fills up and ends ready.
function runPreview(ctx) {
  const { state, timers, render, ui } = ctx;
  if (state.status === 'ready') {
    ui('pulseShadow');
    ctx.toast('正式接入后将重启并安装新版');
    return;
  }
  if (state.status === 'downloading') return;
  clearUpdateTimers(ctx);
  state.status = 'downloading';
  state.progress = 0;
  render();
  ui('pressButton');
  state.timer = timers.setInterval(() => {
    state.progress = clampProgress(state.progress + 3.2 + ctx.random() * 7.5);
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
  const view = env.view ?? {};
  const ui = (name, ...args) => (typeof view[name] === 'function' ? view[name](...args) : undefined);
  const ctx = {
    state: env.state,
    api: env.api,
    now: env.now ?? (() => Date.now()),
    random: env.random ?? Math.random,
    timers: env.timers ?? globalThis,
    toast: env.toast ?? (() => {}),
    openPage: env.openPage,
    desktop: env.desktop ?? (() => undefined),
    ui,
    render: () => ui('render'),
  };
  const { state, toast } = ctx;
  const check = createUpdateCheck(ctx);
  const finish = createUpdateFinish(ctx);
  const jobs = createUpdateJobs(ctx, finish);

  async function startUpdatePreviewDownload() {
    if (state.status === 'ready' && state.mode === 'patch') {
      await finish.restart();
      return;
    }
    if (state.configured && state.updateAvailable) {
      if (state.patchAvailable && state.patchUrl && !state.patchFallbackTried) await jobs.startPatch();
      else if (state.downloadUrl) await jobs.startDownload();
      else if (openReleasePage(ctx, state.downloadUrl || state.releaseUrl)) toast('已打开更新页面');
      else toast('这个版本还没有可用下载链接');
      return;
    }
    runPreview(ctx);
  }

  return {
    ...check,
    startUpdatePreviewDownload,
    startRealUpdateDownload: jobs.startDownload,
    startRealUpdatePatch: jobs.startPatch,
    applyUpdateDownloadJob: jobs.applyJob,
    openDownloadedUpdateInstaller: finish.openInstaller,
    restartForAppliedPatch: finish.restart,
  };
}

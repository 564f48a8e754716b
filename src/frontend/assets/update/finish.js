// What a finished download leads to: opening a verified installer through the desktop bridge
// (the release page otherwise) and the restart after an applied patch. DOM-free.

import { safeReleasePage } from './state.js';
import { text } from './jobs.js';

/** Opens the release page when its address is a safe http(s) one; answers whether it did. */
export function openReleasePage(ctx, address) {
  const page = safeReleasePage(address);
  if (!page) return false;
  ctx.openPage(page);
  return true;
}

/** @param {object} ctx {state, toast, render, openPage, desktop} (see download.js) */
export function createUpdateFinish(ctx) {
  const { state, toast, render } = ctx;

  async function openInstaller() {
    if (!state.installerPath || state.installerOpened) return;
    if (!state.verified) {
      // Nothing vouches for these bytes: the release page instead, where the user decides.
      toast(openReleasePage(ctx, state.releaseUrl) ? '安装包未校验，不会打开；已打开更新页面' : '安装包未校验，不会打开');
      return;
    }
    state.status = 'opening';
    render();
    try {
      const bridge = ctx.desktop();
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
      openReleasePage(ctx, state.releaseUrl);
      toast('无法自动打开安装包，已尝试打开更新页面');
    }
  }

  async function restart() {
    if (!state.restartRequired || state.restartStarted) return;
    state.restartStarted = true;
    render();
    const bridge = ctx.desktop();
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

  return { openInstaller, restart };
}

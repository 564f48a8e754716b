// The release check and the update entry and panel it shows or hides. DOM-free.

import { withCacheBuster } from '../core/api-client.js';
import { applyFailedCheck, applyLatestUpdateInfo } from './state.js';
import { text } from './jobs.js';

/** @param {object} ctx {state, api, now, toast, render, ui} (see download.js) */
export function createUpdateCheck(ctx) {
  const { state, toast, render, ui } = ctx;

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

  function reportManual(available, reply) {
    if (available) {
      openPanel();
      toast(`发现新版本 v${state.version}`);
      return;
    }
    closePanel();
    const error = reply && typeof reply === 'object' ? text(reply.error) : '';
    toast(error ? `检查更新失败：${error}` : '当前已是最新版本');
  }

  async function checkLatestUpdate(options = {}) {
    let reply;
    try {
      reply = await ctx.api(withCacheBuster('/api/update/latest', ctx.now()));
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
    if (options.manual) reportManual(available, reply);
  }

  function manualCheckForUpdates() {
    toast('正在检查更新…');
    return checkLatestUpdate({ manual: true });
  }

  return { checkLatestUpdate, manualCheckForUpdates, openPanel, closePanel };
}

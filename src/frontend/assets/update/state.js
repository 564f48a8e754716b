// The update panel's one state record, how a latest-release reply lands in it, and the label,
// footnote and class rules that the panel draws from it. DOM-free.

import { QUILLBEAT_VERSION } from '../core/version.js';
import { updateProgressDetailText } from './format.js';

export const HERO_IDLE = '当前版本，更新检测已就绪。';
export const HERO_AVAILABLE = '发现新版本，建议更新。';
export const RING_CIRCUMFERENCE = 55.29;

export function createUpdateState(currentVersion = QUILLBEAT_VERSION) {
  return {
    visible: false,
    open: false,
    status: 'idle',
    progress: 0,
    timer: null,
    pollTimer: null,
    downloadJobId: '',
    patchJobId: '',
    mode: 'installer',
    installerPath: '',
    installerOpened: false,
    // The server checked the file against the manifest's digest; only such a file is opened.
    verified: false,
    cached: false,
    currentVersion,
    version: currentVersion,
    configured: false,
    preview: true,
    updateAvailable: false,
    releaseUrl: '',
    downloadUrl: '',
    patchAvailable: false,
    patchUrl: '',
    received: 0,
    total: 0,
    speedBps: 0,
    etaSeconds: 0,
    sourceLabel: '',
    attempt: 0,
    attempts: 0,
    errorReason: '',
    errorDetail: '',
    failedAttempts: [],
    message: '',
    restartRequired: false,
    restartStarted: false,
    patchFallbackTried: false,
    hero: HERO_IDLE,
    notes: [],
  };
}

const text = (value) => (typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value));
const firstText = (...values) => {
  for (const value of values) {
    const t = text(value);
    if (t) return t;
  }
  return '';
};
const isObject = (value) => Boolean(value) && typeof value === 'object' && !Array.isArray(value);

/** Only http(s) pages are ever opened; anything else reads as no page. */
export function safeReleasePage(address) {
  const t = text(address).trim();
  return /^https?:\/\//i.test(t) ? t : '';
}

export function clampProgress(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return 0;
  return Math.min(100, Math.max(0, n));
}

export function ringDashOffset(percent) {
  return (RING_CIRCUMFERENCE * (1 - clampProgress(percent) / 100)).toFixed(2);
}

/** Lands a "/api/update/latest" reply in the state; answers whether the entry shows. */
export function applyLatestUpdateInfo(state, reply) {
  const info = isObject(reply) ? reply : {};
  const release = isObject(info.release) ? info.release : {};
  state.currentVersion = firstText(info.currentVersion) || state.currentVersion;
  state.version = firstText(info.latestVersion, release.version) || state.currentVersion;
  state.configured = Boolean(info.configured);
  state.preview = Boolean(info.preview);
  state.updateAvailable = Boolean(info.updateAvailable);
  state.releaseUrl = firstText(release.htmlUrl, info.htmlUrl);
  state.downloadUrl = firstText(release.downloadUrl, info.downloadUrl);
  const patchUrl = isObject(release.patch) ? firstText(release.patch.downloadUrl) : '';
  state.patchAvailable = Boolean(release.patchAvailable) && Boolean(patchUrl);
  state.patchUrl = state.patchAvailable ? patchUrl : '';
  state.patchFallbackTried = false;
  state.hero = firstText(release.summary) || (state.updateAvailable ? HERO_AVAILABLE : HERO_IDLE);
  const notes = Object.prototype.hasOwnProperty.call(release, 'notes') ? release.notes : info.notes;
  state.notes = Array.isArray(notes) ? notes.filter((n) => typeof n === 'string' && n.trim()) : [];
  return state.updateAvailable;
}

/** The state after a failed check: preview, nothing offered. */
export function applyFailedCheck(state) {
  state.preview = true;
  state.updateAvailable = false;
  state.hero = HERO_IDLE;
}

const hasInstallerAddress = (state) => Boolean(state.downloadUrl);
const patchOffered = (state) => state.patchAvailable && Boolean(state.patchUrl);

export function updateButtonLabel(state) {
  const patch = state.mode === 'patch';
  if (state.restartStarted) return '正在重启';
  if (state.status === 'downloading') {
    return `${patch ? '快速补丁 ' : '正在下载 '}${Math.round(clampProgress(state.progress))}%`;
  }
  if (state.status === 'opening') return '正在打开安装包';
  if (state.status === 'error') {
    if (patch && hasInstallerAddress(state)) return '下载完整安装包';
    return patch ? '重试更新' : '重试下载';
  }
  if (state.status === 'ready') {
    if (patch && state.restartRequired) return '重启生效';
    if (patch) return '补丁已应用';
    if (state.installerOpened) return '安装包已打开';
    if (state.installerPath && !state.verified) return '安装包未校验';
    if (state.installerPath) return state.cached ? '打开已下载安装包' : '打开安装包';
    return state.configured ? '打开安装包' : '预览完成';
  }
  if (patchOffered(state)) return '安装快速补丁';
  if (state.updateAvailable && (state.downloadUrl || state.releaseUrl)) return '下载完整安装包';
  return '立即更新';
}

export function updateFootnote(state) {
  const patch = state.mode === 'patch';
  if (state.restartStarted) return '更新已完成，Quillbeat 正在自动重启。';
  if (state.status === 'downloading') {
    const head = state.message || (patch ? '正在下载快速补丁' : '正在下载完整安装包');
    const detail = updateProgressDetailText(state);
    return detail ? `${head} · ${detail}` : head;
  }
  if (state.status === 'error') {
    const reason = firstText(state.errorReason, state.errorDetail, state.message) || '请稍后重试';
    const failed = Array.isArray(state.failedAttempts) ? state.failedAttempts.length : 0;
    return `下载失败：${reason}${failed > 0 ? ` · 已尝试 ${failed} 条线路` : ''}`;
  }
  if (state.status === 'ready' && patch) {
    return state.restartRequired ? '快速补丁已应用，重启 Quillbeat 后生效。' : '快速补丁已应用。';
  }
  if (state.status === 'ready' && state.installerPath && !state.verified && !state.installerOpened) {
    return '安装包已下载，但发布清单没有给出校验值，未校验的安装包不会被打开；可在更新页面手动下载。';
  }
  if (state.status === 'ready') return '安装包已准备好，正在打开；打开成功后 Quillbeat 会自动退出。';
  if (patchOffered(state)) return '优先使用轻量补丁，只更新缺失或变更的资源文件；不适用时可下载完整安装包。';
  return state.updateAvailable ? '没有可用快速补丁时会下载完整安装包。' : '当前版本已是最新。';
}

/** Classes of the entry and the panel, and whether the button is disabled. */
export function updateClasses(state) {
  const busy = state.status === 'downloading' || state.status === 'opening';
  return {
    entry: { downloading: busy, ready: state.status === 'ready' },
    panel: { ready: state.status === 'ready', error: state.status === 'error' },
    buttonDisabled: Boolean(state.restartStarted),
  };
}

/** Numbered note items: [{index: "01", text}]. */
export function noteItems(state) {
  return state.notes.map((note, i) => ({ index: String(i + 1).padStart(2, '0'), text: note }));
}

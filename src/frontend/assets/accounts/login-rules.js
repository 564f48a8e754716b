// What one QR check reply means for the login dialog, and how a saved QQ Music session reads.
// Pure functions; the dialog applies the outcome (status line, polling, login state, toast).
import { present } from '../player/track.js';
import { normalizeKugouStatus } from './account-state.js';

const reason = (reply, fallback) => [reply?.message, reply?.error].find(present) || fallback;

/**
 * One QR check reply of a service → what the dialog does:
 *   text, kind   the status line (kind '' | 'scan' | 'fail'); no text leaves it as it is
 *   stop         polling ends and the key is forgotten
 *   login        the status to store for the service (the service then becomes active)
 *   toast        shown when the dialog closes 420 ms later (QQ Music, Kugou)
 *   settleMs     NetEase: when to read the status again, close and welcome the user
 * null: the reply changes nothing (a code the dialog does not know).
 */
export function qrCheckOutcome(service, reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  const code = Number(r.code);
  if (service === 'qq') {
    if (present(r.error) && !code) return { text: reason(r, 'QQ 登录失败'), kind: 'fail', stop: true };
    if (code === 800) return { text: 'QQ 二维码已过期，请刷新', kind: 'fail', stop: true };
    if (code === 801) return { text: '请使用 QQ 音乐 App 扫码', kind: '' };
    if (code === 802) return { text: '已扫码，请在手机确认…', kind: 'scan' };
    if (code === 803 && r.loggedIn) {
      return { text: 'QQ 音乐登录成功，正在同步歌单…', kind: 'scan', stop: true, login: r, toast: 'QQ 音乐已登录' };
    }
    return null;
  }
  if (service === 'kugou') {
    if (code === 800) return { text: 'Kugou QR expired, refresh and try again', kind: 'fail', stop: true };
    if (code === 801) return { text: 'Use Kugou Music App to scan', kind: '' };
    if (code === 802) return { text: 'Scanned. Confirm login on your phone', kind: 'scan' };
    if (code === 803 && r.loggedIn) {
      // The reply's own name, else its user id; the stored status's default name only without both.
      const name = [r.nickname, r.userId].find(present) ?? normalizeKugouStatus(r).nickname;
      return { text: 'Kugou login success, syncing playlists...', kind: 'scan', stop: true, login: r, toast: `Kugou synced: ${name}` };
    }
    if (code === 803) return { text: present(r.message) ? String(r.message) : 'Kugou login confirmed but token missing', kind: 'fail', stop: true };
    return null;
  }
  if (code === 800) return { text: '二维码已过期, 请刷新', kind: 'fail', stop: true };
  if (code === 801) return { text: '请在 App 中扫码', kind: '' };
  if (code === 802) return { text: '已扫码, 请在手机确认…', kind: 'scan' };
  if (code !== 803) return null;
  if (!r.loggedIn && !r.hasCookie) {
    return { text: '扫码已确认，但没有拿到登录凭证，请刷新二维码重试', kind: 'fail', stop: true };
  }
  // A cookie without a profile yet still logs in; the profile follows with the next status read.
  const pending = !!r.pendingProfile || !r.loggedIn;
  const login = r.loggedIn ? r : { ...r, loggedIn: true, pendingProfile: true, nickname: present(r.nickname) ? r.nickname : '网易云用户' };
  return { text: pending ? '登录成功，正在同步账号资料…' : '登录成功！', kind: 'scan', stop: true, login, settleMs: pending ? 1200 : 500 };
}

/**
 * A QQ Music session saved from a cookie (the web login's or a pasted one): complete when the
 * playback key is ready and the opener did not report a partial login.
 */
export function qqSessionOutcome(reply, partial = false) {
  const complete = reply?.playbackKeyReady === true && !partial;
  return {
    text: complete ? 'QQ 音乐会话已保存' : 'QQ 账号已同步，播放授权不完整，部分歌曲会自动换源',
    toastPrefix: complete ? 'QQ 音乐已登录: ' : 'QQ 账号已同步: ',
  };
}

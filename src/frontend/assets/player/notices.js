// The player's messages on the page besides toasts: the source notice (automatic source or
// quality changes, a start that needs a press on play), the trial banner of a preview-only song,
// and the restriction of a song that cannot play. Inputs: `env` (document, timers, toast) and
// `hook` (the player's hook call, for the login dialog).
import { trackProvider } from './track.js';
import { restrictionNotice, trialBanner } from './quality.js';

export class PlayerNotices {
  constructor({ env, hook }) {
    this.env = env;
    this.hook = hook;
    this.noticeTimer = 0;
  }

  $(id) { return this.env.document.getElementById(id); }

  showSource(title, body) {
    const notice = this.$('source-fallback-notice');
    if (!notice) return;
    const t = this.$('source-fallback-title');
    if (t) t.textContent = title || '自动换源';
    const b = this.$('source-fallback-body');
    if (b) b.textContent = body || '';
    notice.classList.add('show');
    if (this.noticeTimer) this.env.clearTimeout(this.noticeTimer);
    this.noticeTimer = this.env.setTimeout(() => this.closeSource(), 5000);
  }

  closeSource() {
    if (this.noticeTimer) this.env.clearTimeout(this.noticeTimer);
    this.noticeTimer = 0;
    this.$('source-fallback-notice')?.classList.remove('show');
  }

  hideTrial() { this.$('trial-banner')?.classList.remove('show'); }

  showTrial(track, reply) {
    const banner = trialBanner(reply);
    if (!banner) return;
    const text = this.$('trial-text');
    if (text) text.textContent = banner.text;
    const login = this.$('trial-login-btn');
    if (login) {
      login.hidden = !banner.showLogin;
      login.onclick = banner.showLogin ? () => this.hook('openLogin', trackProvider(track)) : null;
    }
    this.$('trial-banner')?.classList.add('show');
  }

  // Why the song cannot play; the login follows a moment later unless the login dialog is open.
  showRestriction(track, reply) {
    const { text, openLogin } = restrictionNotice(track, reply);
    this.env.toast(text);
    if (!openLogin) return;
    this.env.setTimeout(() => {
      if (this.$('login-modal')?.classList.contains('show')) return;
      this.hook('openLogin', trackProvider(track));
    }, 520);
  }
}

// The quality pop-over of the player bar: its label and options (locked ones explain what they
// need), and choosing a quality, which restarts a streaming song at its position. Inputs: `env`
// (document, toast, warn), `quality` (the player's { preference, qqCap }, which starts read too),
// `hook` (membership and login questions), `write(key, value)` (stored preference),
// `isStreaming()` (a service song plays now) and `replay(quality)` (restart it at that quality).
import { QUALITY_STORAGE_KEY, normalizeQuality, qualityLabel, qualityControlState } from './quality.js';

export class QualityPanel {
  constructor({ env, quality, hook, write, isStreaming, replay }) {
    Object.assign(this, { env, quality, hook, write, isStreaming, replay });
  }

  $(id) { return this.env.document.getElementById(id); }

  refresh() {
    const state = qualityControlState(this.quality.preference, this.hook('membershipLevel', 'netease'));
    const label = this.$('quality-btn-label');
    if (label) label.textContent = state.label;
    const button = this.$('quality-btn');
    if (button) button.title = state.title;
    for (const option of this.env.document.querySelectorAll('.quality-option[data-quality]')) {
      const o = state.options.find((x) => x.name === option.dataset.quality);
      if (!o) continue;
      option.classList.toggle('active', o.active);
      option.classList.toggle('locked', o.locked);
      // A locked option stays clickable: picking it explains what it needs.
      option.setAttribute('aria-disabled', o.locked ? 'true' : 'false');
      option.title = o.title;
    }
    return state;
  }

  async choose(name) {
    const quality = normalizeQuality(name);
    const neteaseLevel = this.hook('membershipLevel', 'netease');
    if (quality === 'jymaster' && neteaseLevel !== 'svip') {
      if (this.hook('isLoggedIn', 'netease')) {
        this.env.toast('超清母带需要网易云 SVIP');
      } else {
        this.env.toast('登录网易云 SVIP 后可用超清母带');
        this.hook('openLogin', 'netease');
      }
      return;
    }
    this.quality.preference = quality;
    this.write(QUALITY_STORAGE_KEY, quality);
    this.refresh();
    this.$('quality-control')?.classList.remove('open');
    if (!this.isStreaming()) {
      this.env.toast(`音质偏好: ${qualityLabel(quality)} · 下次播放生效`);
      return;
    }
    this.env.toast(`正在切换音质: ${qualityLabel(quality)}`);
    try {
      await this.replay(quality);
    } catch (error) {
      this.env.warn('[QualitySwitch]', error);
      this.env.toast('音质切换失败，已保留偏好');
    }
  }
}

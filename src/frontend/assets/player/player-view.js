// What the player bar shows of playback: the now-playing texts and covers, the play button's
// symbol, the progress bar and time, the play-mode chip, and the controls a start unlocks. It
// keeps no playback state: the playback core tells it what to show. `customCoverFor(record)`
// answers the user's own cover for a record.
import { PLAY_MODE_LABELS } from './queue.js';
import { coverAddress, trackName, trackSourceLabel } from './track.js';
import { cssImageUrl } from './safe-address.js';

const CONTROL_BUTTONS = ['play-btn', 'prev-btn', 'next-btn', 'mini-queue-btn', 'heart-btn', 'play-mode-btn',
  'collect-btn'];
// The play button's symbol: pause bars (two rects, which the native bridge reads as "playing") or
// the play triangle.
const SVG_NS = 'http://www.w3.org/2000/svg';
const PLAY_ICON = {
  playing: [['rect', { x: '6.5', y: '5', width: '4', height: '14', rx: '1' }], ['rect', { x: '13.5', y: '5', width: '4', height: '14', rx: '1' }]],
  paused: [['path', { d: 'M8 5l11 7-11 7z' }]],
};

export class PlayerView {
  constructor({ document, customCoverFor }) {
    this.document = document;
    this.customCoverFor = customCoverFor;
  }

  $(id) { return this.document.getElementById(id); }

  showPlaying(playing) {
    const icon = this.$('play-icon');
    if (icon && icon.dataset.state !== (playing ? 'playing' : 'paused')) {
      icon.dataset.state = playing ? 'playing' : 'paused';
      const svg = icon.querySelector?.('svg');
      if (svg && this.document.createElementNS) {
        svg.replaceChildren(...PLAY_ICON[playing ? 'playing' : 'paused'].map(([tag, attrs]) => {
          const shape = this.document.createElementNS(SVG_NS, tag);
          for (const [name, value] of Object.entries(attrs)) shape.setAttribute(name, value);
          shape.setAttribute('class', 'fill');
          return shape;
        }));
      } else {
        icon.textContent = playing ? '⏸' : '▶';
      }
    }
    this.$('play-btn')?.setAttribute('aria-label', playing ? '暂停' : '播放');
  }

  // The bar and its buttons, locked while nothing could play, become usable.
  unlockControls() {
    this.document.body.classList.remove('home-controls-locked');
    this.$('bottom-bar')?.classList.remove('hidden');
    for (const id of CONTROL_BUTTONS) {
      const button = this.$(id);
      if (!button) continue;
      button.disabled = false;
      button.classList.remove('busy');
    }
  }

  showNowPlaying(track) {
    const name = trackName(track) || '未知歌曲';
    const artist = String(track?.artist ?? '');
    const source = track ? trackSourceLabel(track) : '';
    for (const [id, text] of [['control-title', name], ['thumb-title', name], ['control-artist', artist],
      ['thumb-artist', artist], ['control-source', source]]) {
      const el = this.$(id);
      if (el) el.textContent = text;
    }
    const badge = this.$('control-source');
    if (badge) {
      badge.title = source ? `播放源：${source}` : '';
      badge.setAttribute('aria-label', badge.title);
    }
    const cover = track ? coverAddress(track, 180, this.customCoverFor) : '';
    const css = cssImageUrl(cover);
    for (const id of ['control-cover', 'thumb-cover']) {
      const el = this.$(id);
      if (!el) continue;
      if (el.tagName === 'IMG') {
        if (cover) el.setAttribute('src', cover);
        else el.removeAttribute('src');
      } else {
        el.style.backgroundImage = css || '';
      }
    }
  }

  // `state`: progressState's { percent, text }.
  showProgress(state) {
    const percent = `${state.percent}%`;
    const fill = this.$('progress-fill');
    if (fill) fill.style.width = percent;
    const thumb = this.$('progress-thumb');
    if (thumb) thumb.style.left = percent;
    const time = this.$('time-display');
    if (time) time.textContent = state.text;
    const bar = this.$('progress-bar');
    if (bar) {
      bar.setAttribute('aria-valuetext', state.text);
      bar.setAttribute('aria-valuenow', String(Math.round(state.percent)));
    }
  }

  // A seek moves the fill at once, before the element reports the new time.
  showSeekFill(fraction) {
    const fill = this.$('progress-fill');
    if (fill) fill.style.width = `${fraction * 100}%`;
  }

  showPlayMode(mode) {
    const label = PLAY_MODE_LABELS[mode];
    const chip = this.$('play-mode-chip');
    if (chip) chip.textContent = label;
    const button = this.$('play-mode-btn');
    if (button) {
      button.dataset.mode = mode;
      button.title = label;
      button.setAttribute('aria-label', label);
      button.classList.toggle('active', mode !== 'loop');
    }
  }
}

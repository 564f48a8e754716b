// The player engine: one audio element, starting queue items through the song-URL
// routes and the media proxy, play and pause with fades, the silent keep-alive, progress,
// seeking and the stored last playback. Everything the browser provides comes in `env`;
// other page areas plug in through `hooks` (all optional).
import { PlayQueue, PLAY_MODE_LABELS } from './queue.js';
import {
  trackProvider, trackDuration, isLocalTrack, isPodcastTrack, trackName, coverAddress, trackSourceLabel,
} from './track.js';
import {
  QUALITY_STORAGE_KEY, normalizeQuality, effectiveQuality, songUrlRequest, grantedQualityNotice,
  restrictionNotice, trialBanner, qualityLabel, qualityControlState,
} from './quality.js';
import {
  LAST_PLAYBACK_KEY, SILENT_WAV, playFailureMessage, resumeSeekTarget, progressState, lastPlaybackRecord,
  sameLastPlayback, readLastPlayback,
} from './playback-rules.js';
import { safeMediaAddress, isHttpAddress, cssImageUrl } from './safe-address.js';
import { AudioOutput } from './audio-output.js';
import { qqQualityRetry, otherServiceFallback, skipFailedTrack } from './fallback.js';
import { declaredHook } from '../core/signals.js';

const CONTROL_BUTTONS = ['play-btn', 'prev-btn', 'next-btn', 'mini-queue-btn', 'heart-btn', 'play-mode-btn',
  'collect-btn'];
const CLEARS_WANTS_PLAYING = new Set(['manual-pause', 'native-pause', 'ended', 'error', 'emptied']);
// The play button's symbol: pause bars (two rects, which the native bridge reads as "playing") or
// the play triangle.
const SVG_NS = 'http://www.w3.org/2000/svg';
const PLAY_ICON = {
  playing: [['rect', { x: '6.5', y: '5', width: '4', height: '14', rx: '1' }], ['rect', { x: '13.5', y: '5', width: '4', height: '14', rx: '1' }]],
  paused: [['path', { d: 'M8 5l11 7-11 7z' }]],
};

function isStackOverflow(error) {
  return error instanceof RangeError || /maximum call stack size exceeded/i.test(String(error?.message || ''));
}

export class Player {
  // env: { document, window, storage, fetchJson, toast, now, setTimeout, clearTimeout, requestFrame,
  //        cancelFrame, random, AudioContextClass, userActivation, log, warn }
  constructor(env) {
    this.env = env;
    // Only declared names may be registered (see core/signals.js).
    this.hooks = new Proxy({}, {
      set: (target, name, fn) => { target[declaredHook(name)] = fn; return true; },
    });
    this.queue = new PlayQueue({ random: env.random, now: env.now, copy: (r) => this.copyRecord(r) });
    this.audio = new AudioOutput({
      storage: env.storage, AudioContextClass: env.AudioContextClass, requestFrame: env.requestFrame,
      cancelFrame: env.cancelFrame, log: env.warn,
    });
    this.element = null;
    this.playToken = 0;
    this.beatToken = 0;
    this.attachedToken = 0;
    this.lastPosition = 0;
    this.lastDuration = 0;
    this.playing = false;
    this.wantsPlaying = false;
    this.toggleBusy = false;
    this.keepAlive = false;
    this.firstStarted = false;
    this.phase = 'idle';
    this.droppedUrl = '';
    this.saveTimer = 0;
    this.noticeTimer = 0;
    this.progressTimer = 0;
    this.dragging = false;
    this.quality = { preference: normalizeQuality(this.read(QUALITY_STORAGE_KEY)), qqCap: '' };
  }

  // The player is made when its module loads, before the boot restores the server's copy of the
  // settings into a fresh web view; the boot calls this once that copy is in.
  readStoredSettings() {
    this.quality.preference = normalizeQuality(this.read(QUALITY_STORAGE_KEY));
    this.audio.readStored();
  }

  // ---- small helpers ----
  $(id) { return this.env.document.getElementById(id); }

  read(key) {
    try { return this.env.storage.getItem(key); } catch { return null; }
  }

  write(key, value) {
    try { this.env.storage.setItem(key, value); } catch { /* ignored: stays in memory */ }
  }

  remove(key) {
    try { this.env.storage.removeItem(key); } catch { /* ignored */ }
  }

  hook(name, ...args) {
    const fn = this.hooks[declaredHook(name)];
    if (typeof fn !== 'function') return undefined;
    try {
      return fn(...args);
    } catch (error) {
      this.env.warn('[PlayerHook]', name, error);
      return undefined;
    }
  }

  sleep(ms) { return new Promise((resolve) => this.env.setTimeout(resolve, ms)); }

  isCurrent(token) { return token === this.playToken; }

  copyRecord(record) {
    const copy = { ...record };
    const custom = this.hook('customCoverFor', copy);
    if (custom) copy.customCover = custom;
    return copy;
  }

  toast(text) { this.env.toast(text); }

  currentTrack() { return this.queue.current(); }

  // The src attribute, not currentSrc: Chromium keeps currentSrc after the source is removed.
  hasSource() {
    const el = this.element;
    return !!el && !!el.getAttribute('src') && !this.keepAlive;
  }

  qualityState() {
    return { ...this.quality, neteaseLevel: this.hook('membershipLevel', 'netease') || 'none' };
  }

  queueChanged(reason) { this.hook('queueChanged', reason, this.queue); }

  // The shape fallback.js works against.
  get fallbackPort() {
    return {
      queue: this.queue,
      state: this.quality,
      isCurrent: (t) => this.isCurrent(t),
      startAt: (index, options) => this.playAt(index, options),
      notice: (title, body) => this.showSourceNotice(title, body),
      hideMist: () => this.hook('hideLoadingMist'),
      fetchJson: (address) => this.env.fetchJson(address),
      copy: (r) => this.copyRecord(r),
      queueChanged: (reason) => { this.queueChanged(reason); this.hook('rebuildShelf'); },
      giveUp: (index, reason, cause) => this.giveUp(index, reason, cause),
    };
  }

  // ---- the element ----
  ensureElement() {
    if (this.element) return this.element;
    const el = this.env.document.createElement('audio');
    el.crossOrigin = 'anonymous';
    el.preload = 'auto';
    el.id = 'quillbeat-audio';
    el.hidden = true;
    this.env.document.body.appendChild(el);
    this.element = el;
    this.audio.attachElement(el);
    this.bindElement(el);
    this.scheduleProgress();
    return el;
  }

  bindElement(el) {
    const refresh = () => this.updateProgress();
    for (const name of ['loadedmetadata', 'durationchange', 'play', 'pause', 'emptied']) el.addEventListener(name, refresh);
    el.addEventListener('timeupdate', () => {
      if (this.keepAlive) return;
      if (el.currentTime > 0 || !(this.lastPosition > 0)) this.lastPosition = el.currentTime;
      if (Number.isFinite(el.duration) && el.duration > 0) this.lastDuration = el.duration;
      if (!this.saveTimer) this.saveTimer = this.env.setTimeout(() => this.saveLastPlayback(), 900);
      refresh();
    });
    el.addEventListener('seeked', () => {
      if (this.keepAlive) return;
      this.lastPosition = el.currentTime;
      if (Number.isFinite(el.duration) && el.duration > 0) this.lastDuration = el.duration;
      refresh();
    });
    for (const name of ['play', 'playing', 'pause', 'ended', 'emptied', 'abort', 'error']) {
      el.addEventListener(name, () => this.recordState(name === 'ended' ? 'ended' : name));
    }
    el.addEventListener('ended', () => this.onEnded());
    el.addEventListener('loadedmetadata', () => {
      const standalone = this.queue.standalone;
      if (standalone && this.queue.index < 0 && Number.isFinite(el.duration)) standalone.duration = el.duration;
    });
  }

  elementPlays() {
    const el = this.element;
    return !!el && this.hasSource() && !el.paused && !el.ended;
  }

  recordState(name) {
    if (CLEARS_WANTS_PLAYING.has(name)) this.wantsPlaying = false;
    else if (this.elementPlays()) this.wantsPlaying = true;
    this.setPlaying(this.elementPlays());
    if (!this.playing) this.hook('hideLoadingMist');
    if (name === 'play' || name === 'playing') this.hook('refreshVisualState');
    this.restoreControls();
  }

  setPlaying(playing) {
    const changed = this.playing !== playing;
    this.playing = playing;
    const icon = this.$('play-icon');
    if (icon && icon.dataset.state !== (playing ? 'playing' : 'paused')) {
      icon.dataset.state = playing ? 'playing' : 'paused';
      const svg = icon.querySelector?.('svg');
      if (svg && this.env.document.createElementNS) {
        svg.replaceChildren(...PLAY_ICON[playing ? 'playing' : 'paused'].map(([tag, attrs]) => {
          const shape = this.env.document.createElementNS(SVG_NS, tag);
          for (const [name, value] of Object.entries(attrs)) shape.setAttribute(name, value);
          shape.setAttribute('class', 'fill');
          return shape;
        }));
      } else {
        icon.textContent = playing ? '⏸' : '▶';
      }
    }
    this.$('play-btn')?.setAttribute('aria-label', playing ? '暂停' : '播放');
    if (changed) {
      this.hook('playingChanged', playing);
      this.scheduleProgress();
    }
  }

  restoreControls() {
    if (!this.elementPlays() && !this.queue.valid(this.queue.index)) return;
    const doc = this.env.document;
    doc.body.classList.remove('home-controls-locked');
    this.$('bottom-bar')?.classList.remove('hidden');
    for (const id of CONTROL_BUTTONS) {
      const button = this.$(id);
      if (!button) continue;
      button.disabled = false;
      button.classList.remove('busy');
    }
  }

  // ---- now-playing display ----
  renderNowPlaying(track) {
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
    const cover = track ? coverAddress(track, 180, (r) => this.hook('customCoverFor', r)) : '';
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
    this.hook('nowPlayingChanged', track);
  }

  // ---- starting a queue item ----
  guarded(step, fn) {
    try {
      fn();
    } catch (error) {
      this.env.warn('[PlaybackSetupStep]', step, error);
    }
  }

  async playAt(index, options = {}) {
    if (!this.queue.valid(index)) return;
    const opts = { ...options };
    if (this.env.userActivation?.()) opts.manual = true;
    this.phase = 'start';
    this.hook('boostInteraction', 'track-switch', 1500);
    let token = 0;
    let start = null;
    try {
      this.phase = 'session-finalize';
      this.guarded('session-finalize', () => this.hook('listeningFinalize', false));
      this.queue.index = index;
      token = ++this.playToken;
      this.phase = 'cancel-previous-track';
      this.guarded('cancel-previous-track', () => this.hook('cancelBeatWork'));
      this.beatToken += 1;
      this.phase = 'track-setup';
      const queued = this.queue.items[index];
      if (!queued) throw new Error('播放队列项目不存在');
      const track = this.copyRecord(queued);
      this.queue.items[index] = track;
      start = {
        index, token, track, manual: !!opts.manual,
        context: opts.context || track.radioContext || null,
        podcast: track.type === 'podcast',
        firstStart: !this.firstStarted,
      };
      this.guarded('track-setup', () => {
        this.queueChanged('play-queue-at-switch');
        this.stopPrevious();
        this.releaseDropped();
        this.queue.standalone = null;
        this.hook('trackSetup', start);
        this.renderNowPlaying(track);
      });
      this.phase = 'lyric-prep';
      this.guarded('lyric-prep', () => this.hook('lyricsFallback', start));
      this.phase = 'cover-load';
      this.guarded('cover-load', () => {
        const first = start.firstStart;
        this.hook('loadCover', track, { delay: first ? 380 : 680, timeout: first ? 1400 : 1900, token });
        this.hideTrialBanner();
        this.hook('showLoadingMist');
        this.hook('resetClimax');
        if (first) {
          this.hook('firstStart');
          this.firstStarted = true;
        }
      });

      this.phase = 'source-url';
      const source = await this.resolveSource(start, opts);
      if (!source) return;

      this.phase = 'visual-prep';
      try {
        this.hook('visualPrep', start, source);
      } catch (error) {
        this.env.warn('[PlaybackVisualPrep]', trackName(track), error);
      }

      this.phase = 'audio-start';
      const played = await (source.early || this.startPlayback({ manual: opts.manual, silent: source.service === 'qq' }));
      if (!this.isCurrent(token)) return;
      if (!played) {
        await this.handleStartFailure(start, opts, source);
        return;
      }

      this.phase = 'session-begin';
      this.restoreControls();
      this.hook('sessionBegin', start);
      this.queueChanged('play-queue-at');
      this.hook('rebuildShelf');
      this.saveLastPlayback();
      this.phase = 'idle';
    } catch (error) {
      this.stopSilentKeepAlive();
      this.env.warn('Play failed:', this.phase, error);
      this.hook('hideLoadingMist');
      this.restoreControls();
      if (start && this.isCurrent(token)) this.releaseStaleSource(start, opts);
      if (!isStackOverflow(error) && this.isCurrent(token) && !opts.manual && this.queue.length > 1) {
        await skipFailedTrack(this.fallbackPort, index, token, '当前歌曲加载失败，正在尝试队列里的下一首。',
          { skipOrigin: opts.skipOrigin, cause: '歌曲加载失败' });
      } else {
        this.toast(isStackOverflow(error) ? '播放准备异常，已保持播放器可操作' : `播放失败: ${error?.message || error}`);
      }
    }
  }

  // Returns the source result, or null when the start ended here.
  async resolveSource(start, opts) {
    const { track, token } = start;
    const service = trackProvider(track);
    const kugou = service === 'kugou';
    if (!kugou) this.stopSilentKeepAlive();
    else if (opts.manual) this.startSilentKeepAlive();
    const quality = effectiveQuality(service, opts.qualityOverride, this.qualityState());

    if (isLocalTrack(track) && track.localUrl) {
      let address = '';
      try {
        address = this.hooks.resolveLocalMediaUrl
          ? await this.hooks.resolveLocalMediaUrl(track.localUrl) : track.localUrl;
      } catch (error) {
        this.env.warn('[MobileLocalPlayback]', error);
      }
      if (!this.isCurrent(token)) return null;
      const playable = safeMediaAddress(address);
      if (!playable) {
        this.releaseStaleSource(start, opts);
        this.hook('hideLoadingMist');
        this.toast('本地音频读取失败或已失效');
        return null;
      }
      this.attach(playable, track.localUrl, start, opts);
      return { reply: { url: playable }, service, quality, early: null };
    }

    const reply = await this.env.fetchJson(songUrlRequest(track, service, quality));
    if (!this.isCurrent(token)) {
      this.stopSilentKeepAlive();
      return null;
    }
    const url = reply && typeof reply.url === 'string' ? reply.url.trim() : '';
    // The media proxy takes http(s) only; any other address counts as none.
    if (!url || !isHttpAddress(url)) {
      this.stopSilentKeepAlive();
      await this.handleNoUrl(start, opts, reply || {}, quality, service);
      return null;
    }
    const notice = grantedQualityNotice(service, quality, reply,
      { qualitySwitch: !!opts.qualitySwitch, preference: this.quality.preference });
    if (notice) this.showSourceNotice(notice.title, notice.body);
    this.showTrialBanner(track, reply);
    const address = `/api/audio?url=${encodeURIComponent(url)}`;
    this.attach(address, address, start, opts);
    const early = kugou && opts.manual ? this.startPlayback({ manual: true }) : null;
    return { reply, service, quality, early, address };
  }

  async handleNoUrl(start, opts, reply, quality, service) {
    const { track, index, token } = start;
    this.releaseStaleSource(start, opts);
    const port = this.fallbackPort;
    if (service === 'qq' && await qqQualityRetry(port, track, index, token, opts, reply, quality)) return;
    if (await otherServiceFallback(port, track, reply, index, token, opts)) return;
    if (this.isCurrent(token)) this.showRestriction(track, reply);
  }

  async handleStartFailure(start, opts, source) {
    const { track, index, token } = start;
    if (source.service === 'qq'
      && await qqQualityRetry(this.fallbackPort, track, index, token, opts, source.reply, source.quality)) return;
    if (source.service === 'kugou' && !opts.kugouPlaybackRetried && this.isCurrent(token)) {
      this.showSourceNotice('酷狗播放地址同步中', '首次启动未完成，正在自动重试。');
      await this.sleep(700);
      if (this.isCurrent(token)) await this.playAt(index, { ...opts, kugouPlaybackRetried: true });
      return;
    }
    this.restoreControls();
    if (opts.manual) this.toast('播放启动失败，请重新选择歌曲');
    else this.showSourceNotice('歌曲已载入', '点击播放器中间的播放按钮继续播放。');
  }

  // A start that got no source of its own: the element still holds the previous track's, which a
  // press on play would resume under this track's name. It is let go (a quality switch keeps it:
  // that is the same song). Play then starts this track again.
  releaseStaleSource(start, opts = {}) {
    const el = this.element;
    if (!el || this.keepAlive || opts.qualitySwitch || this.attachedToken === start.token) return;
    this.lastPosition = Number(opts.resumeAt) > 0 ? Number(opts.resumeAt) : 0;
    this.lastDuration = trackDuration(start.track) || 0;
    if (el.getAttribute('src')) {
      this.audio.bumpGeneration();
      el.pause();
      el.removeAttribute('src');
      delete el.dataset.nativePlaybackSource;
      el.load();
    }
    this.updateProgress();
  }

  // Nothing in the queue would start: the item that was asked for is shown again, not playing,
  // and the user is told so and why.
  giveUp(index, reason, cause) {
    const track = this.queue.items[index];
    if (track && this.queue.index !== index) {
      this.queue.index = index;
      this.renderNowPlaying(track);
      this.hook('loadCover', track, { delay: 0, timeout: 1400, token: this.playToken });
      this.queueChanged('playback-gave-up');
      this.hook('rebuildShelf');
      // Whatever the element holds belongs to another item now.
      this.releaseStaleSource({ track, token: -1 }, {});
    }
    this.phase = 'idle';
    this.setPlaying(this.elementPlays());
    this.hook('hideLoadingMist');
    this.restoreControls();
    const name = trackName(track) || '当前歌曲';
    const why = cause ? `：${cause}` : '';
    const rest = reason === 'single' ? '队列里没有其他歌曲。' : '队列里的其他歌曲也都无法播放。';
    this.showSourceNotice('无法播放', `「${name}」无法播放${why}。${rest}`);
    this.toast(`无法播放「${name}」${why}`);
  }

  stopPrevious() {
    if (this.keepAlive) {
      this.setPlaying(false);
      return;
    }
    this.audio.bumpGeneration();
    this.attachedToken = 0;
    if (this.element) this.element.pause();
    this.setPlaying(false);
    this.recordState('track-switch');
  }

  absoluteAddress(address) {
    try {
      return new URL(address, this.env.window.location.href).href;
    } catch {
      return address;
    }
  }

  attach(address, nativeAddress, start, opts) {
    let el = this.element;
    if (el) {
      this.audio.bumpGeneration();
      if (!this.keepAlive) el.pause();
    } else {
      el = this.ensureElement();
    }
    this.audio.applyVolume();
    el.loop = false;
    el.src = address;
    el.dataset.nativePlaybackSource = this.absoluteAddress(nativeAddress);
    this.attachedToken = start.token;
    const resumeAt = Number(opts.resumeAt) > 0 ? Number(opts.resumeAt) : 0;
    this.lastPosition = resumeAt;
    this.lastDuration = trackDuration(start.track) || (resumeAt ? this.lastDuration : 0);
    this.updateProgress();
    // Setting src already runs the load algorithm; a second load() would restart it.
    this.armResumeSeek(el, resumeAt, start.token);
  }

  armResumeSeek(el, resumeAt, token) {
    if (resumeSeekTarget(resumeAt, 1e9) === null) return;
    let done = false;
    const attempt = () => {
      if (done || !this.isCurrent(token) || el.readyState < 1) return;
      const target = resumeSeekTarget(resumeAt, el.duration);
      if (target === undefined || target === null) return;
      done = true;
      el.currentTime = target;
      this.lastPosition = target;
      this.hook('seekCursors', target);
    };
    attempt();
    for (const name of ['loadedmetadata', 'durationchange', 'canplay']) el.addEventListener(name, attempt, { once: true });
    for (const ms of [120, 520, 1200]) this.env.setTimeout(attempt, ms);
  }

  // ---- starting and pausing the element ----
  async startPlayback({ manual = false, silent = false, fade = true, transientRetry = false } = {}) {
    const el = this.element;
    if (!el) return false;
    try {
      this.audio.build(el);
      if (fade !== false) {
        this.audio.bumpGeneration();
        this.audio.setGainNow(0);
      }
      if (manual) {
        const playing = el.play();
        const resumed = this.audio.resume();
        await playing;
        await resumed;
      } else {
        await this.audio.resume();
        await el.play();
      }
    } catch (error) {
      if (manual && !transientRetry && error?.name === 'AbortError' && await this.waitCanPlay(el)) {
        return this.startPlayback({ manual: true, silent, fade: false, transientRetry: true });
      }
      this.stopSilentKeepAlive();
      this.env.warn('Audio play failed:', error?.name, error?.message, el.error?.code, el.error?.message);
      this.audio.setGainNow(this.audio.volume);
      this.setPlaying(false);
      this.hook('hideLoadingMist');
      this.restoreControls();
      if (!silent) this.toast(playFailureMessage(error?.name, el.error?.code, manual));
      return false;
    }
    this.endKeepAliveState();
    await this.audio.resume();
    this.hook('refreshVisualState');
    this.setPlaying(true);
    this.wantsPlaying = true;
    if (fade !== false) this.audio.rampGain(this.audio.volume, 460);
    else this.audio.setGainNow(this.audio.volume);
    this.restoreControls();
    this.hook('hideLoadingMist');
    return true;
  }

  waitCanPlay(el) {
    const started = this.env.now();
    return new Promise((resolve) => {
      let settled = false;
      const finish = (ok) => {
        if (settled) return;
        settled = true;
        el.removeEventListener('canplay', onCan);
        el.removeEventListener('error', onError);
        const rest = Math.max(0, 120 - (this.env.now() - started));
        this.env.setTimeout(() => resolve(ok), rest);
      };
      const onCan = () => finish(true);
      const onError = () => finish(false);
      if (el.readyState >= 2) { finish(true); return; }
      el.addEventListener('canplay', onCan);
      el.addEventListener('error', onError);
      this.env.setTimeout(() => finish(el.readyState >= 2), 900);
    });
  }

  async togglePlay() {
    if (this.toggleBusy) return;
    this.toggleBusy = true;
    try {
      this.restoreControls();
      const el = this.element;
      if (!el || !this.hasSource()) {
        if (this.queue.length && this.queue.valid(this.queue.index)) {
          await this.playAt(this.queue.index, { manual: true, resumeAt: this.lastPosition });
        }
        return;
      }
      if (el.paused || el.ended) {
        await this.startPlayback({ manual: true });
        return;
      }
      await this.pauseWithFade();
    } catch (error) {
      this.env.warn('[TogglePlay]', error);
      this.setPlaying(this.elementPlays());
      if (!this.hasSource()) this.toast('播放控制失败');
    } finally {
      this.toggleBusy = false;
    }
  }

  async pauseWithFade() {
    const el = this.element;
    this.wantsPlaying = false;
    const generation = this.audio.bumpGeneration();
    this.audio.rampGain(0, 420);
    await this.sleep(500);
    let paused = false;
    if (generation === this.audio.generation) {
      el.pause();
      this.audio.setGainNow(0);
      paused = true;
    }
    if (!paused && !el.paused) return;
    this.setPlaying(false);
    this.hook('hideLoadingMist');
    this.hook('listeningTick');
    this.recordState('manual-pause');
    this.saveLastPlayback();
    this.hook('hideControlsSoon', 520);
  }

  // ---- silent keep-alive (Kugou manual starts) ----
  startSilentKeepAlive() {
    try {
      const el = this.ensureElement();
      if (this.keepAlive && !el.paused) return true;
      el.pause();
      el.muted = true;
      el.loop = true;
      el.src = SILENT_WAV;
      delete el.dataset.nativePlaybackSource;
      this.keepAlive = true;
      this.audio.build(el);
      this.audio.resume();
      el.play()?.catch?.(() => {});
      return true;
    } catch (error) {
      this.env.warn('[KeepAlive]', error);
      return false;
    }
  }

  stopSilentKeepAlive() {
    if (!this.keepAlive) return;
    const el = this.element;
    this.keepAlive = false;
    el.loop = false;
    el.pause();
    el.removeAttribute('src');
    el.load();
    el.muted = false;
  }

  endKeepAliveState() {
    if (!this.element) return;
    this.keepAlive = false;
    this.element.loop = false;
    this.element.muted = false;
  }

  // ---- end of a track, next and previous ----
  onEnded() {
    if (this.queue.index < 0 && this.queue.standalone) {
      this.hook('listeningFinalize', true);
      this.setPlaying(false);
      return;
    }
    if (this.hook('sleepTimerAtEnd') === true) return;
    if (this.attachedToken !== this.playToken) return;
    this.hook('listeningFinalize', true);
    const index = this.queue.index;
    this.env.setTimeout(() => {
      if (this.queue.mode === 'single') this.playAt(index, { autoRepeat: true });
      else this.nextTrack();
    }, 0);
  }

  nextTrack() {
    if (!this.queue.length) return undefined;
    this.toggleBusy = false;
    this.restoreControls();
    return this.playAt(this.queue.nextIndex(), {});
  }

  prevTrack() {
    if (!this.queue.length) return undefined;
    this.toggleBusy = false;
    this.restoreControls();
    return this.playAt(this.queue.prevIndex(), {});
  }

  // ---- progress ----
  updateProgress() {
    const el = this.element;
    const state = progressState({
      elementDuration: el && this.hasSource() ? el.duration : NaN,
      currentTime: el ? el.currentTime : 0,
      hasSource: this.hasSource(),
      lastPosition: this.lastPosition,
      lastDuration: this.lastDuration,
      record: this.currentTrack(),
    });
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
    return state;
  }

  // Every 200 ms while playing, every 500 ms while paused (refreshing only while the bar is
  // dragged). Without an element nothing can move, so it refreshes once and waits for one.
  scheduleProgress() {
    if (this.progressTimer) this.env.clearTimeout(this.progressTimer);
    this.progressTimer = 0;
    this.updateProgress();
    if (!this.element) return;
    const tick = () => {
      if (this.playing) {
        this.updateProgress();
        this.hook('listeningTick');
      } else if (this.dragging) {
        this.updateProgress();
      }
      this.progressTimer = this.env.setTimeout(tick, this.playing ? 200 : 500);
    };
    this.progressTimer = this.env.setTimeout(tick, this.playing ? 200 : 500);
  }

  seekToFraction(fraction) {
    const el = this.element;
    if (!el || !(el.duration > 0)) return;
    const f = Math.min(1, Math.max(0, fraction));
    const time = f * el.duration;
    el.currentTime = time;
    this.lastPosition = time;
    const fill = this.$('progress-fill');
    if (fill) fill.style.width = `${f * 100}%`;
    this.hook('seekCursors', time);
    this.hook('progressBurst', f);
  }

  seekBy(seconds) {
    const el = this.element;
    if (!el || !(el.duration > 0)) return;
    this.seekToFraction((el.currentTime + seconds) / el.duration);
  }

  // ---- last playback ----
  saveLastPlayback() {
    if (this.saveTimer) this.env.clearTimeout(this.saveTimer);
    this.saveTimer = 0;
    const track = this.currentTrack();
    // A dropped file plays from a blob: address that dies with the page: nothing to restore.
    if (!track || track === this.queue.standalone) return;
    const el = this.element;
    const record = lastPlaybackRecord(track, {
      elementDuration: el && this.hasSource() ? el.duration : NaN,
      lastDuration: this.lastDuration,
      now: this.env.now(),
    });
    // Playback progress alone changes nothing in the record (its position is always 0).
    if (sameLastPlayback(this.read(LAST_PLAYBACK_KEY), record)) return;
    this.write(LAST_PLAYBACK_KEY, JSON.stringify(record));
  }

  clearLastPlayback() {
    if (this.saveTimer) this.env.clearTimeout(this.saveTimer);
    this.saveTimer = 0;
    this.lastPosition = 0;
    this.lastDuration = 0;
    this.remove(LAST_PLAYBACK_KEY);
  }

  restoreLastPlayback() {
    const stored = readLastPlayback(this.read(LAST_PLAYBACK_KEY));
    if (!stored) return false;
    this.queue.replace([stored.song], 0);
    this.setPlaying(false);
    this.lastPosition = 0;
    this.lastDuration = stored.duration;
    const track = this.queue.items[0];
    this.renderNowPlaying(track);
    this.hook('loadCover', track, { delay: 320, timeout: 1400, token: this.playToken });
    this.queueChanged('restore-last-playback');
    this.updateProgress();
    return true;
  }

  // ---- queue actions ----
  cyclePlayMode() {
    const mode = this.queue.cycleMode();
    this.renderPlayMode();
    this.toast(`播放模式: ${PLAY_MODE_LABELS[mode]}`);
    return mode;
  }

  renderPlayMode() {
    const mode = this.queue.mode;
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

  shuffleQueue() {
    this.queue.shuffle();
    this.queueChanged('shuffle-queue');
    this.toast('队列已随机');
    this.hook('rebuildShelf');
  }

  clearQueue() {
    this.queue.clear();
    this.clearLastPlayback();
    this.queueChanged('clear-queue');
  }

  removeFromQueue(index) {
    if (!this.queue.valid(index)) return;
    if (this.queue.remove(index)) this.clearLastPlayback();
    // The home view follows the queue's change like every other queue view.
    this.queueChanged('remove-queue-item');
  }

  queueIndexNext(index) {
    const record = this.queue.items[index];
    if (!record) return;
    this.queue.insertAsNext(record);
    this.queueChanged('queue-song');
    this.hook('rebuildShelf');
    this.toast(`已设为下一首: ${trackName(record)}`);
  }

  insertAsNext(record) {
    const at = this.queue.insertAsNext(record);
    this.queueChanged('queue-song');
    this.hook('rebuildShelf');
    return at;
  }

  // The variant for search, podcasts, shelf and artist views.
  queueAsNext(record) {
    if (record?.type === 'podcast-radio') return -1;
    const at = this.insertAsNext(record);
    this.toast(`已设为下一首: ${trackName(record)}`);
    return at;
  }

  moveToFront(index) {
    const at = this.queue.moveToFront(index);
    if (at === 0) this.queueChanged('queue-song');
    return at;
  }

  skipFailedTrack(index, token, message) {
    return skipFailedTrack(this.fallbackPort, index, token, message);
  }

  // ---- notices, trial banner and restriction ----
  showSourceNotice(title, body) {
    const notice = this.$('source-fallback-notice');
    if (!notice) return;
    const t = this.$('source-fallback-title');
    if (t) t.textContent = title || '自动换源';
    const b = this.$('source-fallback-body');
    if (b) b.textContent = body || '';
    notice.classList.add('show');
    if (this.noticeTimer) this.env.clearTimeout(this.noticeTimer);
    this.noticeTimer = this.env.setTimeout(() => this.closeSourceFallbackNotice(), 5000);
  }

  closeSourceFallbackNotice() {
    if (this.noticeTimer) this.env.clearTimeout(this.noticeTimer);
    this.noticeTimer = 0;
    this.$('source-fallback-notice')?.classList.remove('show');
  }

  hideTrialBanner() { this.$('trial-banner')?.classList.remove('show'); }

  showTrialBanner(track, reply) {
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

  showRestriction(track, reply) {
    this.hook('hideLoadingMist');
    this.restoreControls();
    const { text, openLogin } = restrictionNotice(track, reply);
    this.toast(text);
    if (!openLogin) return;
    this.env.setTimeout(() => {
      if (this.$('login-modal')?.classList.contains('show')) return;
      this.hook('openLogin', trackProvider(track));
    }, 520);
  }

  // ---- quality control ----
  refreshQualityControl() {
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

  async setPlaybackQuality(name) {
    const quality = normalizeQuality(name);
    const neteaseLevel = this.hook('membershipLevel', 'netease');
    if (quality === 'jymaster' && neteaseLevel !== 'svip') {
      if (this.hook('isLoggedIn', 'netease')) {
        this.toast('超清母带需要网易云 SVIP');
      } else {
        this.toast('登录网易云 SVIP 后可用超清母带');
        this.hook('openLogin', 'netease');
      }
      return;
    }
    this.quality.preference = quality;
    this.write(QUALITY_STORAGE_KEY, quality);
    this.refreshQualityControl();
    this.$('quality-control')?.classList.remove('open');
    const el = this.element;
    const track = this.queue.valid(this.queue.index) ? this.queue.items[this.queue.index] : null;
    const streamed = track && this.hasSource() && !el.paused && !el.ended && !isLocalTrack(track);
    if (!streamed) {
      this.toast(`音质偏好: ${qualityLabel(quality)} · 下次播放生效`);
      return;
    }
    this.toast(`正在切换音质: ${qualityLabel(quality)}`);
    try {
      await this.playAt(this.queue.index, {
        qualityOverride: quality, qualitySwitch: true, resumeAt: el.currentTime, preserveHomeState: true,
      });
    } catch (error) {
      this.env.warn('[QualitySwitch]', error);
      this.toast('音质切换失败，已保留偏好');
    }
  }

  // ---- dropped local file ----
  releaseDropped() {
    if (!this.droppedUrl) return;
    const url = this.droppedUrl;
    this.droppedUrl = '';
    if (this.element && this.element.getAttribute('src') === url) {
      this.element.removeAttribute('src');
      this.element.load();
    }
    try { this.env.window.URL.revokeObjectURL(url); } catch { /* already gone */ }
  }

  async playDroppedFile(file, coverFile) {
    this.hook('listeningFinalize', false);
    this.hook('cancelBeatWork');
    this.releaseDropped();
    const url = this.env.window.URL.createObjectURL(file);
    this.droppedUrl = url;
    const token = ++this.playToken;
    this.beatToken += 1;
    this.queue.index = -1;
    const track = this.copyRecord({
      type: 'local',
      name: String(file.name || '').replace(/\.[^.]*$/, ''),
      artist: '本地文件',
      localKey: `${file.name}:${file.size}:${file.lastModified}`,
      localUrl: url,
      duration: 0,
    });
    this.queue.standalone = track;
    this.hook('droppedTrack', track, coverFile);
    this.renderNowPlaying(track);
    this.stopSilentKeepAlive();
    const el = this.ensureElement();
    this.audio.bumpGeneration();
    el.pause();
    el.loop = false;
    el.src = url;
    el.dataset.nativePlaybackSource = url;
    this.attachedToken = token;
    this.lastPosition = 0;
    this.lastDuration = 0;
    el.load();
    const played = await this.startPlayback({ manual: true });
    if (!played) return;
    if (this.isCurrent(token)) this.hook('sessionBegin', { index: -1, token, track, context: null });
    // A file the browser cannot play gets no beat dialog: there is nothing to analyse.
    this.env.setTimeout(() => { if (this.isCurrent(token)) this.hook('localBeatLookup', track); }, 520);
  }

  isPodcastPlaying() { return isPodcastTrack(this.currentTrack()); }

}

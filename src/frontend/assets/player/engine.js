// The player: the playback state of the page (queue, the one audio element, play tokens,
// position) and the surface other areas call. Its parts, each in its own file, work on this
// state: starting a queue item (track-start.js) and its failures (start-failure.js), the element
// (audio-element.js) and play/pause (transport.js), the stored last playback, queue actions, a
// dropped file; what it shows goes through the view (player-view.js), the notices (notices.js)
// and the quality pop-over (quality-panel.js). Everything the browser provides comes in `env`;
// other page areas plug in through `hooks` (all optional).
import { PlayQueue } from './queue.js';
import { isLocalTrack, isPodcastTrack } from './track.js';
import { QUALITY_STORAGE_KEY, normalizeQuality } from './quality.js';
import { progressState } from './playback-rules.js';
import { AudioOutput } from './audio-output.js';
import { skipFailedTrack } from './fallback.js';
import { declaredHook } from '../core/signals.js';
import { PlayerView } from './player-view.js';
import { PlayerNotices } from './notices.js';
import { QualityPanel } from './quality-panel.js';
import { playAt } from './track-start.js';
import { fallbackPort, giveUp, releaseStaleSource } from './start-failure.js';
import { ensureElement, attach, stopPrevious } from './audio-element.js';
import { startPlayback, togglePlay, startSilentKeepAlive, stopSilentKeepAlive } from './transport.js';
import { saveLastPlayback, clearLastPlayback, restoreLastPlayback } from './last-playback.js';
import * as queueActions from './queue-actions.js';
import { releaseDropped, playDroppedFile } from './dropped-file.js';

const CLEARS_WANTS_PLAYING = new Set(['manual-pause', 'native-pause', 'ended', 'error', 'emptied']);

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
    this.progressTimer = 0;
    this.dragging = false;
    this.quality = { preference: normalizeQuality(this.read(QUALITY_STORAGE_KEY)), qqCap: '' };
    const hook = (name, ...args) => this.hook(name, ...args);
    this.view = new PlayerView({ document: env.document, customCoverFor: (r) => this.hook('customCoverFor', r) });
    this.notices = new PlayerNotices({ env, hook });
    this.qualityPanel = new QualityPanel({
      env, quality: this.quality, hook, write: (key, value) => this.write(key, value),
      isStreaming: () => this.isStreaming(),
      replay: (quality) => this.playAt(this.queue.index, {
        qualityOverride: quality, qualitySwitch: true, resumeAt: this.element.currentTime, preserveHomeState: true,
      }),
    });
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

  isPodcastPlaying() { return isPodcastTrack(this.currentTrack()); }

  // The src attribute, not currentSrc: Chromium keeps currentSrc after the source is removed.
  hasSource() {
    const el = this.element;
    return !!el && !!el.getAttribute('src') && !this.keepAlive;
  }

  elementPlays() {
    const el = this.element;
    return !!el && this.hasSource() && !el.paused && !el.ended;
  }

  // A queue item of a service plays now (what a quality change restarts).
  isStreaming() {
    const el = this.element;
    const track = this.queue.valid(this.queue.index) ? this.queue.items[this.queue.index] : null;
    return !!(track && this.hasSource() && !el.paused && !el.ended && !isLocalTrack(track));
  }

  qualityState() {
    return { ...this.quality, neteaseLevel: this.hook('membershipLevel', 'netease') || 'none' };
  }

  queueChanged(reason) { this.hook('queueChanged', reason, this.queue); }

  // ---- playing state and what shows it ----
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
    this.view.showPlaying(playing);
    if (changed) {
      this.hook('playingChanged', playing);
      this.scheduleProgress();
    }
  }

  restoreControls() {
    if (!this.elementPlays() && !this.queue.valid(this.queue.index)) return;
    this.view.unlockControls();
  }

  renderNowPlaying(track) {
    this.view.showNowPlaying(track);
    this.hook('nowPlayingChanged', track);
  }

  renderPlayMode() { this.view.showPlayMode(this.queue.mode); }

  // ---- starts, the element, play and pause ----
  playAt(index, options = {}) { return playAt(this, index, options); }
  releaseStaleSource(start, opts = {}) { releaseStaleSource(this, start, opts); }
  giveUp(index, reason, cause) { giveUp(this, index, reason, cause); }
  skipFailedTrack(index, token, message) { return skipFailedTrack(fallbackPort(this), index, token, message); }
  ensureElement() { return ensureElement(this); }
  attach(address, nativeAddress, start, opts) { attach(this, address, nativeAddress, start, opts); }
  stopPrevious() { stopPrevious(this); }
  startPlayback(options) { return startPlayback(this, options); }
  togglePlay() { return togglePlay(this); }
  startSilentKeepAlive() { return startSilentKeepAlive(this); }
  stopSilentKeepAlive() { stopSilentKeepAlive(this); }
  releaseDropped() { releaseDropped(this); }
  playDroppedFile(file, coverFile) { return playDroppedFile(this, file, coverFile); }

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

  // ---- progress and seeking ----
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
    this.view.showProgress(state);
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
    this.view.showSeekFill(f);
    this.hook('seekCursors', time);
    this.hook('progressBurst', f);
  }

  seekBy(seconds) {
    const el = this.element;
    if (!el || !(el.duration > 0)) return;
    this.seekToFraction((el.currentTime + seconds) / el.duration);
  }

  // ---- last playback ----
  saveLastPlayback() { saveLastPlayback(this); }
  clearLastPlayback() { clearLastPlayback(this); }
  restoreLastPlayback() { return restoreLastPlayback(this); }

  // ---- queue actions ----
  cyclePlayMode() { return queueActions.cyclePlayMode(this); }
  shuffleQueue() { queueActions.shuffleQueue(this); }
  clearQueue() { queueActions.clearQueue(this); }
  removeFromQueue(index) { queueActions.removeFromQueue(this, index); }
  queueIndexNext(index) { queueActions.queueIndexNext(this, index); }
  insertAsNext(record) { return queueActions.insertAsNext(this, record); }
  queueAsNext(record) { return queueActions.queueAsNext(this, record); }
  moveToFront(index) { return queueActions.moveToFront(this, index); }

  // ---- notices, trial banner, restriction and quality ----
  showSourceNotice(title, body) { this.notices.showSource(title, body); }
  closeSourceFallbackNotice() { this.notices.closeSource(); }
  hideTrialBanner() { this.notices.hideTrial(); }
  showTrialBanner(track, reply) { this.notices.showTrial(track, reply); }

  showRestriction(track, reply) {
    this.hook('hideLoadingMist');
    this.restoreControls();
    this.notices.showRestriction(track, reply);
  }

  refreshQualityControl() { return this.qualityPanel.refresh(); }
  setPlaybackQuality(name) { return this.qualityPanel.choose(name); }
}

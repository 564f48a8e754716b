// The play queue: ordered records, the current index, the play mode and the standalone
// (dropped-file) track. Pure: the random source and the clock come in as parameters.
import { queueKey } from './track.js';

export const PLAY_MODES = ['loop', 'shuffle', 'single'];
export const PLAY_MODE_LABELS = { loop: '顺序循环', shuffle: '随机播放', single: '单曲循环' };
export const FAIL_COOLDOWN_MS = 18000;

export function nextPlayMode(mode) {
  const i = PLAY_MODES.indexOf(mode);
  return i < 0 ? 'loop' : PLAY_MODES[(i + 1) % PLAY_MODES.length];
}

export class PlayQueue {
  // copy(record) makes the queue's own copy (the page attaches the custom cover there).
  constructor({ random = Math.random, now = Date.now, copy = (r) => ({ ...r }) } = {}) {
    this.random = random;
    this.now = now;
    this.copy = copy;
    this.items = [];
    this.index = -1;
    this.mode = 'loop';
    this.standalone = null;
  }

  get length() { return this.items.length; }

  valid(i) { return Number.isInteger(i) && i >= 0 && i < this.items.length; }

  current() {
    return this.valid(this.index) ? this.items[this.index] : this.standalone;
  }

  replace(records, index = 0) {
    this.items = records.map((r) => this.copy(r));
    this.index = this.items.length ? Math.min(Math.max(index, 0), this.items.length - 1) : -1;
  }

  // Returns the index the record now stands at.
  insertAsNext(record) {
    let item = this.copy(record);
    const key = queueKey(item);
    const found = key ? this.items.findIndex((q) => queueKey(q) === key) : -1;
    if (found >= 0 && found === this.index) return this.index;
    if (found >= 0) {
      item = this.items.splice(found, 1)[0];
      if (found < this.index) this.index -= 1;
    }
    const at = this.valid(this.index) ? Math.min(this.index + 1, this.items.length) : this.items.length;
    this.items.splice(at, 0, item);
    return at;
  }

  moveToFront(i) {
    if (!this.valid(i)) return -1;
    if (i === 0) return 0;
    const [item] = this.items.splice(i, 1);
    this.items.unshift(item);
    if (this.index === i) this.index = 0;
    else if (this.index >= 0 && this.index < i) this.index += 1;
    return 0;
  }

  // Returns true when the queue became empty (the caller drops the stored last playback).
  remove(i) {
    if (!this.valid(i)) return false;
    this.items.splice(i, 1);
    if (i < this.index) this.index -= 1;
    if (this.index >= this.items.length) this.index = this.items.length - 1;
    return this.items.length === 0;
  }

  clear() {
    this.items = [];
    this.index = -1;
  }

  // Fisher-Yates; the playing record is then put first so the index keeps naming it.
  shuffle() {
    const playing = this.valid(this.index) ? this.items[this.index] : null;
    const a = this.items;
    for (let i = a.length - 1; i > 0; i -= 1) {
      const j = Math.floor(this.random() * (i + 1));
      [a[i], a[j]] = [a[j], a[i]];
    }
    if (playing) {
      a.splice(a.indexOf(playing), 1);
      a.unshift(playing);
      this.index = 0;
    }
  }

  nextIndex() {
    const n = this.items.length;
    if (!n) return -1;
    if (this.mode === 'shuffle') return Math.min(n - 1, Math.floor(this.random() * n));
    return (((this.index + 1) % n) + n) % n;
  }

  prevIndex() {
    const n = this.items.length;
    if (!n) return -1;
    return (((this.index - 1) % n) + n) % n;
  }

  cycleMode() {
    this.mode = nextPlayMode(this.mode);
    return this.mode;
  }

  // After the item at i failed: marks it and picks the next item worth trying.
  // Returns { index } or { index: -1, reason: 'single' | 'exhausted' }.
  skipTarget(i) {
    const now = this.now();
    if (this.valid(i)) this.items[i]._lastPlaybackFailAt = now;
    const n = this.items.length;
    if (n <= 1) return { index: -1, reason: 'single' };
    for (let step = 1; step < n; step += 1) {
      const j = (((i + step) % n) + n) % n;
      const failedAt = this.items[j]._lastPlaybackFailAt;
      if (!Number.isFinite(failedAt) || now - failedAt > FAIL_COOLDOWN_MS) return { index: j };
    }
    return { index: -1, reason: 'exhausted' };
  }
}

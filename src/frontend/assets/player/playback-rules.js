// Rules of the player engine that need no element: failure texts, the resume seek,
// the progress read-out and the stored last playback.
import { trackDuration, formatTime } from './track.js';

export const LAST_PLAYBACK_KEY = 'quillbeat-last-playback-v1';

const MEDIA_ERR_NETWORK = 2;
const MEDIA_ERR_DECODE = 3;
const MEDIA_ERR_SRC_NOT_SUPPORTED = 4;

export function playFailureMessage(errorName, mediaErrorCode, manual) {
  if (errorName === 'NotAllowedError') {
    return manual ? '系统仍未允许播放，请再点击一次播放按钮' : '播放被系统拦截，请点击播放按钮';
  }
  if (mediaErrorCode === MEDIA_ERR_NETWORK) return '音频地址连接失败，请稍后重试';
  if (mediaErrorCode === MEDIA_ERR_DECODE) return '音频解码失败，请尝试其他音质';
  if (mediaErrorCode === MEDIA_ERR_SRC_NOT_SUPPORTED || errorName === 'NotSupportedError') {
    return '当前音频格式或地址不可用';
  }
  return manual ? '播放启动失败，请重新选择歌曲' : '歌曲已载入，请点击播放按钮';
}

// null: no seek wanted; undefined: wait for a duration; else the target in seconds.
export function resumeSeekTarget(resumeAt, duration) {
  if (!(Number(resumeAt) >= 0.35)) return null;
  if (!Number.isFinite(duration) || duration <= 0) return undefined;
  return Math.min(resumeAt, Math.max(0, duration - 0.45));
}

// Inputs: the element's duration and time (when it has a source), the last position and
// duration, and the current record.
export function progressState({ elementDuration, currentTime, hasSource, lastPosition = 0, lastDuration = 0, record }) {
  let duration = Number.isFinite(elementDuration) && elementDuration > 0 ? elementDuration : 0;
  if (!duration) duration = lastDuration > 0 ? lastDuration : trackDuration(record);
  let position = hasSource && currentTime > 0 ? currentTime : lastPosition;
  if (!(position > 0)) position = 0;
  if (duration > 0) position = Math.min(position, duration);
  const percent = duration > 0 ? (position / duration) * 100 : 0;
  const text = `${formatTime(position)} / ${duration > 0 ? formatTime(duration) : '0:00'}`;
  return { position, duration, percent, text };
}

const SAVED_MEMBERS = ['id', 'name', 'title', 'artist', 'album', 'cover', 'hash', 'albumId', 'album_id',
  'albumAudioId', 'album_audio_id', 'fileId', 'file_id', 'mid', 'songmid', 'mediaMid', 'media_mid', 'qqId',
  'duration', 'durationMs', 'dt', 'type', 'source', 'provider', 'programId', 'localKey', 'localUrl',
  'localBeatMode', 'qualityHashes', 'playable'];

export function lastPlaybackRecord(record, { elementDuration, lastDuration, now }) {
  const song = {};
  for (const name of SAVED_MEMBERS) {
    if (record[name] !== undefined && record[name] !== null) song[name] = record[name];
  }
  let duration = Number.isFinite(elementDuration) && elementDuration > 0 ? elementDuration : 0;
  if (!duration) duration = lastDuration > 0 ? lastDuration : trackDuration(record);
  return { song, currentTime: 0, duration, updatedAt: now };
}

// Whether a stored last-playback text already says what `record` says (its time stamp aside):
// rewriting it would only move "updatedAt" and send the settings to the server again.
export function sameLastPlayback(storedText, record) {
  let stored;
  try {
    stored = JSON.parse(storedText);
  } catch {
    return false;
  }
  if (!stored || typeof stored !== 'object') return false;
  const strip = ({ updatedAt, ...rest }) => JSON.stringify(rest);
  return strip(stored) === strip(record);
}

// The stored record's song and duration, or null when nothing can be restored.
export function readLastPlayback(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  const song = value && value.song;
  if (!song || typeof song !== 'object' || Array.isArray(song)) return null;
  if (!song.name && !song.title) return null;
  const stored = Number(value.duration);
  const duration = Number.isFinite(stored) && stored > 0 ? stored : trackDuration(song);
  return { song, duration };
}

// ~50 ms of 8-bit mono silence at 8 kHz: keeps the element unlocked while a Kugou
// address is fetched.
export const SILENT_WAV = (() => {
  const samples = 400;
  const bytes = new Uint8Array(44 + samples);
  const view = new DataView(bytes.buffer);
  const ascii = (at, text) => { for (let i = 0; i < text.length; i += 1) bytes[at + i] = text.charCodeAt(i); };
  ascii(0, 'RIFF'); view.setUint32(4, 36 + samples, true); ascii(8, 'WAVE');
  ascii(12, 'fmt '); view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, 1, true);
  view.setUint32(24, 8000, true); view.setUint32(28, 8000, true); view.setUint16(32, 1, true);
  view.setUint16(34, 8, true); ascii(36, 'data'); view.setUint32(40, samples, true);
  bytes.fill(128, 44);
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return `data:audio/wav;base64,${btoa(binary)}`;
})();

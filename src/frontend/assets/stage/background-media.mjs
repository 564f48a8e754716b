// Background media rules: which medium is in force and what the layers show. DOM-free.
import { normalizeHexColor } from './colors.mjs';
import { presetById } from './presets/index.mjs';

const IMAGE_DATA = /^data:image\/(png|jpe?g|webp);base64,[A-Za-z0-9+/=\s]*$/i;
const VIDEO_DATA = /^data:video\/(mp4|webm|quicktime);base64,[A-Za-z0-9+/=\s]*$/i;
export const BACKGROUND_IMAGE_MAX_SIDE = 2200;
export const BACKGROUND_FILE_ACCEPT = '.jpg,.jpeg,.png,.webp,.mp4,.webm,.mov,image/jpeg,image/png,image/webp,video/mp4,video/webm,video/quicktime';

export function isWebAddress(text) {
  if (typeof text !== 'string' || /[\u0000-\u001f\u007f]/.test(text)) return false;
  try {
    const u = new URL(text);
    return (u.protocol === 'http:' || u.protocol === 'https:') && !!u.host;
  } catch {
    return false;
  }
}

export function isImageAddress(text) {
  return typeof text === 'string' && (IMAGE_DATA.test(text) || isWebAddress(text));
}

export function isVideoAddress(text) {
  return typeof text === 'string' && VIDEO_DATA.test(text);
}

function cut(text, n) { return typeof text === 'string' ? text.slice(0, n) : ''; }

export function normalizeBackgroundMedia(value) {
  if (typeof value === 'string') {
    const t = value.trim();
    if (isImageAddress(t)) return { type: 'image', src: t };
    if (isVideoAddress(t)) return { type: 'video', id: '', src: t, name: '', mime: '', size: 0 };
    return null;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  if (value.type === 'image') {
    const src = typeof value.src === 'string' && value.src ? value.src : value.url;
    const t = typeof src === 'string' ? src.trim() : '';
    return isImageAddress(t) ? { type: 'image', src: t } : null;
  }
  if (value.type === 'video') {
    const id = typeof value.id === 'string' ? value.id : '';
    const raw = typeof value.src === 'string' ? value.src.trim() : '';
    const src = isVideoAddress(raw) || isWebAddress(raw) ? raw : '';
    if (!id && !src) return null;
    const size = Number(value.size);
    return { type: 'video', id, src, name: cut(value.name, 120), mime: cut(value.mime, 80),
      size: Number.isFinite(size) && size > 0 ? size : 0 };
  }
  return null;
}

export function backgroundMediaStatus(media) {
  if (media?.type === 'video') return '视频已设置';
  if (media?.type === 'image') return '图片已设置';
  return '未设置';
}

export function effectiveBackgroundMedia(globalMedia, trackMedia) {
  return globalMedia || trackMedia || null;
}

export function backgroundParticleImage(settings, media) {
  if (settings.backgroundImageAsAlbumParticles !== true || !presetById(Number(settings.preset)).backgroundAsCoverParticles) return '';
  return media?.type === 'image' && media.src ? media.src : '';
}

// A CSS url() from a validated address only, quoted as a string; anything else is "none".
export function cssUrl(address) {
  if (!isImageAddress(address) && !/^blob:/.test(address || '')) return 'none';
  if (/[\u0000-\u001f\u007f\u2028\u2029]/.test(address)) return 'none';
  return `url(${JSON.stringify(address)})`;
}

export function backgroundMediaKey(media) {
  if (!media || media.type !== 'video') return '';
  return media.id ? `id:${media.id}` : `src:${String(media.src || '').slice(0, 220)}`;
}

// What the background layers show for the given settings, medium and cover palette.
export function computeBackgroundLayers(settings, media, palette) {
  const color = normalizeHexColor(settings.backgroundColor, '#000000');
  const video = media?.type === 'video';
  const image = media?.type === 'image' && !!media.src;
  const particleImage = image && settings.backgroundImageAsAlbumParticles === true
    && presetById(Number(settings.preset)).backgroundAsCoverParticles;
  const shownImage = image && !particleImage;
  const opRaw = Number(settings.backgroundOpacity);
  const opacity = Math.min(1, Math.max(0, Number.isFinite(opRaw) ? opRaw : 1));
  const customColor = settings.backgroundColorMode === 'custom';
  const paletteGradient = particleImage && !customColor && !!palette?.primary;
  const bgColor = paletteGradient
    ? `radial-gradient(100% 90% at 14% 6%, ${palette.highlight || palette.primary} 0%, transparent 52%), `
      + `linear-gradient(145deg, ${palette.primary} 0%, ${palette.secondary || palette.primary} 100%)`
    : color;
  const override = video || shownImage || customColor || paletteGradient || opacity < 1;
  return {
    customBgColor: bgColor,
    classes: {
      'custom-background-override': override,
      'custom-background-flat': override && !video && !shownImage && !paletteGradient,
      'custom-background-album-palette': paletteGradient,
      'custom-background-video': video,
    },
    vars: {
      '--custom-bg-image': shownImage ? cssUrl(media.src) : 'none',
      '--custom-bg-image-opacity': shownImage ? opacity.toFixed(3) : '0',
      '--custom-bg-video-opacity': video ? opacity.toFixed(3) : '0',
      '--custom-bg-overlay-opacity': video || shownImage ? '0.18' : (paletteGradient ? '0.14' : '0'),
    },
    video: video ? media : null,
    mediaKey: backgroundMediaKey(video ? media : null),
  };
}

export function backgroundImageSize(width, height, maxSide = BACKGROUND_IMAGE_MAX_SIDE) {
  const scale = Math.min(1, maxSide / Math.max(width, height, 1));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// Which intake a chosen file goes to.
export function backgroundFileKind(file) {
  const type = String(file?.type || '').toLowerCase();
  const name = String(file?.name || '').toLowerCase();
  if (/^image\/(jpeg|png|webp)$/.test(type) || (!type && /\.(jpe?g|png|webp)$/.test(name))) return 'image';
  if (/^video\/(mp4|webm|quicktime)$/.test(type) || (!type && /\.(mp4|webm|mov)$/.test(name))) return 'video';
  return '';
}

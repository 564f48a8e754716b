import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeBackgroundMedia, backgroundMediaStatus, effectiveBackgroundMedia, backgroundParticleImage, cssUrl,
  computeBackgroundLayers, backgroundImageSize, backgroundFileKind, backgroundMediaKey,
} from '../assets/stage/background-media.mjs';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const MP4 = 'data:video/mp4;base64,AAAAIGZ0eXA=';
const IMG = { type: 'image', src: 'https://img.example/bg.jpg' };
const VID = { type: 'video', id: 'bg-video-1', src: '', name: 'v.mp4', mime: 'video/mp4', size: 5 };
const settings = (s = {}) => ({ backgroundColor: '#000000', backgroundColorMode: 'cover', backgroundOpacity: 1,
  backgroundImageAsAlbumParticles: false, preset: 0, ...s });

test('media descriptors: images, videos and everything else', () => {
  const cases = [
    [PNG, { type: 'image', src: PNG }],
    ['  https://img.example/a.webp ', { type: 'image', src: 'https://img.example/a.webp' }],
    [MP4, { type: 'video', id: '', src: MP4, name: '', mime: '', size: 0 }],
    ['data:image/svg+xml;base64,PHN2Zz4=', null],
    ['javascript:alert(1)', null],
    ['data:text/html;base64,PGI+', null],
    [{ type: 'image', url: 'http://img.example/x.png' }, { type: 'image', src: 'http://img.example/x.png' }],
    [{ type: 'image', src: 'ftp://x/y.png' }, null],
    [{ type: 'video', id: 'v1', name: 'n'.repeat(200), mime: 'm'.repeat(100), size: -5 },
      { type: 'video', id: 'v1', src: '', name: 'n'.repeat(120), mime: 'm'.repeat(80), size: 0 }],
    [{ type: 'video', src: 'https://v.example/a.mp4' }, { type: 'video', id: '', src: 'https://v.example/a.mp4', name: '', mime: '', size: 0 }],
    [{ type: 'video', src: 'javascript:alert(1)' }, null],
    [{ type: 'audio', src: PNG }, null],
    [42, null], [null, null], [[PNG], null],
  ];
  for (const [input, want] of cases) assert.deepEqual(normalizeBackgroundMedia(input), want, JSON.stringify(input).slice(0, 60));
  assert.deepEqual([backgroundMediaStatus(VID), backgroundMediaStatus(IMG), backgroundMediaStatus(null)], ['视频已设置', '图片已设置', '未设置']);
  assert.equal(backgroundMediaKey(VID), 'id:bg-video-1');
  assert.equal(backgroundMediaKey({ type: 'video', src: MP4 + 'A'.repeat(300) }), `src:${(MP4 + 'A'.repeat(300)).slice(0, 220)}`);
});

test('CSS url() values are built only from validated addresses and quoted', () => {
  assert.equal(cssUrl('https://img.example/a.jpg'), 'url("https://img.example/a.jpg")');
  assert.equal(cssUrl('https://img.example/a".jpg'), 'url("https://img.example/a\\".jpg")');
  for (const bad of ['javascript:alert(1)', 'x); background: red', 'https://img.example/a\n.jpg', '', undefined]) {
    assert.equal(cssUrl(bad), 'none', String(bad));
  }
});

test('layers: the global medium wins, particle-image mode and the override classes', () => {
  assert.equal(effectiveBackgroundMedia(VID, IMG), VID);
  assert.equal(effectiveBackgroundMedia(null, IMG), IMG);

  // Global video over a track image: the video plays, the image is not shown.
  const v = computeBackgroundLayers(settings(), effectiveBackgroundMedia(VID, IMG), null);
  assert.equal(v.classes['custom-background-video'], true);
  assert.equal(v.vars['--custom-bg-image'], 'none');
  assert.equal(v.vars['--custom-bg-video-opacity'], '1.000');
  assert.equal(v.vars['--custom-bg-overlay-opacity'], '0.18');
  assert.equal(v.mediaKey, 'id:bg-video-1');
  // Clearing the global medium shows the track image again.
  const i = computeBackgroundLayers(settings(), effectiveBackgroundMedia(null, IMG), null);
  assert.equal(i.vars['--custom-bg-image'], 'url("https://img.example/bg.jpg")');
  assert.equal(i.classes['custom-background-video'], false);
  assert.equal(i.video, null);

  // Particle-image mode on preset 0: no picture, palette gradient with cover colour mode.
  const palette = { primary: '#112233', secondary: '#445566', highlight: '#778899' };
  const p = computeBackgroundLayers(settings({ backgroundImageAsAlbumParticles: true }), IMG, palette);
  assert.equal(p.vars['--custom-bg-image'], 'none');
  assert.equal(p.classes['custom-background-album-palette'], true);
  assert.match(p.customBgColor, /^radial-gradient\(100% 90% at 14% 6%, #778899 0%/);
  assert.equal(p.vars['--custom-bg-overlay-opacity'], '0.14');
  assert.equal(backgroundParticleImage(settings({ backgroundImageAsAlbumParticles: true }), IMG), IMG.src);
  assert.equal(backgroundParticleImage(settings({ backgroundImageAsAlbumParticles: true, preset: 2 }), IMG), '');
  // Another preset shows the image as a picture again.
  const other = computeBackgroundLayers(settings({ backgroundImageAsAlbumParticles: true, preset: 2 }), IMG, palette);
  assert.notEqual(other.vars['--custom-bg-image'], 'none');

  // Opacity below 1 with no medium: override and flat, colour shown.
  const flat = computeBackgroundLayers(settings({ backgroundOpacity: 0.5, backgroundColor: '#123456' }), null, null);
  assert.deepEqual(flat.classes, { 'custom-background-override': true, 'custom-background-flat': true,
    'custom-background-album-palette': false, 'custom-background-video': false });
  assert.equal(flat.customBgColor, '#123456');
  // Defaults and no media: no override, the album background stays visible.
  const none = computeBackgroundLayers(settings(), null, null);
  assert.equal(none.classes['custom-background-override'], false);
});

test('file intake rules', () => {
  assert.deepEqual(backgroundImageSize(4400, 1100), { width: 2200, height: 550 });
  assert.deepEqual(backgroundImageSize(800, 600), { width: 800, height: 600 });
  assert.deepEqual(backgroundImageSize(10000, 1), { width: 2200, height: 1 });
  for (const [file, want] of [[{ type: 'image/png' }, 'image'], [{ type: 'video/quicktime' }, 'video'], [{ type: 'image/gif' }, ''],
    [{ type: '', name: 'clip.MOV' }, 'video'], [{ type: 'text/plain', name: 'a.png' }, '']]) {
    assert.equal(backgroundFileKind(file), want, JSON.stringify(file));
  }
});

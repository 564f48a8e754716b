import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  HOTKEY_STORAGE_KEY, comboOf, escapeStep, fixedKeyEffect, isTypingTarget, movedDefaultCombos, readHotkeys,
} from '../assets/keys/key-rules.js';
import { FakeStorage } from './fakes.mjs';

test('combination texts', () => {
  const cases = [
    [{ code: 'KeyL', key: 'l', altKey: true }, 'Alt+KeyL'],
    [{ code: 'Space', key: ' ', ctrlKey: true, altKey: true, shiftKey: true, metaKey: true }, 'Ctrl+Alt+Shift+Meta+Space'],
    [{ code: '', key: 'q', metaKey: true }, 'Meta+KeyQ'],
    [{ code: 'ShiftLeft', key: 'Shift', shiftKey: true }, ''],
    [{ code: '', key: 'Control', ctrlKey: true }, ''],
    [{ code: '', key: 'Unidentified' }, ''],
  ];
  for (const [event, combo] of cases) assert.equal(comboOf(event), combo, JSON.stringify(event));
});

test('stored hotkeys merge over the defaults; a moved default no longer fires its fixed key', () => {
  const storage = new FakeStorage({
    [HOTKEY_STORAGE_KEY]: JSON.stringify({ local: { togglePlay: 'KeyK', nextTrack: 5, bogus: 'KeyZ' }, global: null }),
  });
  const table = readHotkeys(storage);
  assert.equal(table.local.togglePlay, 'KeyK');
  assert.equal(table.local.nextTrack, 'ArrowRight');
  assert.equal(table.global.togglePlay, 'Ctrl+Alt+Space');
  assert.equal('bogus' in table.local, false);
  assert.deepEqual(readHotkeys(new FakeStorage({ [HOTKEY_STORAGE_KEY]: '{' })).local.togglePlay, 'Space');

  const moved = movedDefaultCombos(table);
  assert.deepEqual([...moved], ['Space']);
  const base = { typing: false, immersive: false, freeCamera: false, moved };
  assert.equal(fixedKeyEffect({ code: 'Space', key: ' ' }, base), null);
  assert.equal(fixedKeyEffect({ code: 'ArrowRight' }, base), 'nextTrack');
});

test('fixed keys and their guards', () => {
  const ctx = (extra = {}) => ({ typing: false, immersive: false, freeCamera: false, moved: new Set(), ...extra });
  const rows = [
    [{ code: 'Space' }, ctx(), 'togglePlay'],
    [{ code: 'Space' }, ctx({ freeCamera: true }), null],
    [{ code: 'Space' }, ctx({ typing: true }), null],
    [{ code: 'KeyL' }, ctx(), 'toggleLyrics'],
    [{ code: 'KeyL' }, ctx({ immersive: true }), null],
    [{ code: 'KeyL', altKey: true }, ctx(), null],
    [{ code: 'KeyP' }, ctx({ immersive: true }), null],
    [{ code: 'KeyI' }, ctx({ immersive: true }), 'toggleImmersive'],
    [{ code: 'KeyF', shiftKey: true }, ctx(), 'toggleFullscreen'],
    [{ code: 'Home' }, ctx(), 'goHome'],
    [{ code: 'ArrowDown' }, ctx(), 'volumeDown'],
    [{ code: 'Escape' }, ctx(), 'escape'],
    [{ code: 'KeyQ' }, ctx(), null],
    [{ code: 'KeyD' }, ctx(), 'togglePlayerMode'],
    [{ code: 'KeyD' }, ctx({ freeCamera: true }), null],
    [{ code: 'KeyD' }, ctx({ typing: true }), null],
  ];
  for (const [event, context, effect] of rows) assert.equal(fixedKeyEffect(event, context), effect, JSON.stringify([event, context]));

  const el = (tag, extra = {}) => ({ nodeType: 1, tagName: tag, isContentEditable: false, ...extra });
  assert.deepEqual(['INPUT', 'textarea', 'SELECT', 'BUTTON'].map((t) => isTypingTarget(el(t))), [true, true, true, false]);
  assert.equal(isTypingTarget(el('DIV', { isContentEditable: true })), true);
  assert.equal(isTypingTarget(null), false);
});

test('the Escape chain takes the first open step', () => {
  assert.equal(escapeStep({ trackDetail: true, miniQueue: true }), 'trackDetail');
  assert.equal(escapeStep({ localBeat: true, localBeatRunning: true }), 'localBeatRunning');
  assert.equal(escapeStep({ fullscreen: true, lyricEditor: true }), 'fullscreen');
  assert.equal(escapeStep({ immersive: true, fullscreen: true }), 'immersive');
  assert.equal(escapeStep({}), 'sheets');
});

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { decideRuntime, runtimeClasses } from '../assets/core/runtime.js';

const desktop = {
  userAgent: 'Mozilla/5.0 (X11; Linux x86_64) Chrome/120', platform: 'Linux x86_64', maxTouchPoints: 0,
  coarsePointer: false, screenWidth: 1920, screenHeight: 1080, innerHeight: 900, mobilePreview: null,
};
const iphoneAgent = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)';

test('runtime decision table', () => {
  const cases = [
    ['plain desktop', {}, { mobile: false, pad: false, phone: false, compactHeight: false }],
    ['touch Mac with a 1024 x 1366 screen is an iPad',
      { platform: 'MacIntel', maxTouchPoints: 5, screenWidth: 1024, screenHeight: 1366, userAgent: 'Macintosh' },
      { mobile: true, pad: true, phone: false, compactHeight: false }],
    ['touch Mac with a 590 px short side is a phone layout',
      { platform: 'MacIntel', maxTouchPoints: 5, screenWidth: 590, screenHeight: 1280, userAgent: 'Macintosh' },
      { mobile: true, pad: false, phone: true, compactHeight: false }],
    ['desktop with a touch screen and a coarse pointer', { maxTouchPoints: 10, coarsePointer: true },
      { mobile: true, pad: false, phone: true, compactHeight: false }],
    ['a coarse pointer without touch points is not mobile', { coarsePointer: true }, { mobile: false, pad: false, phone: false, compactHeight: false }],
    ['iPhone landscape with a 390 px inner height', { userAgent: iphoneAgent, maxTouchPoints: 5, innerHeight: 390 },
      { mobile: true, pad: false, phone: true, compactHeight: true }],
    ['iPad agent in any case', { userAgent: 'Mozilla/5.0 (IPAD; CPU OS 17)', maxTouchPoints: 5 },
      { mobile: true, pad: true, phone: false, compactHeight: false }],
    ['Android phone', { userAgent: 'Linux; Android 14', maxTouchPoints: 5, innerHeight: 700 },
      { mobile: true, pad: false, phone: true, compactHeight: false }],
    ['mobile-preview is ignored outside a development build', { mobilePreview: 'ipad' },
      { mobile: false, pad: false, phone: false, compactHeight: false }],
    ['mobile-preview=ipad in a development build', { mobilePreview: 'ipad', developmentBuild: true },
      { mobile: true, pad: true, phone: false, compactHeight: false }],
  ];
  for (const [name, env, want] of cases) {
    assert.deepEqual(decideRuntime({ ...desktop, ...env }), want, name);
  }
});

test('classes are toggled both ways, so stale ones are cleared', () => {
  assert.deepEqual(runtimeClasses({ mobile: false, pad: false, phone: false, compactHeight: false }), {
    'mobile-runtime': false, 'ios-pad': false, 'ios-phone': false, 'ios-compact-height': false,
  });
});

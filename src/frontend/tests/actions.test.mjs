import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  EVENT_ACTIONS, INDEX_ACTIONS, NO_ARGUMENT_ACTIONS, OWN_ATTRIBUTE_ACTIONS, VALUE_ACTIONS, ELEMENT_ACTIONS,
  isDangerousAction,
} from '../assets/core/action-names.js';
import { dispatchDataAction, hasActionHandler, registerActions, runAction } from '../assets/core/actions.js';

function element(attrs) {
  return { getAttribute: (name) => (name in attrs ? attrs[name] : null) };
}

function clickEvent() {
  const event = { stopped: false, stopPropagation() { event.stopped = true; } };
  return event;
}

test('the action lists hold the 138 names, each once (the desktop home view\'s ten are left out)', () => {
  const all = [...NO_ARGUMENT_ACTIONS, ...VALUE_ACTIONS, ...INDEX_ACTIONS, ...EVENT_ACTIONS,
    ...Object.keys(OWN_ATTRIBUTE_ACTIONS), ...ELEMENT_ACTIONS];
  assert.deepEqual(
    [NO_ARGUMENT_ACTIONS.length, VALUE_ACTIONS.length, INDEX_ACTIONS.length, EVENT_ACTIONS.length,
      Object.keys(OWN_ATTRIBUTE_ACTIONS).length, ELEMENT_ACTIONS.length],
    [76, 14, 24, 7, 13, 4],
  );
  assert.equal(new Set(all).size, 138);
  assert.ok(!all.some((name) => /Home(?!Accent|Icon)/.test(name) && name !== 'goHome'));
});

test('each table reads its own argument', () => {
  const calls = [];
  registerActions('none', { togglePlay: (...a) => calls.push(['togglePlay', a]) });
  registerActions('value', { setSearchMode: (v) => calls.push(['setSearchMode', v]) });
  registerActions('index', { playSearchResult: (i) => calls.push(['playSearchResult', i]) });
  registerActions('event', { toggleQualityPanel: (e) => calls.push(['toggleQualityPanel', e.kind]) });
  registerActions('own', {
    playQueueAt: (i, opts) => calls.push(['playQueueAt', i, opts]),
    openLocalPlaylist: (id) => calls.push(['openLocalPlaylist', id]),
    closeVisualGuide: (flag) => calls.push(['closeVisualGuide', flag]),
    startVisualGuide: (opts) => calls.push(['startVisualGuide', opts]),
  });
  const cases = [
    [{ 'data-action': 'togglePlay', 'data-value': 'ignored' }, ['togglePlay', []]],
    [{ 'data-action': 'setSearchMode', 'data-value': 'qq' }, ['setSearchMode', 'qq']],
    [{ 'data-action': 'setSearchMode' }, ['setSearchMode', '']],
    [{ 'data-action': 'playSearchResult', 'data-index': '3' }, ['playSearchResult', 3]],
    [{ 'data-action': 'playSearchResult' }, ['playSearchResult', 0]],
    [{ 'data-action': 'playSearchResult', 'data-index': 'x' }, ['playSearchResult', 0]],
    [{ 'data-action': 'toggleQualityPanel' }, ['toggleQualityPanel', 'click']],
    [{ 'data-action': 'playQueueAt', 'data-index': '2' }, ['playQueueAt', 2, { manual: true }]],
    [{ 'data-action': 'openLocalPlaylist' }, ['openLocalPlaylist', 'all']],
    [{ 'data-action': 'openLocalPlaylist', 'data-local-playlist-id': 'p1' }, ['openLocalPlaylist', 'p1']],
    [{ 'data-action': 'closeVisualGuide', 'data-boolean': 'true' }, ['closeVisualGuide', true]],
    [{ 'data-action': 'closeVisualGuide', 'data-boolean': 'yes' }, ['closeVisualGuide', false]],
    [{ 'data-action': 'startVisualGuide', 'data-manual': 'true' }, ['startVisualGuide', { manual: true }]],
  ];
  for (const [attrs, want] of cases) {
    calls.length = 0;
    const event = clickEvent();
    event.kind = 'click';
    assert.equal(dispatchDataAction(event, element(attrs)), true, attrs['data-action']);
    assert.deepEqual(calls, [want], JSON.stringify(attrs));
  }
});

test('unknown and empty names do nothing; listed names without a handler log once', () => {
  assert.equal(dispatchDataAction(clickEvent(), element({ 'data-action': 'noSuchAction' })), false);
  assert.equal(dispatchDataAction(clickEvent(), element({})), false);
  const logged = [];
  const original = console.info;
  console.info = (...a) => logged.push(a.join(' '));
  try {
    assert.equal(hasActionHandler('shuffleQueue'), false);
    dispatchDataAction(clickEvent(), element({ 'data-action': 'shuffleQueue' }));
    dispatchDataAction(clickEvent(), element({ 'data-action': 'shuffleQueue' }));
  } finally {
    console.info = original;
  }
  assert.equal(logged.length, 1);
});

test('data-stop-propagation stops the click before the action; a failing handler never throws', () => {
  let seen = null;
  registerActions('none', { nextTrack: () => { throw new Error('boom'); } });
  registerActions('none', { prevTrack: () => { seen = 'ran'; } });
  const event = clickEvent();
  const warn = console.warn;
  console.warn = () => {};
  try {
    assert.equal(dispatchDataAction(event, element({ 'data-action': 'nextTrack', 'data-stop-propagation': 'true' })), true);
  } finally {
    console.warn = warn;
  }
  assert.equal(event.stopped, true);
  runAction('prevTrack');
  assert.equal(seen, 'ran');
});

test('element actions are built in and cannot be replaced; delete actions are dangerous', () => {
  assert.throws(() => registerActions('none', { clickTarget: () => {} }));
  assert.throws(() => registerActions('bogus', { x: () => {} }));
  const event = clickEvent();
  dispatchDataAction(event, element({ 'data-action': 'stopPropagation' }));
  assert.equal(event.stopped, true);
  assert.equal(isDangerousAction('confirmDeleteLocalLibrarySong'), true);
  assert.equal(isDangerousAction('removeFromQueue'), false);
});

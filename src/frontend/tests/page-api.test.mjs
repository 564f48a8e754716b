import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createPageApi, installQuillbeatCompatibility, registerPlaybackBridge } from '../assets/core/page-api.js';

function fakeAudio(props = {}) {
  return {
    src: 'http://127.0.0.1:1/api/audio?url=x', currentSrc: '', paused: true, ended: false, currentTime: 0,
    duration: NaN, playbackRate: 1, volume: 1,
    pause() { this.paused = true; },
    ...props,
  };
}

function rig({ audio = fakeAudio(), wants = false, startOk = true, gain = null } = {}) {
  const log = [];
  const state = { wants };
  registerPlaybackBridge({
    audio: () => audio,
    wantsPlaying: () => state.wants,
    setWantsPlaying: (v) => { state.wants = v; },
    resumeContext: async () => log.push('resume'),
    startSilently: async () => {
      log.push('start');
      if (startOk) audio.paused = false;
      return startOk;
    },
    userVolume: () => 0.6,
    outputGain: () => gain,
    contextTime: () => 10,
    cancelFade: () => log.push('cancelFade'),
    showPosition: (t) => log.push(`show:${t}`),
    recordNativePause: () => log.push('nativePause'),
    recordNativeResume: () => log.push('nativeResume'),
  });
  const elements = {
    'control-title': { textContent: '  夜曲 ' },
    'control-artist': { textContent: '' },
    'control-cover': { style: { backgroundImage: 'url("http://127.0.0.1:1/api/cover?url=a")' } },
  };
  const api = createPageApi({ document: { getElementById: (id) => elements[id] ?? null }, now: () => 1234, setTimeout: () => 0 });
  return { api, audio, state, log };
}

test('without a player or a source the playback members do nothing', async () => {
  registerPlaybackBridge(null);
  const api = createPageApi({ document: { getElementById: () => null } });
  api.prepareForMobileBackground();
  assert.equal(api.getMobilePlaybackSnapshot(), null);
  assert.equal(await api.restoreMobilePlayback(), false);
  assert.equal(await api.restoreMobilePlaybackFromNative({ active: true, isPlaying: true }), false);
  const { api: withEmpty } = rig({ audio: fakeAudio({ src: '' }) });
  assert.equal(withEmpty.getMobilePlaybackSnapshot(), null);
});

test('snapshot of a paused track whose wants-playing flag is set reports playing', () => {
  const { api } = rig({ wants: true, audio: fakeAudio({ currentTime: 12.5 }) });
  assert.deepEqual(api.getMobilePlaybackSnapshot(), {
    source: 'http://127.0.0.1:1/api/audio?url=x',
    nativeSource: 'http://127.0.0.1:1/api/audio?url=x',
    title: '夜曲',
    artist: '',
    artwork: 'http://127.0.0.1:1/api/cover?url=a',
    currentTime: 12.5,
    duration: 0,
    volume: 0.6,
    playbackRate: 1,
    isPlaying: true,
    updatedAt: 1234,
  });
});

test('hand-back seeks only beyond 0.22 s', async () => {
  for (const [native, seeks] of [[10.1, false], [10.3, true], [0, false]]) {
    const { api, audio, log } = rig({ audio: fakeAudio({ currentTime: 10, paused: false }) });
    await api.restoreMobilePlaybackFromNative({ active: true, isPlaying: false, shouldPlay: false, currentTime: native });
    assert.equal(log.includes(`show:${native}`), seeks, String(native));
    assert.equal(audio.currentTime, seeks ? native : 10);
  }
});

test('hand-back cases', async () => {
  {
    const { api, audio, state, log } = rig({ wants: true, audio: fakeAudio({ paused: false }) });
    assert.equal(await api.restoreMobilePlaybackFromNative({ active: true, isPlaying: false, shouldPlay: false }), true);
    assert.deepEqual([state.wants, audio.paused, log.at(-1)], [false, true, 'nativePause']);
  }
  {
    const { api } = rig();
    assert.equal(await api.restoreMobilePlaybackFromNative({ active: true, isPlaying: false }), false);
  }
  {
    const { api, state } = rig();
    assert.equal(await api.restoreMobilePlaybackFromNative({ active: true, isPlaying: false, shouldPlay: true }), true);
    assert.equal(state.wants, true);
  }
  {
    const gain = { gain: { value: 1, ramps: [], linearRampToValueAtTime(v, t) { this.ramps.push([v, t]); } } };
    const { api, log } = rig({ gain });
    assert.equal(await api.restoreMobilePlaybackFromNative({ active: true, isPlaying: true }), true);
    assert.deepEqual(log, ['resume', 'cancelFade', 'start', 'nativeResume']);
    assert.deepEqual(gain.gain.ramps, [[0.6, 10.12]]);
  }
  {
    const gain = { gain: { value: 1 } };
    const { api, log } = rig({ gain, startOk: false });
    assert.equal(await api.restoreMobilePlaybackFromNative({ active: true, isPlaying: true }), false);
    assert.equal(gain.gain.value, 0.6, 'a failed start gives the volume back');
    assert.equal(log.includes('nativeResume'), false);
  }
  {
    const { api } = rig({ audio: fakeAudio({ ended: true }) });
    assert.equal(await api.restoreMobilePlaybackFromNative({ active: true, isPlaying: true }), false);
    assert.equal(await api.restoreMobilePlaybackFromNative({ active: false, isPlaying: true }), false);
  }
});

test('background preparation sets the flag only for a playing element', () => {
  const paused = rig();
  paused.api.prepareForMobileBackground();
  assert.equal(paused.state.wants, false);
  const playing = rig({ audio: fakeAudio({ paused: false }) });
  playing.api.prepareForMobileBackground();
  assert.equal(playing.state.wants, true);
});

test('the page API object keeps an existing object and has exactly eight members in order', () => {
  const existing = { bootstrap: 'old' };
  const win = { Quillbeat: existing };
  installQuillbeatCompatibility(win, { bootstrap: () => {}, dispose: () => {} }, createPageApi({ document: null }));
  assert.equal(win.Quillbeat, existing);
  assert.deepEqual(Object.keys(win.Quillbeat), [
    'bootstrap', 'dispose', 'prepareForMobileBackground', 'restoreMobilePlayback', 'getMobilePlaybackSnapshot',
    'restoreMobilePlaybackFromNative', 'reconcileMobileQrLogin', 'restorePendingMobileQrLogin',
  ]);
});

// The 3D lyric layout on the real stage: the current line sits in the skull's mouth on preset 6,
// and shelf content open dims the lines and draws them under the shelf.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPlayerPage, withPlayer, audioPlaying } from './player-helpers.mjs';
import { enterPage } from './harness.mjs';

const song = { id: 41, name: 'Bones', artist: 'Crypt', duration: 30000 };
const LYRIC = '[00:00.20]in the mouth\n[00:25.00]much later';
const small = { width: 640, height: 400 };

const stageLines = (page) => page.evaluate(() => window.__quillbeatTest.snapshot('lyricStage'));
const setShelf = (page, patch) => page.evaluate(async (p) => {
  (await import('/assets/shelf/shelf-state.mjs')).setShelfState(p);
}, patch);
const setPreset = (page, preset) => page.evaluate(async (n) => {
  const { stageSystem } = await import('/assets/stage/stage-area.js');
  stageSystem().stage.setPreset(n, { noSave: true });
}, preset);

function withLyricPage(t, fn) {
  return withPlayerPage(t, {
    webgl: true,
    viewport: small,
    beforeGoto: async (page) => {
      await page.route('**/api/song/url?**', (route) => route.fulfill({ json: { url: 'http://music.example/41.mp3', level: 'standard' } }));
      await page.route('**/api/lyric?**', (route) => route.fulfill({ json: { lyric: LYRIC, yrc: '' } }));
    },
  }, async (session) => {
    const { page } = session;
    // The stage is built when the user enters.
    await enterPage(page);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage')?.available === true);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('lyricStage') !== null);
    await fn(session);
  });
}

const startSong = async (page) => {
  await withPlayer(page, (p, s) => { p.queue.replace([s], 0); return p.playAt(0, {}); }, song);
  await audioPlaying(page);
  await page.waitForFunction(() => window.__quillbeatTest.snapshot('lyricStage').current?.text === 'in the mouth');
};

const dist = (a, b) => Math.hypot(a.x - b.x, a.y - b.y, a.z - b.z);

test('preset 6: the current line sits in the skull\'s mouth, fitted, and follows the skull', async (t) => {
  await withLyricPage(t, async ({ page, screenshot }) => {
    await setPreset(page, 6);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage').effects.skull.visible, undefined, { timeout: 60000 });
    await startSong(page);
    // Once the skull has settled the group stays within a hair of the mouth anchor (it follows the float).
    const s = await (await page.waitForFunction(() => {
      const snap = window.__quillbeatTest.snapshot('lyricStage');
      const skull = window.__quillbeatTest.snapshot('stage').effects.skull;
      return snap.placement === 'skull' && snap.mouth && skull.presence > 0.98 && snap.current?.text === 'in the mouth'
        && Math.hypot(snap.group.x - snap.mouth.x, snap.group.y - snap.mouth.y, snap.group.z - snap.mouth.z) < 0.12 && snap;
    })).jsonValue();
    assert.equal(s.renderOrder, 38);
    assert.equal(s.layout.v, 0.66);
    assert.ok(s.lockFit >= 0.36 && s.lockFit <= 1, `fit ${s.lockFit}`);
    assert.ok(Math.abs(s.group.scale - 0.66 * s.lockFit) < 1e-6, `group scale ${s.group.scale}`);
    // The line itself hangs just below the anchor, in front of the teeth, not out on the field.
    assert.ok(dist(s.currentWorld, s.mouth) < 0.3, `line ${JSON.stringify(s.currentWorld)} mouth ${JSON.stringify(s.mouth)}`);
    assert.ok(s.currentWorld.y < 0, 'the mouth is below the skull\'s centre');
    assert.equal(s.riverOpacity, 0);
    await screenshot('lyrics-stage-skull-mouth');

    // Leaving preset 6 hands the lines back to the field; coming back snaps them into the mouth again.
    await setPreset(page, 0);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('lyricStage').placement === 'field');
    await setPreset(page, 6);
    await page.waitForFunction(() => {
      const snap = window.__quillbeatTest.snapshot('lyricStage');
      return snap.placement === 'skull' && snap.mouth
        && Math.hypot(snap.group.x - snap.mouth.x, snap.group.y - snap.mouth.y, snap.group.z - snap.mouth.z) < 0.12;
    });
  });
});

test('shelf content open: lines draw under the shelf, dimmed, shrunk and moved aside; closing restores them; one lyrics switch', async (t) => {
  await withLyricPage(t, async ({ page, screenshot }) => {
    await startSong(page);
    const before = await stageLines(page);
    assert.equal(before.renderOrder, 38);
    assert.equal(before.placement, 'field');
    await setShelf(page, { pinned: true, contentOpen: true });
    const dimmed = await (await page.waitForFunction(() => {
      const s = window.__quillbeatTest.snapshot('lyricStage');
      // The line eases to the profile over a few frames: a loaded machine draws them slowly.
      return s.renderOrder === 24 && s.profile.opacity === 0.38 && Math.abs(s.current?.opacity - 0.38) < 1e-6 && s;
    })).jsonValue();
    assert.deepEqual([dimmed.layout.v, dimmed.layout.x, dimmed.layout.y, dimmed.layout.z], [0.56, -1.78, 0.18, 0.84]);
    assert.ok(Math.abs(dimmed.current.opacity - 0.38) < 1e-6, `line opacity ${dimmed.current.opacity}`);
    assert.equal(dimmed.profile.readability, 0.26);
    await screenshot('lyrics-stage-shelf-content');

    await setShelf(page, { pinned: false, contentOpen: false });
    const back = await (await page.waitForFunction(() => {
      const s = window.__quillbeatTest.snapshot('lyricStage');
      return s.renderOrder === 38 && s.profile.opacity === 0.96 && Math.abs(s.current?.opacity - 0.96) < 1e-6 && s;
    })).jsonValue();
    assert.deepEqual([back.layout.v, back.layout.x], [1, 0]);
    assert.ok(Math.abs(back.current.opacity - 0.96) < 1e-6, `line opacity ${back.current.opacity}`);

    // Galaxy with the lyrics bound to the camera: the preset change and the shelf's galaxy focus each
    // snap the lines for 10 frames; the open side panel moves them further out (5.58) and aside.
    const snapsAfter = (action) => page.evaluate(async (what) => {
      const { stageSystem } = await import('/assets/stage/stage-area.js');
      const { setShelfState } = await import('/assets/shelf/shelf-state.mjs');
      const { stage } = stageSystem();
      if (what === 'galaxy') {
        stage.settings.lyricCameraLock = true;
        stage.setPreset(5, { noSave: true });
      } else {
        setShelfState({ pinned: true });
        stage.requestCameraFocus('shelf-side', true);
      }
      const seen = [];
      const end = performance.now() + 4000;
      while (performance.now() < end && !(seen.length && seen.at(-1) === 0)) {
        await new Promise((r) => requestAnimationFrame(r));
        seen.push(window.__quillbeatTest.snapshot('lyricStage').snapFrames);
      }
      return { seen, layout: window.__quillbeatTest.snapshot('lyricStage').layout };
    }, action);
    const galaxy = await snapsAfter('galaxy');
    assert.ok(Math.max(...galaxy.seen) >= 6 && Math.max(...galaxy.seen) <= 10, `snap frames ${galaxy.seen}`);
    assert.deepEqual([galaxy.layout.v, galaxy.layout.z, galaxy.layout.distance], [0.84, 1.15, 4.85]);
    const galaxySide = await snapsAfter('focus');
    assert.ok(Math.max(...galaxySide.seen) >= 6 && Math.max(...galaxySide.seen) <= 10, `snap frames ${galaxySide.seen}`);
    assert.deepEqual([galaxySide.layout.v, galaxySide.layout.x, galaxySide.layout.distance], [0.6, -1.34, 5.58]);
    await setShelf(page, { pinned: false });
    // An archive that switches the 3D lyrics off is one switch with the "词" button: the root class
    // follows, and the next press turns them on again.
    await page.evaluate(async () => {
      const { stageSystem } = await import('/assets/stage/stage-area.js');
      stageSystem().stage.settings.particleLyrics = false;
    });
    await page.waitForFunction(() => !document.documentElement.classList.contains('mobile-lyrics-visible')
      && window.__quillbeatTest.snapshot('lyricStage').current === null);
    const toast = await page.evaluate(async () => {
      (await import('/assets/core/actions.js')).runAction('toggleLyricsPanel');
      return document.getElementById('toast').textContent;
    });
    assert.equal(toast, '歌词已开启');
    await page.waitForFunction(() => document.documentElement.classList.contains('mobile-lyrics-visible')
      && window.__quillbeatTest.snapshot('lyricStage').current?.text === 'in the mouth');
  });
});

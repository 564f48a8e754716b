// Hand gestures in a real browser with a fake camera: a start whose model files cannot load
// ends with one toast, `cam` off and no camera left running; a stop during the start wins; the
// effects panel's control starts them, tracker results drive the HUD, the grip, the push point
// and the field's drag, and the control stops them.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { enterPage, startServer, waitFor, withPage } from './harness.mjs';

let server;
before(async () => {
  server = await startServer({ fakes: false });
});
after(async () => {
  await server?.stop();
});

const MODEL_FILES = /\/vendor\/mediapipe-hands\/.*\.(tflite|binarypb|data|wasm)$/;
const blockModels = async (page) => {
  await page.route(MODEL_FILES, (route) => route.abort());
};
const options = {
  fakeCamera: true,
  beforeGoto: blockModels,
  allowConsoleErrors: [/Failed to load resource/i, /mediapipe|hands|wasm|abort|fetch|tflite|binarypb/i],
};
const snap = (page) => page.evaluate(() => window.__quillbeatTest.snapshot('gestures'));
const setMode = (page, mode) => page.evaluate(async (m) => (await import('/assets/gestures/gestures-area.js')).setCameraMode(m), mode);
const toastText = (page) => page.evaluate(() => document.getElementById('toast')?.textContent ?? '');

test('without model files the start ends with one toast, cam off and no camera running', async () => {
  await withPage(server, options, async ({ page }) => {
    await enterPage(page);
    const ok = await setMode(page, 'gesture');
    assert.equal(ok, false);
    assert.equal(await toastText(page), '手势启动失败: 手势库或摄像头不可用');
    const s = await snap(page);
    assert.equal(s.running, false);
    assert.equal(s.liveTracks, 0);
    assert.equal(s.videos, 0);
    assert.equal(s.hud.shown, false);
    assert.equal(s.cam, 'off');
    const stored = await page.evaluate(() => JSON.stringify(localStorage).includes('"cam":"gesture"'));
    assert.equal(stored, false);
  });
});

test('turning gestures off while they start makes the start answer false and leaves nothing open', async () => {
  await withPage(server, options, async ({ page }) => {
    await enterPage(page);
    const result = await page.evaluate(async () => {
      const m = await import('/assets/gestures/gestures-area.js');
      const starting = m.setCameraMode('gesture');
      await new Promise((r) => setTimeout(r, 50));
      await m.setCameraMode('off');
      return starting;
    });
    assert.equal(result, false);
    await waitFor(async () => (await snap(page)).starting === false, { what: 'start settled' });
    const s = await snap(page);
    assert.deepEqual([s.running, s.liveTracks, s.videos, s.cam], [false, 0, 0, 'off']);
  });
});

// 21 landmarks of a hand whose fingertips sit `spread` from the palm centre, thumb tip `gap`
// from the index tip, moved by (dx, dy).
function hand({ spread = 0.3, gap = 0.3, dx = 0, dy = 0 } = {}) {
  const points = Array.from({ length: 21 }, () => ({ x: 0.5 + dx, y: 0.5 + dy, z: 0 }));
  const set = (i, x, y) => Object.assign(points[i], { x: x + dx, y: y + dy });
  set(0, 0.5, 0.8); set(5, 0.42, 0.6); set(9, 0.48, 0.58); set(13, 0.54, 0.59); set(17, 0.6, 0.62);
  const cx = (0.5 + 0.42 + 0.48 + 0.54 + 0.6) / 5 + dx;
  const cy = (0.8 + 0.6 + 0.58 + 0.59 + 0.62) / 5 + dy;
  [8, 12, 16, 20].forEach((i, k) => {
    const a = -Math.PI / 2 + (k - 1.5) * 0.3;
    Object.assign(points[i], { x: cx + spread * Math.cos(a), y: cy + spread * Math.sin(a) });
  });
  Object.assign(points[4], { x: points[8].x + gap, y: points[8].y });
  return points;
}

// A stand-in for the vendored tracker: the real one takes minutes to set up on a loaded machine.
// It takes the camera's frames and answers each with no hand, as the real one does for the fake
// camera's picture.
const STUB_TRACKER = `window.Hands = class {
  constructor(o) { this.locate = o.locateFile; window.__tracker = { frames: 0, closed: false, options: null }; }
  setOptions(o) { window.__tracker.options = o; }
  onResults(fn) { this.fn = fn; }
  async initialize() {}
  async send({ image }) {
    if (image?.readyState < 2) return;
    window.__tracker.frames += 1;
    if (!window.__tracker.quiet) this.fn({ multiHandLandmarks: [] });
  }
  close() { window.__tracker.closed = true; }
};`;
const stubTracker = (page) => page.route(/\/vendor\/mediapipe-hands\/hands\.js$/, (route) => route.fulfill({
  body: STUB_TRACKER, contentType: 'text/javascript' }));

test('摄像头交互 in the effects panel starts the camera and the tracker, the palm pushes at its ray hit on the turned field, 关闭 stops it all', async () => {
  await withPage(server, { fakeCamera: true, beforeGoto: stubTracker }, async ({ page, screenshot }) => {
    await page.waitForFunction(() => window.__quillbeatTest?.snapshot('effects')?.built === true);
    await enterPage(page);
    if (!(await page.evaluate(() => window.__quillbeatTest.snapshot('stage')?.available))) return;
    await page.click('#fullscreen-diy-btn');
    await page.waitForFunction(() => document.getElementById('fx-panel').classList.contains('show'));
    await page.click('.fx-tab[data-tab="motion"]');
    const labels = await page.$$eval('#cam-seg button', (bs) => bs.map((b) => [b.textContent, b.dataset.value]));
    assert.deepEqual(labels, [['关闭', 'off'], ['手势触碰', 'gesture']]);
    await page.click('#cam-seg [data-value="gesture"]');
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('gestures').running, null, { timeout: 180000 });
    let s = await snap(page);
    assert.deepEqual([s.cam, s.tracker, s.liveTracks, s.videos, s.hud.shown], ['gesture', true, 1, 1, true]);
    // The camera's frames reach the tracker, set up as one light hand.
    await page.waitForFunction(() => window.__tracker.frames >= 3);
    assert.deepEqual(await page.evaluate(() => window.__tracker.options),
      { maxNumHands: 1, modelComplexity: 0, minDetectionConfidence: 0.48, minTrackingConfidence: 0.48 });
    assert.equal(await page.$eval('#cam-seg [data-value="gesture"]', (b) => b.getAttribute('aria-checked')), 'true');
    assert.ok(await page.$eval('#hand-canvas', (c) => c.classList.contains('show')));
    await screenshot('gestures-camera-on');

    // Turn the field with a drag, then rest the pointer where the palm will be.
    await page.click('#fx-panel .fx-close');
    await page.waitForFunction(() => !document.getElementById('fx-panel').classList.contains('show'));
    await page.mouse.move(900, 420);
    await page.mouse.down();
    await page.mouse.move(1040, 470, { steps: 8 });
    await page.mouse.up();
    const P = { x: 880, y: 300 };
    await page.mouse.move(P.x, P.y);
    const ndc = await page.evaluate(([x, y]) => ({ x: (2 * x) / innerWidth - 1, y: -((2 * y) / innerHeight - 1) }), [P.x, P.y]);
    // The pointer's own pick follows the field as it settles after the drag.
    await page.waitForFunction(async (n) => {
      const { stageSystem } = await import('/assets/stage/stage-area.js');
      const st = stageSystem().stage;
      const hit = st.pickPlane(n.x, n.y);
      const m = st.uniforms.uMouseXY.value;
      return hit && st.uniforms.uMouseActive.value === 1 && Math.hypot(hit.x - m.x, hit.y - m.y) < 0.01
        && Math.abs(st.drag.vx) + Math.abs(st.drag.vy) === 0;
    }, ndc, { timeout: 60000, polling: 100 });
    const raw = await page.evaluate(([x, y]) => ({ x: x / innerWidth, y: y / innerHeight }), [P.x, P.y]);
    // Landmarks are mirrored: a palm at screen x comes from image x = 1 - x.
    const points = hand({ dx: 1 - raw.x - 0.508, dy: raw.y - 0.638 });
    const result = await page.evaluate(async (p) => {
      const m = await import('/assets/gestures/gestures-area.js');
      const { stageSystem } = await import('/assets/stage/stage-area.js');
      m.__gestureTest.onResults({ multiHandLandmarks: [p] });
      const mouse = stageSystem().stage.uniforms.uMouseXY.value;
      return { target: window.__quillbeatTest.snapshot('gestures').handTarget, mouse: { x: mouse.x, y: mouse.y } };
    }, points);
    assert.ok(Math.hypot(result.target.x - result.mouse.x, result.target.y - result.mouse.y) < 0.05,
      `the palm pushes where the pointer picks: ${JSON.stringify(result)}`);
    const flat = { x: ndc.x * 4.8 * 0.62, y: ndc.y * 4.8 * 0.62 };
    assert.ok(Math.hypot(result.target.x - flat.x, result.target.y - flat.y) > 0.3, 'not the flat screen mapping');

    // Hand shapes, fed as the tracker's results while its own (empty) ones pause: a fist pulses the
    // field, a pinch turns it, a lost hand goes back to standby. The field's values are read in the
    // same task as the result: they decay frame by frame.
    // The tracker's own empty results put the hand back to standby first (its landmarks forgotten).
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('gestures').hud.label === '待命');
    await page.evaluate(() => { window.__tracker.quiet = true; });
    const feed = (p) => page.evaluate(async (landmarks) => {
      const m = await import('/assets/gestures/gestures-area.js');
      const { stageSystem } = await import('/assets/stage/stage-area.js');
      m.__gestureTest.onResults({ multiHandLandmarks: [landmarks] });
      return { hud: window.__quillbeatTest.snapshot('gestures').hud.label, burst: stageSystem().stage.uniforms.uBurstAmt.value };
    }, p);
    const stageValues = () => page.evaluate(async () => {
      const st = (await import('/assets/stage/stage-area.js')).stageSystem().stage;
      return { hand: st.uniforms.uHandActive.value, dragY: st.drag.y };
    });
    const fist = await feed(hand({ spread: 0.06 }));
    assert.equal(fist.hud, '握拳收束');
    assert.ok(fist.burst >= 0.26, 'the fist pulses the field');
    // Landmarks are smoothed: the hand opens into a pinch over a few results.
    const huds = [];
    for (let i = 0; i < 12 && !huds.includes('捏合拖动'); i += 1) huds.push((await feed(hand({ spread: 0.3, gap: 0.02 }))).hud);
    assert.ok(huds.includes('捏合拖动'), huds.join(' '));
    const pinched = await stageValues();
    for (let i = 1; i <= 4; i += 1) assert.equal((await feed(hand({ spread: 0.3, gap: 0.02, dx: 0.03 * i }))).hud, '拖动中');
    const turned = await stageValues();
    assert.notEqual(turned.dragY, pinched.dragY, 'moving the pinched hand turns the field');
    assert.ok(turned.hand > 0);
    await screenshot('gestures-pinch');
    const released = [];
    for (let i = 0; i < 12 && !released.includes('松开'); i += 1) released.push((await feed(hand({ spread: 0.3, gap: 0.3 }))).hud);
    assert.ok(released.includes('松开'), released.join(' '));
    // The tracker's empty results again: once 600 ms pass without a hand, standby.
    await page.evaluate(() => { window.__tracker.quiet = false; });
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('gestures').hud.label === '待命');

    await page.click('#fullscreen-diy-btn');
    await page.waitForFunction(() => document.getElementById('fx-panel').classList.contains('show'));
    await page.click('#cam-seg [data-value="off"]');
    await waitFor(async () => !(await snap(page)).running, { what: 'gestures stopped' });
    s = await snap(page);
    assert.deepEqual([s.cam, s.tracker, s.liveTracks, s.videos, s.hud.shown], ['off', false, 0, 0, false]);
    assert.equal(await page.evaluate(() => window.__tracker.closed), true);
    assert.equal(await page.$eval('#cam-seg [data-value="off"]', (b) => b.getAttribute('aria-checked')), 'true');
    assert.equal(await page.$eval('#hand-canvas', (c) => c.classList.contains('show')), false);
  });
});

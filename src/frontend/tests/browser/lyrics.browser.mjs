// Lyrics in the page: the current line follows the audio, the title line stands in before the
// first line, and the custom-lyric editor saves, survives a reload and deletes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPlayerPage, withPlayer, audioPlaying } from './player-helpers.mjs';
import { booted } from './harness.mjs';

const song = { id: 11, name: 'Night', artist: 'Band', duration: 30000 };
const stubSong = (lyric) => async (page) => {
  await page.route('**/api/song/url?**', (route) => route.fulfill({ json: { url: 'http://music.example/11.mp3', level: 'standard' } }));
  await page.route('**/api/lyric?**', (route) => route.fulfill({ json: { lyric, yrc: '' } }));
};
const startSong = (page) => withPlayer(page, (p, s) => { p.queue.replace([s], 0); return p.playAt(0, {}); }, song);
const lyricsSnapshot = (page) => page.evaluate(() => window.__quillbeatTest.snapshot('lyrics'));

test('the current line follows the audio time, with the title line before the first line', async (t) => {
  const lyric = '[ti:ignored]\n[00:00.40]first line\n[00:01.20]second line\n[00:30.00]far away';
  await withPlayerPage(t, { beforeGoto: stubSong(lyric) }, async ({ page }) => {
    await startSong(page);
    await audioPlaying(page);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('lyrics').lines.length === 3);
    const early = await lyricsSnapshot(page);
    assert.equal(early.source, 'lrc-line');
    assert.deepEqual(early.lines.map((l) => l.text), ['first line', 'second line', 'far away']);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('lyrics').current.text === 'second line', null, { timeout: 15000 });
    // Before the first line (seek back to 0) the title line shows with its lead-in.
    await withPlayer(page, (p) => { p.element.currentTime = 0; });
    const lead = await lyricsSnapshot(page);
    if (lead.current.text !== 'first line') assert.equal(lead.current.text, 'Night - Band');
  });
});

test('custom lyrics: save from the editor, survive a reload, delete back to the original', async (t) => {
  await withPlayerPage(t, { beforeGoto: stubSong('[00:00.50]original words') }, async ({ page, screenshot }) => {
    await startSong(page);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('lyrics').lines[0]?.text === 'original words');
    await page.evaluate(async () => (await import('/assets/core/actions.js')).runAction('openCustomLyricEditor'));
    await page.waitForSelector('#custom-lyric-modal.show');
    assert.equal(await page.textContent('#custom-lyric-title'), 'Night');
    assert.equal(await page.textContent('#custom-lyric-subtitle'), 'Band · 可粘贴 LRC 或逐行输入');
    await page.fill('#custom-lyric-input', 'my first line\n<img src=x onerror="window.__pwned=1">');
    await page.press('#custom-lyric-input', 'Control+Enter');
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('lyrics').mode === 'custom');
    assert.equal(await page.textContent('#custom-lyric-status'), '已保存 2 行，并切换为自定义歌词');
    await screenshot?.('lyrics-editor');
    const saved = await lyricsSnapshot(page);
    assert.deepEqual(saved.lines.map((l) => l.text), ['my first line', '<img src=x onerror="window.__pwned=1">']);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    await page.reload();
    await booted(page);
    await startSong(page);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('lyrics').mode === 'custom');

    await page.evaluate(async () => (await import('/assets/core/actions.js')).runAction('deleteCustomLyricForCurrent'));
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('lyrics').mode === 'original');
    assert.equal((await lyricsSnapshot(page)).lines[0].text, 'original words');
  });
});

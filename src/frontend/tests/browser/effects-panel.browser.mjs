// The effects panel in the real page (server binary, service fakes): preset cards, sliders that save,
// user archives saved, exported through a download, imported through the file chooser and by drag and drop.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { enterPage, startServer, withPage } from './harness.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server?.stop(); });

const fx = (page) => page.evaluate(() => window.__quillbeatTest.snapshot('effects'));
const toastText = (page) => page.evaluate(() => document.getElementById('toast')?.textContent || '');
async function openPanel(page) {
  // The panel is built with the stage, when the user enters.
  await enterPage(page);
  await page.waitForFunction(() => window.__quillbeatTest?.snapshot('effects')?.built === true);
  await page.click('#fullscreen-diy-btn');
  await page.waitForFunction(() => document.getElementById('fx-panel').classList.contains('show'));
}
const storedRecord = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('quillbeat-lyric-layout-v1') || '{}'));

test('preset cards, config sub-panels, sliders that save and per-slider reset', async () => {
  await withPage(server, {}, async (session) => {
    const { page } = session;
    await openPanel(page);
    const order = await page.$$eval('#preset-grid .preset-card', (cards) => cards.map((c) => Number(c.dataset.preset)));
    assert.deepEqual(order, [10, 9, 0, 8, 6, 5, 4, 2, 1, 3]);
    assert.deepEqual((await fx(page)).activeCards, [0]);
    // The strobe card's config button opens its sub-panel without switching the preset.
    await page.click('.preset-config-btn[data-config="strobe"]');
    assert.ok(await page.$eval('#strobe-settings', (s) => s.classList.contains('open')));
    assert.equal(await toastText(page), '已打开闪光灯配置');
    assert.equal((await page.evaluate(() => window.__quillbeatTest.snapshot('stage'))).preset, 0);
    await page.click('#preset-grid .preset-card[data-preset="5"] .pc-name');
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage').preset === 5);
    assert.deepEqual((await fx(page)).activeCards, [5]);
    assert.equal((await storedRecord(page)).preset, 5);

    await page.click('.fx-tab[data-tab="advanced"]');
    assert.equal(await page.$eval('#fx-panel', (p) => p.dataset.activeTab), 'advanced');
    assert.ok(await page.$eval('#fx-point', (i) => i.offsetParent !== null), 'the advanced sliders show on their tab');
    await page.$eval('#fx-bgfade', (input) => { input.value = '0'; input.dispatchEvent(new Event('input', { bubbles: true })); });
    assert.equal(await page.$eval('#fx-bgfade-value', (o) => o.textContent), '0.00');
    assert.equal((await storedRecord(page)).bgFade, 0, 'a zero is saved as zero');
    await page.click('#fx-bgfade + output + .fx-reset-one');
    assert.equal((await storedRecord(page)).bgFade, 0.2);
    assert.equal(await toastText(page), '已恢复默认数值');
    await page.click('.fx-tab[data-tab="motion"]');
    await page.$eval('#fx-coverres', (input) => { input.value = '0.75'; input.dispatchEvent(new Event('input', { bubbles: true })); });
    assert.equal(await page.$eval('#fx-coverres-value', (o) => o.textContent), '89x89');
    await page.click('#t-cinema');
    assert.equal(await toastText(page), '已关闭电影镜头');
    assert.equal((await storedRecord(page)).cinema, false);
    await page.click('.fx-tab[data-tab="lyrics"]');
    assert.equal(await page.$eval('#fx-lyric-primary-controls', (n) => [...n.childNodes].filter((c) => c.nodeType === 3).length), 0,
      'the lyric switches hold no stray text (a missing desktop grid)');
    await page.click('.fx-tab[data-tab="presets"]');
    await session.screenshot('effects-panel');
  });
});

test('archives: save, export through a download, import through the chooser and by drag and drop', async () => {
  await withPage(server, {}, async (session) => {
    const { page } = session;
    await openPanel(page);
    assert.deepEqual((await fx(page)).archives.map((a) => a.name), ['默认测试']);
    await page.click('#user-archive-grid .user-archive-toolbar [data-action="createUserFxArchive"]');
    await page.waitForSelector('#user-archive-input-1');
    await page.fill('#user-archive-input-1', '夜/跑:一');
    await page.press('#user-archive-input-1', 'Enter');
    assert.equal(await toastText(page), '已命名为 夜/跑:一');
    await page.click('.user-archive-slot[data-index="1"] [data-action="saveUserFxArchive"]');
    assert.equal(await toastText(page), '已保存到 夜/跑:一');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quillbeat-user-fx-archives-v1')));
    assert.equal(stored[1].snapshot.preset, (await page.evaluate(() => window.__quillbeatTest.snapshot('stage'))).preset);

    const [download] = await Promise.all([page.waitForEvent('download'),
      page.click('.user-archive-slot[data-index="1"] [data-action="exportUserFxArchive"]')]);
    assert.equal(download.suggestedFilename(), '夜-跑-一.json');
    const file = JSON.parse(await readFile(await download.path(), 'utf8'));
    assert.equal(file.type, 'quillbeat-user-fx-archive');
    assert.equal(file.name, '夜/跑:一');

    // Through the file chooser: an archive on preset 7, which has no card.
    const seven = Buffer.from(JSON.stringify({ ...file, name: '<img src=x onerror=alert(1)>', snapshot: { ...file.snapshot, preset: 7 } }));
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'),
      page.click('#user-archive-grid .user-archive-toolbar [data-action="importUserFxArchiveFromDialog"]')]);
    await chooser.setFiles({ name: 'seven.json', mimeType: 'application/json', buffer: seven });
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('effects').archives.length === 3);
    assert.equal(await page.$eval('.user-archive-slot[data-index="2"] .user-archive-name', (n) => n.textContent), '<img src=x onerror=alert(1)>');
    assert.equal(await page.$$eval('#user-archive-grid img', (imgs) => imgs.length), 0, 'names are text');
    await page.click('.user-archive-slot[data-index="2"] [data-action="applyUserFxArchive"]');
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage').preset === 7);
    assert.deepEqual((await fx(page)).activeCards, [], 'preset 7 has no card');
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('stage').effects.hexagram.visible, undefined, { timeout: 60000 });

    // By drag and drop: one good file, an array and a foreign type (refused with the import-failure toast).
    const drop = (files) => page.evaluate((list) => {
      const dt = new DataTransfer();
      for (const [name, text] of list) dt.items.add(new File([text], name, { type: 'application/json' }));
      const grid = document.getElementById('user-archive-grid');
      grid.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      const hovering = grid.classList.contains('dragover');
      grid.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      return hovering;
    }, files);
    assert.equal(await drop([['look.json', '{"preset":3}']]), true);
    await page.waitForFunction(() => window.__quillbeatTest.snapshot('effects').archives.length === 4);
    const added = (await fx(page)).archives[3];
    assert.deepEqual([added.name, added.preset], ['look', 5]);
    await drop([['list.json', '[{"preset":1}]']]);
    await page.waitForFunction(() => document.getElementById('toast').textContent === '导入失败，文件不是有效的用户存档');
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
    await drop([['foreign.json', '{"type":"someone-else","snapshot":{"preset":2}}']]);
    await page.waitForFunction(() => document.getElementById('toast').textContent === '导入失败，文件不是有效的用户存档');
    await drop([['notes.txt', '{}']]);
    await page.waitForFunction(() => document.getElementById('toast').textContent === '请导入 JSON 用户存档');
    assert.equal((await fx(page)).archives.length, 4, 'refused files add nothing');

    await page.click('.user-archive-slot[data-index="3"] [data-action="removeUserFxArchive"]');
    assert.equal(await toastText(page), '已删除用户存档');
    assert.equal((await page.evaluate(() => JSON.parse(localStorage.getItem('quillbeat-user-fx-archives-v1')))).length, 3);
    await session.screenshot('effects-archives');
  });
});

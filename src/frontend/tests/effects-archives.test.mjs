import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { FakeStorage } from './fakes.mjs';
import { ARCHIVES_KEY, normalizeSnapshot, normalizeArchiveName, loadArchives, saveArchives, savedTimeText,
  archiveFileName, archiveFileText, parseArchiveFile, IMPORT_FAILED, SNAPSHOT_FIELDS, snapshotOfRecord } from '../assets/effects/archives.mjs';
import { DEFAULT_VISUAL_SETTINGS } from '../assets/stage/visual-settings.mjs';
import { defaultArchiveText } from '../../../scripts/generate-default-archive.mjs';

const NOW = 1_800_000_000_000;

test('normalizeSnapshot keeps zeros, clamps, reads value lists exactly and tags the schema', () => {
  assert.equal(normalizeSnapshot(null), null);
  assert.equal(normalizeSnapshot([1, 2]), null);
  assert.equal(normalizeSnapshot('x'), null);
  const snap = normalizeSnapshot({ bgFade: 0, cinemaShake: 0, bloomStrength: 0, coverResolution: 0, lyricGlowStrength: 0,
    intensity: 99, twist: 'lots', shelf: 'Side', shelfCameraMode: 'static', shelfPresence: 'auto ', cam: 'gesture',
    particleLyrics: false, backgroundImage: 'https://x/y.png', wallpaperMode: true, preset: 3 });
  assert.deepEqual(Object.keys(snap).sort(), [...SNAPSHOT_FIELDS, 'visualPresetSchema'].sort());
  const want = { bgFade: 0, cinemaShake: 0, bloomStrength: 0, lyricGlowStrength: 0, coverResolution: 0.75, intensity: 1.6,
    twist: 0, shelf: 'side', shelfCameraMode: 'static', shelfPresence: 'always', cam: 'off', particleLyrics: false,
    preset: 5, visualPresetSchema: 'laser-preset-v1' };
  for (const [key, value] of Object.entries(want)) assert.equal(snap[key], value, key);
  assert.equal('backgroundImage' in snap, false);
  assert.equal('wallpaperMode' in snap, false);
  // With the current schema tag a 3 stays a 3; desktop-lyric fields are read without their own tag.
  const tagged = normalizeSnapshot({ preset: 3, visualPresetSchema: 'laser-preset-v1', desktopLyricsClickThrough: true });
  assert.equal(tagged.preset, 3);
  assert.equal(tagged.desktopLyricsClickThrough, true);
  // Saving the live record on the void preset keeps it (the record has no schema tag of its own).
  assert.equal(snapshotOfRecord({ ...DEFAULT_VISUAL_SETTINGS, preset: 3 }).preset, 3);
});

test('archive names: white space folded, 28 characters, "用户存档 N" for an empty name', () => {
  const cases = [
    ['  a \t b\n c ', 0, 'a b c'],
    ['', 2, '用户存档 3'],
    ['     ', 2, '用户存档 3'],
    [undefined, 0, '用户存档 1'],
    ['x'.repeat(40), 0, 'x'.repeat(28)],
    ['夜'.repeat(30), 0, '夜'.repeat(28)],
  ];
  for (const [name, pos, want] of cases) assert.equal(normalizeArchiveName(name, pos), want, JSON.stringify(name));
});

test('saved-time text', () => {
  const at = new Date(2027, 0, 5, 7, 3).getTime();
  const cases = [
    [0, NOW, '空槽位'],
    [NOW - 59_000, NOW, '刚刚保存'],
    [NOW - 60_000, NOW, '1 分钟前'],
    [NOW - 89_000, NOW, '1 分钟前'],
    [NOW - 59 * 60_000, NOW, '59 分钟前'],
    [at, at + 3_600_000, '01-05 07:03'],
  ];
  for (const [savedAt, now, want] of cases) assert.equal(savedTimeText(savedAt, now), want);
});

test('export file names replace unsafe characters and are cut to 48 characters', () => {
  assert.equal(archiveFileName('a/b:c'), 'a-b-c.json');
  assert.equal(archiveFileName('\\/:*?"<>|'), '---------.json');
  assert.equal(archiveFileName(''), 'Quillbeat 用户存档.json');
  assert.equal(archiveFileName('n'.repeat(60)), `${'n'.repeat(48)}.json`);
});

test('loading the list: missing key gives the built-in archive, stored items are repaired or dropped', () => {
  const empty = new FakeStorage();
  const first = loadArchives(empty, NOW);
  assert.equal(first.length, 1);
  assert.equal(first[0].name, '默认测试');
  assert.equal(first[0].createdAt, 1782276031784);
  assert.equal(first[0].snapshot.preset, 0);
  assert.ok(empty.getItem(ARCHIVES_KEY), 'written at once');

  const stored = new FakeStorage({ [ARCHIVES_KEY]: JSON.stringify([
    { name: '', snapshot: { preset: 8 } },                         // no times: now
    { name: ' slot ', createdAt: 5, savedAt: 0, snapshot: null },   // empty slot kept (created)
    { name: 'gone', snapshot: null },                              // nothing to keep
    'junk',
    { name: 'old', savedAt: 7, snapshot: { bgFade: 0 } },           // createdAt from savedAt
  ]) });
  const list = loadArchives(stored, NOW);
  assert.deepEqual(list.map((a) => [a.name, a.createdAt, a.savedAt, a.snapshot?.preset ?? null]),
    [['用户存档 1', NOW, NOW, 8], ['slot', 5, 0, null], ['old', 7, 7, 0]]);
  assert.equal(list[2].snapshot.bgFade, 0);
  assert.deepEqual(loadArchives(new FakeStorage({ [ARCHIVES_KEY]: '{oops' }), NOW), []);
  assert.deepEqual(loadArchives(new FakeStorage({ [ARCHIVES_KEY]: '{"a":1}' }), NOW), []);
  const full = { getItem: () => null, setItem: () => { throw new Error('quota'); } };
  assert.equal(saveArchives(full, list), false);
});

test('an exported archive imports back to the same snapshot under its name', () => {
  const archive = { name: '夜/跑', createdAt: 1, savedAt: 2, snapshot: normalizeSnapshot({ preset: 7, bgFade: 0 }) };
  const text = archiveFileText(archive, NOW);
  assert.match(text, /\n  "type": "quillbeat-user-fx-archive",\n  "schema": 1,/);
  const { archive: back } = parseArchiveFile({ name: 'x.JSON', size: text.length }, text, 4, NOW + 1);
  assert.deepEqual(back, { name: '夜/跑', createdAt: NOW + 1, savedAt: 2, snapshot: archive.snapshot });
  // A bare snapshot named after its file.
  const bare = parseArchiveFile({ name: 'dir/My Look.json' }, '{"preset":3}', 0, NOW).archive;
  assert.deepEqual([bare.name, bare.savedAt, bare.snapshot.preset], ['My Look', NOW, 5]);
});

test('imports that are refused leave nothing behind', () => {
  const cases = [
    ['look.txt', '{}', '请导入 JSON 用户存档'],
    ['a.json', '[{"preset":1}]', IMPORT_FAILED],
    ['a.json', 'null', IMPORT_FAILED],
    ['a.json', '42', IMPORT_FAILED],
    ['a.json', '{"preset":', IMPORT_FAILED],
    ['a.json', '{"type":"something-else","snapshot":{}}', IMPORT_FAILED],
    ['a.json', '{"type":"quillbeat-user-fx-archive","schema":2,"snapshot":{}}', IMPORT_FAILED],
    ['a.json', '{"snapshot":null}', IMPORT_FAILED],
    ['a.json', '{"snapshot":[1]}', IMPORT_FAILED],
    ['a.json', `{"name":"${'x'.repeat(2 * 1024 * 1024)}"}`, IMPORT_FAILED],
  ];
  for (const [name, text, want] of cases) {
    assert.deepEqual(parseArchiveFile({ name, size: text.length }, text, 0, NOW), { error: want }, `${name} ${text.slice(0, 40)}`);
  }
});

test('the served default archive file is generated from the defaults and imports as "默认测试"', () => {
  const file = new URL('../default-user-fx-archive.json', import.meta.url);
  const text = readFileSync(file, 'utf8');
  assert.equal(text, defaultArchiveText(), 'regenerate with scripts/generate-default-archive.mjs');
  const parsed = JSON.parse(text);
  assert.equal(parsed.snapshot.visualPresetSchema, 'skull-preset-v2');
  assert.equal(parsed.snapshot.shelfCameraMode, 'static');
  const { archive } = parseArchiveFile({ name: 'default-user-fx-archive.json' }, text, 0, NOW);
  assert.equal(archive.name, '默认测试');
  assert.equal(archive.snapshot.preset, 0);
  assert.equal(archive.snapshot.lyricFlowMode, 'single');
  assert.equal(archive.snapshot.topographyTerrainDensity, DEFAULT_VISUAL_SETTINGS.topographyTerrainDensity);
  assert.equal(archive.snapshot.shelfCameraMode, 'static');
});

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { QUILLBEAT_VERSION } from '../assets/core/version.js';

const root = new URL('../../../', import.meta.url);

test('the page, the npm package and the build carry one version', () => {
  const pkg = JSON.parse(fs.readFileSync(new URL('package.json', root), 'utf8'));
  const cmake = fs.readFileSync(new URL('CMakeLists.txt', root), 'utf8');
  assert.equal(QUILLBEAT_VERSION, '2.0.5');
  assert.equal(pkg.version, QUILLBEAT_VERSION);
  assert.match(cmake, new RegExp(`project\\(quillbeat VERSION ${QUILLBEAT_VERSION.replaceAll('.', '\\.')}\\b`));
});

test('the document loads nothing from another origin', () => {
  const html = fs.readFileSync(new URL('src/frontend/index.html', root), 'utf8');
  const addresses = [...html.matchAll(/\b(?:src|href)="([^"]*)"/g)].map((m) => m[1]);
  assert.ok(addresses.length > 4);
  for (const address of addresses) assert.doesNotMatch(address, /^(?:[a-z]+:)?\/\//i, address);
});

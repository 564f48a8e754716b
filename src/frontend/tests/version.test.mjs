import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { QUILLBEAT_VERSION } from '../assets/core/version.js';

const root = new URL('../../../', import.meta.url);

// package.json holds the version; CMake reads it from there and checks the page's copy too.
test('the page, the npm package and the build carry one version', () => {
  const pkg = JSON.parse(fs.readFileSync(new URL('package.json', root), 'utf8'));
  const lock = JSON.parse(fs.readFileSync(new URL('package-lock.json', root), 'utf8'));
  const cmake = fs.readFileSync(new URL('CMakeLists.txt', root), 'utf8');
  assert.match(QUILLBEAT_VERSION, /^\d+\.\d+\.\d+$/);
  assert.equal(pkg.version, QUILLBEAT_VERSION);
  assert.equal(lock.version, QUILLBEAT_VERSION);
  assert.match(cmake, /string\(JSON QB_APP_VERSION GET "\$\{QB_PACKAGE_JSON\}" version\)/);
  assert.match(cmake, /project\(quillbeat VERSION \$\{QB_APP_VERSION\} /);
  assert.doesNotMatch(cmake, /project\(quillbeat VERSION \d/, 'a second written version');
});

test('the document loads nothing from another origin', () => {
  const html = fs.readFileSync(new URL('src/frontend/index.html', root), 'utf8');
  const addresses = [...html.matchAll(/\b(?:src|href)="([^"]*)"/g)].map((m) => m[1]);
  assert.ok(addresses.length > 4);
  for (const address of addresses) assert.doesNotMatch(address, /^(?:[a-z]+:)?\/\//i, address);
});

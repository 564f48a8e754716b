import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ASSETS, relativeImports, importTarget } from './page-sources.mjs';

// A moved module whose old path one area still imports breaks that whole area at load time in
// the browser only; the node tests never load most areas.
test('every relative import in the page names a file that exists', () => {
  const imports = relativeImports();
  assert.ok(imports.length > 100, `only ${imports.length} imports found: the scan lost its way`);
  const broken = imports.filter((entry) => !fs.existsSync(importTarget(entry)))
    .map(({ file, spec }) => `${path.relative(ASSETS, file)} → ${spec}`);
  assert.deepEqual(broken, []);
});

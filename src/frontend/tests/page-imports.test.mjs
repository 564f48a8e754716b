import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ASSETS = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'assets');

function sourceFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(full);
    return /\.m?js$/.test(entry.name) ? [full] : [];
  });
}

// A moved module whose old path one area still imports breaks that whole area at load time in
// the browser only; the node tests never load most areas.
test('every relative import in the page names a file that exists', () => {
  const broken = [];
  let seen = 0;
  for (const file of sourceFiles(ASSETS)) {
    // Comment lines may show an import as an example.
    const text = fs.readFileSync(file, 'utf8').split('\n').filter((line) => !/^\s*(\/\/|\*)/.test(line)).join('\n');
    const specs = [
      ...text.matchAll(/^\s*(?:import|export)\s[^;]*?\bfrom\s*['"](\.{1,2}\/[^'"]+)['"]/gm),
      ...text.matchAll(/^\s*import\s*['"](\.{1,2}\/[^'"]+)['"]/gm),
      ...text.matchAll(/\bimport\(\s*['"](\.{1,2}\/[^'"]+)['"]\s*\)/g),
    ].map((m) => m[1]);
    for (const spec of specs) {
      seen += 1;
      const target = path.resolve(path.dirname(file), spec.split('?')[0]);
      if (!fs.existsSync(target)) broken.push(`${path.relative(ASSETS, file)} → ${spec}`);
    }
  }
  assert.ok(seen > 100, `only ${seen} imports found: the scan lost its way`);
  assert.deepEqual(broken, []);
});

// Writes src/frontend/default-user-fx-archive.json: the built-in archive "默认测试" as an exported file,
// generated from the page's defaults module (the page serves it; it does not read it).
//   node scripts/generate-default-archive.mjs [OUTFILE]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defaultArchiveFileObject } from '../src/frontend/assets/effects/archives.mjs';

export function defaultArchiveText() {
  return `${JSON.stringify(defaultArchiveFileObject(), null, 2)}\n`;
}

const here = fileURLToPath(import.meta.url);
if (process.argv[1] && path.resolve(process.argv[1]) === here) {
  const file = process.argv[2] || path.resolve(path.dirname(here), '../src/frontend/default-user-fx-archive.json');
  fs.writeFileSync(file, defaultArchiveText());
  console.log(`wrote ${file}`);
}

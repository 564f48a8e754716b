// The page's source files and their relative imports, for the tests that read the page as text.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ASSETS = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'assets');

/** Every .js and .mjs file below `dir`, as full paths. */
export function sourceFiles(dir = ASSETS) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(full);
    return /\.m?js$/.test(entry.name) ? [full] : [];
  });
}

/**
 * Every relative import of the page, static and dynamic, as written: [{file, spec, dynamic}]
 * with `file` a full path. Comment lines may show an import as an example and are skipped.
 */
export function relativeImports() {
  const found = [];
  for (const file of sourceFiles(ASSETS)) {
    const text = fs.readFileSync(file, 'utf8').split('\n').filter((line) => !/^\s*(\/\/|\*)/.test(line)).join('\n');
    const add = (pattern, dynamic) => {
      for (const m of text.matchAll(pattern)) found.push({ file, spec: m[1], dynamic });
    };
    add(/(?:^|[;\n])\s*(?:import|export)\s[^;'"`]*?\bfrom\s*['"](\.{1,2}\/[^'"]+)['"]/g, false);
    add(/(?:^|[;\n])\s*import\s*['"](\.{1,2}\/[^'"]+)['"]/g, false);
    add(/\bimport\(\s*['"](\.{1,2}\/[^'"]+)['"]\s*\)/g, true);
  }
  return found;
}

/** A relative import's target, as a full path (its query left off). */
export const importTarget = ({ file, spec }) => path.resolve(path.dirname(file), spec.split('?')[0]);

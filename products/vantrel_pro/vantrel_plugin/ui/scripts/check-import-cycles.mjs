// Fails when the page's modules import each other in a circle, type-only
// imports included: each module of src/ must be readable on its own, from
// its imports down. Reads the relative import and export-from lines of every
// .ts/.tsx file under src/ (a few milliseconds; no type information needed).
//
// usage: node scripts/check-import-cycles.mjs [src folder]
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(process.argv[2] ?? `${here}/../src`);

// `import ... from '...'`, `export ... from '...'`, `import '...'` and `import('...')`.
const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(?\s*)(['"])(\.{1,2}\/[^'"]*)\1/g;
const EXTENSIONS = ['', '.ts', '.tsx', '/index.ts', '/index.tsx'];

function sources(folder) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

function resolveImport(from, specifier) {
  const base = resolve(dirname(from), specifier);
  for (const extension of EXTENSIONS) {
    const path = base + extension;
    if (existsSync(path) && statSync(path).isFile()) return path;
  }
  return null; // assets, styles and the like
}

const files = sources(root);
const graph = new Map(
  files.map((file) => {
    const text = readFileSync(file, 'utf8');
    const targets = new Set();
    for (const [, , specifier] of text.matchAll(SPECIFIER)) {
      const target = resolveImport(file, specifier);
      if (target && /\.tsx?$/.test(target)) targets.add(target);
    }
    return [file, [...targets]];
  }),
);

// Depth-first, one report per circle found (the path from its first module
// back to it). A module on the stack maps to its stack position; a finished
// one to FINISHED.
const FINISHED = -1;
const state = new Map();
const stack = [];
const cycles = [];
function visit(file) {
  state.set(file, stack.length);
  stack.push(file);
  for (const target of graph.get(file) ?? []) {
    const seen = state.get(target);
    if (seen === undefined) visit(target);
    else if (seen !== FINISHED) cycles.push([...stack.slice(seen), target]);
  }
  stack.pop();
  state.set(file, FINISHED);
}
for (const file of files) if (!state.has(file)) visit(file);

if (cycles.length > 0) {
  for (const cycle of cycles) {
    console.error(`import cycle: ${cycle.map((file) => relative(root, file)).join(' -> ')}`);
  }
  process.exit(1);
}

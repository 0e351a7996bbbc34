// Size of the built front end (frontend/dist), raw and gzip-compressed: what the first load
// needs (index.html, the entry script and style sheet, the fonts of the default font in Latin)
// and everything.   node bench/frontend/bundle-size.mjs
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = resolve(dirname(fileURLToPath(import.meta.url)), '../../frontend/dist');

function walk(dir) {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    return statSync(p).isDirectory() ? walk(p) : [p];
  });
}

const files = walk(dist).map((p) => {
  const data = readFileSync(p);
  return { path: relative(dist, p), raw: data.length, gzip: gzipSync(data, { level: 9 }).length };
});

const html = readFileSync(join(dist, 'index.html'), 'utf8');
const entry = new Set(['index.html', ...[...html.matchAll(/(?:src|href)="\/([^"]+)"/g)].map((m) => m[1])]);
const sum = (list, key) => list.reduce((s, f) => s + f[key], 0);
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;

const groups = {
  'initial (html + entry js + css)': files.filter((f) => entry.has(f.path)),
  'default font, latin (nunito)': files.filter((f) => /nunito-latin-wght/.test(f.path)),
  'all scripts': files.filter((f) => f.path.endsWith('.js')),
  'all styles': files.filter((f) => f.path.endsWith('.css')),
  'all fonts': files.filter((f) => f.path.endsWith('.woff2')),
  everything: files,
};
console.log('group'.padEnd(34), 'files'.padStart(5), 'raw'.padStart(11), 'gzip'.padStart(11));
for (const [name, list] of Object.entries(groups)) {
  console.log(name.padEnd(34), String(list.length).padStart(5), kb(sum(list, 'raw')).padStart(11), kb(sum(list, 'gzip')).padStart(11));
}

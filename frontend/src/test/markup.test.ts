// Text from mail and from the network is never markup: raw HTML insertion is banned outside
// the sandboxed message frame, which does not exist in these files.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

it('no component inserts raw HTML', () => {
  const src = join(__dirname, '..');
  const offenders = files(src)
    .filter((p) => /\.(svelte|ts)$/.test(p) && !p.endsWith('markup.test.ts'))
    .filter((p) => /\{@html\b|\.innerHTML\s*=|insertAdjacentHTML|outerHTML\s*=/.test(readFileSync(p, 'utf8')))
    .map((p) => p.slice(src.length));
  expect(offenders).toEqual([]);
});

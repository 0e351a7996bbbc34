// axe-core over the page as it is now: the WCAG A/AA and best-practice rules, answered as one
// "rule: targets" line per violation so that an assertion shows what is wrong and where.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { repoRoot } from './harness.mjs';

const axeSource = readFileSync(createRequire(join(repoRoot, 'frontend', 'package.json')).resolve('axe-core/axe.min.js'), 'utf8');

export async function axeViolations(page) {
  // Injected through the debugging protocol: the page's own policy rightly forbids inline scripts.
  await page.evaluate(axeSource);
  const result = await page.evaluate(() =>
    window.axe.run(document, { resultTypes: ['violations'], runOnly: ['wcag2a', 'wcag2aa', 'best-practice'] }),
  );
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

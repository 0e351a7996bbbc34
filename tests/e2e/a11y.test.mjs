// Accessibility of the shell as axe-core sees it, in both themes and with each overlay open:
// landmarks, names of controls, contrast of every colour preset's palette.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, repoRoot, startServer } from './support/harness.mjs';

const axeSource = readFileSync(
  createRequire(join(repoRoot, 'frontend', 'package.json')).resolve('axe-core/axe.min.js'),
  'utf8',
);
const kWait = { timeout: 15_000 };

let server;
let browser;
let page;

async function violations() {
  // Injected through the debugging protocol: the page's own policy rightly forbids inline scripts.
  await page.evaluate(axeSource);
  const result = await page.evaluate(() =>
    window.axe.run(document, { resultTypes: ['violations'], runOnly: ['wcag2a', 'wcag2aa', 'best-practice'] }),
  );
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

async function show(prefs) {
  await page.evaluate((p) => localStorage.setItem('nimbramail-ui', JSON.stringify(p)), prefs);
  await page.reload();
  await page.getByRole('navigation', { name: 'Modules' }).waitFor(kWait);
  await page.getByRole('heading', { level: 1 }).waitFor(kWait);
}

describe('accessibility', () => {
  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    page = await (await browser.newContext({ locale: 'en-US' })).newPage();
    await page.goto(server.url);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  for (const preset of ['default', 'ocean', 'emerald', 'violet', 'amber', 'rose', 'graphite']) {
    it(`has no violations in the ${preset} preset, light and dark`, async () => {
      for (const theme of ['light', 'dark']) {
        await show({ theme, themePreset: preset });
        assert.deepEqual(await violations(), [], `${preset} ${theme}`);
      }
    });
  }

  it('has no violations with the palette, the shortcuts and the settings open', async () => {
    for (const theme of ['light', 'dark']) {
      await show({ theme });
      await page.keyboard.press('Control+K');
      await page.getByRole('combobox').waitFor(kWait);
      assert.deepEqual(await violations(), [], `palette ${theme}`);
      await page.keyboard.press('Escape');

      await page.keyboard.press('?');
      await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor(kWait);
      assert.deepEqual(await violations(), [], `shortcuts ${theme}`);
      await page.keyboard.press('Escape');

      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      await page.getByRole('dialog', { name: 'Settings' }).waitFor(kWait);
      assert.deepEqual(await violations(), [], `settings ${theme}`);
      await page.keyboard.press('Escape');
    }
  });
});

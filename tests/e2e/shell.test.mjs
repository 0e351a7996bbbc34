// The app shell in a real browser against a real server: rail, module switching, appearance
// and language surviving a reload, the stored-module rule, the palette, and quitting.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { join } from 'node:path';
import { artifactsDir, launchBrowser, startServer } from './support/harness.mjs';

const kWait = { timeout: 15_000 }; // bounds a failure; locators wait for the condition itself

let server;
let browser;
let page;

async function activeModuleLabel() {
  const current = page.getByRole('navigation', { name: /Modules|Módulos/ }).locator('[aria-current="page"]');
  await current.waitFor(kWait);
  return current.getAttribute('aria-label');
}

async function runCommand(query) {
  await page.keyboard.press('Control+K');
  const input = page.getByRole('combobox');
  await input.waitFor(kWait);
  await input.fill(query);
  await page.getByRole('option').first().waitFor(kWait);
  await input.press('Enter');
  await page.getByRole('combobox').waitFor({ state: 'detached', ...kWait });
}

async function rootState() {
  return page.evaluate(() => ({
    dark: document.documentElement.classList.contains('dark'),
    preset: document.documentElement.dataset.themePreset,
    font: document.documentElement.style.getPropertyValue('--font-family'),
    lang: document.documentElement.lang,
  }));
}

describe('app shell', () => {
  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
    page = await context.newPage();
    page.on('pageerror', (err) => console.error('page error:', err));
    // The start URL carries the token once; the cookie it earns serves every later load.
    await page.goto(server.url);
    await page.getByRole('navigation', { name: 'Modules' }).waitFor(kWait);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  beforeEach(async () => {
    await page.evaluate(() => localStorage.clear());
    await page.goto(server.origin + '/');
    await page.getByRole('navigation', { name: 'Modules' }).waitFor(kWait);
  });

  it('shows the rail with the five modules, Mail first and active, and no token in the address', async () => {
    const rail = page.getByRole('navigation', { name: 'Modules' });
    const labels = await rail.getByRole('list').getByRole('button').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    assert.deepEqual(labels, ['Mail', 'Calendar', 'Planner', 'Shared Accounts', 'Team']);
    assert.equal(await activeModuleLabel(), 'Mail');
    await page.getByRole('heading', { name: 'Add an account' }).waitFor(kWait);
    await page.getByRole('contentinfo', { name: 'Status' }).waitFor(kWait);
    assert.ok(!page.url().includes('token='), page.url());

    await rail.getByRole('button', { name: 'Mail', exact: true }).focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Planner' }).waitFor(kWait);
    await page.keyboard.press('End');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Team');
  });

  it('keeps module, theme, preset, font and language across a reload', async () => {
    await page.getByRole('button', { name: 'Calendar' }).click();
    await page.getByRole('heading', { name: 'Calendar' }).waitFor(kWait);
    await runCommand('switch to light');
    await runCommand('colour rose');
    await runCommand('font inter');
    await runCommand('español');
    await page.getByRole('heading', { name: 'Calendario' }).waitFor(kWait);

    await page.reload();
    await page.getByRole('heading', { name: 'Calendario' }).waitFor(kWait);
    assert.equal(await activeModuleLabel(), 'Calendario');
    const root = await rootState();
    assert.equal(root.dark, false);
    assert.equal(root.preset, 'rose');
    assert.match(root.font, /Inter Variable/);
    assert.equal(root.lang, 'es');
  });

  it('opens Mail when the stored module no longer exists', async () => {
    await page.evaluate(() => localStorage.setItem('nimbramail-ui', JSON.stringify({ activeModule: 'contacts', theme: 'light' })));
    await page.reload();
    assert.equal(await activeModuleLabel(), 'Mail');
    assert.equal((await rootState()).dark, false);
  });

  it('shows Spanish when chosen and English for a key Spanish lacks', async () => {
    // Take one key out of the Spanish catalogue as served.
    await page.route(/\/assets\/es-[^/]*\.json$/, async (route) => {
      const response = await route.fetch();
      const catalogue = await response.json();
      delete catalogue.navRail.team;
      await route.fulfill({ response, json: catalogue });
    });
    await page.evaluate(() => localStorage.setItem('nimbramail-language', 'es'));
    await page.reload();
    const rail = page.getByRole('navigation', { name: 'Módulos' });
    await rail.getByRole('button', { name: 'Correo' }).waitFor(kWait);
    await rail.getByRole('button', { name: 'Planificador' }).waitFor(kWait);
    await rail.getByRole('button', { name: 'Team' }).waitFor(kWait);
    await page.unroute(/\/assets\/es-[^/]*\.json$/);
  });

  it('opens the command palette with Ctrl+K and runs the chosen command', async () => {
    await page.keyboard.press('Control+K');
    const input = page.getByRole('combobox', { name: 'Command palette' });
    await input.waitFor(kWait);
    assert.equal(await input.evaluate((el) => el === document.activeElement), true);
    const groups = await page.getByRole('listbox').getByRole('group').evaluateAll((els) => els.map((e) => e.textContent.trim().split('\n')[0]));
    assert.ok(groups.length >= 3, `groups: ${groups}`);
    await page.screenshot({ path: join(artifactsDir, 'shell-palette.png') });
    await input.fill('planner');
    await page.getByRole('option', { name: 'Go to Planner' }).waitFor(kWait);
    await input.press('Enter');
    await page.getByRole('heading', { name: 'Planner' }).waitFor(kWait);
    assert.equal(await activeModuleLabel(), 'Planner');
  });

  it('shows the shortcuts with "?" and closes them with Escape', async () => {
    await page.keyboard.press('?');
    const dialog = page.getByRole('dialog', { name: 'Keyboard shortcuts' });
    await dialog.waitFor(kWait);
    await dialog.getByRole('cell', { name: 'Command palette' }).waitFor(kWait);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden', ...kWait });
  });

  it('changes appearance and language in the settings dialog', async () => {
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.waitFor(kWait);
    await dialog.getByRole('radio', { name: 'Light' }).check();
    await dialog.getByRole('radio', { name: 'Violet' }).check();
    await dialog.getByLabel('Font').selectOption('plus-jakarta-sans');
    await page.screenshot({ path: join(artifactsDir, 'shell-settings.png') });
    await dialog.getByLabel('Language').selectOption('es');
    await page.getByRole('dialog', { name: 'Ajustes' }).waitFor(kWait);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'Ajustes' }).waitFor({ state: 'hidden', ...kWait });
    const root = await rootState();
    assert.deepEqual([root.dark, root.preset, root.lang], [false, 'violet', 'es']);
    assert.match(root.font, /Plus Jakarta Sans Variable/);
  });

  it('shows the stored theme, preset and font before the app script has run', async () => {
    await page.evaluate(() =>
      localStorage.setItem('nimbramail-ui', JSON.stringify({ theme: 'light', themePreset: 'amber', fontFamily: 'inter' })),
    );
    // Hold the app's script back until the page has been looked at.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route(/\/assets\/index-[^/]*\.js$/, async (route) => {
      await held;
      await route.continue();
    });
    const navigation = page.goto(server.origin + '/');
    let early;
    try {
      await page.waitForFunction(() => document.documentElement.dataset.themePreset === 'amber', null, kWait);
      early = await rootState();
      assert.equal(await page.locator('nav').count(), 0, 'the app ran too early for this check');
    } finally {
      release();
      await navigation;
      await page.unroute(/\/assets\/index-[^/]*\.js$/);
    }
    assert.equal(early.dark, false);
    assert.match(early.font, /Inter Variable/);
  });

  it('renders light and dark', async () => {
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => localStorage.setItem('nimbramail-ui', JSON.stringify({ theme: t })), theme);
      await page.reload();
      await page.getByRole('heading', { name: 'Add an account' }).waitFor(kWait);
      await page.evaluate(() => document.fonts.ready);
      assert.equal((await rootState()).dark, theme === 'dark');
      await page.screenshot({ path: join(artifactsDir, `shell-${theme}.png`) });
    }
  });

  // Last: it ends the server.
  it('quits at once when no scheduled message is waiting', async () => {
    await page.keyboard.press('Control+Q');
    await page.getByText('NimbraMail has quit').waitFor(kWait);
    const code = await Promise.race([server.exited, new Promise((r) => setTimeout(() => r('still running'), 15_000))]);
    assert.notEqual(code, 'still running');
  });
});

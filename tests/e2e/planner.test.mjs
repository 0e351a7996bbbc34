// The planner in a real browser against the program: a board made from a template, a card
// dragged to another column and given a checklist, all still there after a reload; the board,
// the new-board dialog, the card's details and the statistics pass axe-core in both themes.
// Screenshots: test-artifacts/planner-{new-board,card,board,stats}-{light,dark}.png.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { artifactsDir, launchBrowser, startServer } from './support/harness.mjs';
import { axeViolations } from './support/axe.mjs';
import { useTheme } from './support/account.mjs';

const kWait = { timeout: 15_000 }; // bounds a failure; locators wait for the condition itself

let server;
let browser;
let page;

const column = (name) => page.getByTestId('planner-column').filter({ has: page.getByRole('heading', { name, exact: true }) });
const card = (title) => page.getByTestId('planner-card').filter({ hasText: title });

async function openPlanner() {
  await page.getByRole('navigation', { name: 'Modules' }).getByRole('button', { name: 'Planner' }).click();
  await page.getByRole('button', { name: 'New board' }).waitFor(kWait);
}

async function shoot(name) {
  for (const theme of ['light', 'dark']) {
    await useTheme(page, theme);
    await page.screenshot({ path: join(artifactsDir, `planner-${name}-${theme}.png`) });
    assert.deepEqual(await axeViolations(page), [], `${name} ${theme}`);
  }
}

describe('planner', () => {
  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 850 } });
    page = await context.newPage();
    page.on('pageerror', (err) => assert.fail(`page error: ${err.message}`));
    await page.goto(server.url);
    await page.getByRole('navigation', { name: 'Modules' }).waitFor(kWait);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('keeps a card moved by drag and given a checklist across a reload', async () => {
    await openPlanner();
    await page.getByRole('button', { name: 'Create a board' }).waitFor(kWait);

    await page.getByTestId('planner-new-board').click();
    await page.getByTestId('planner-template-simple').click();
    await page.getByTestId('planner-board-name').fill('Release 2.0');
    await shoot('new-board');
    await page.getByTestId('planner-create-board').click();
    await page.getByRole('heading', { level: 1, name: 'Release 2.0' }).waitFor(kWait);
    const names = await page.getByTestId('planner-column').locator('h3').allTextContents();
    assert.deepEqual(names, ['To Do', 'In Progress', 'Done']);

    for (const title of ['Write release notes', 'Tag the build']) {
      await column('To Do').getByRole('button', { name: 'Add card' }).click();
      await column('To Do').getByRole('textbox').fill(title);
      await column('To Do').getByRole('textbox').press('Enter');
      await card(title).waitFor(kWait);
    }
    await page.keyboard.press('Escape');

    await card('Write release notes').dragTo(column('In Progress').locator('ul'));
    await column('In Progress').getByText('Write release notes').waitFor(kWait);
    assert.deepEqual(await column('To Do').getByTestId('planner-card').allInnerTexts(), ['Tag the build']);

    await card('Write release notes').getByRole('button').click();
    const dialog = page.getByRole('dialog', { name: 'Card details' });
    await dialog.getByRole('textbox', { name: 'New checklist' }).fill('Before publishing');
    await dialog.getByRole('button', { name: 'Add checklist' }).click();
    await dialog.getByRole('heading', { name: 'Before publishing' }).waitFor(kWait);
    await dialog.getByRole('textbox', { name: 'New item for Before publishing' }).fill('Proofread');
    await dialog.getByRole('textbox', { name: 'New item for Before publishing' }).press('Enter');
    await dialog.getByRole('checkbox', { name: 'Proofread' }).check();
    await shoot('card');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await shoot('board');
    await page.getByRole('button', { name: 'Statistics' }).click();
    await page.getByRole('dialog', { name: 'Board statistics' }).getByText('By column').waitFor(kWait);
    await shoot('stats');
    await page.keyboard.press('Escape');

    await page.reload();
    await column('In Progress').getByText('Write release notes').waitFor(kWait);
    assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Release 2.0');
    assert.match(await card('Write release notes').innerText(), /1\/1/);
    await card('Write release notes').getByRole('button').click();
    await page.getByRole('dialog', { name: 'Card details' }).getByRole('checkbox', { name: 'Proofread' }).waitFor(kWait);
    assert.equal(await page.getByRole('dialog', { name: 'Card details' }).getByRole('checkbox', { name: 'Proofread' }).isChecked(), true);
  });
});

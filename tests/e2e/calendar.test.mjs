// The calendar in a real browser against the program: an event made in the week view and dragged
// to another day is still there after a reload; an invitation delivered to the suite's real
// Dovecot shows a card in the message, is filed once however often the message is opened, and a
// later CANCEL for the same uid marks the card and the event cancelled. axe-core runs over the
// week view and the event dialog in both themes. Screenshots:
// test-artifacts/calendar-{week,dialog,month,invitation,cancelled}-{light,dark}.png.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { artifactsDir, launchBrowser, startMailServers, startServer } from './support/harness.mjs';
import { addAccountThroughForm, useTheme } from './support/account.mjs';
import { axeViolations } from './support/axe.mjs';
import { appendMessages } from './support/imap-append.mjs';
import { invitationMessage } from './support/invitation.mjs';

const kWait = { timeout: 20_000 }; // bounds a failure; locators wait for the condition itself
const kHourPx = 48; // the time grid's height of an hour

let servers;
let server;
let browser;
let page;
const pageErrors = [];

// The invitation is for tomorrow afternoon, inside the agenda's thirty days whatever today is.
const tomorrow = new Date(Date.now() + 86_400_000);
const at = (h) => new Date(Date.UTC(tomorrow.getUTCFullYear(), tomorrow.getUTCMonth(), tomorrow.getUTCDate(), h));
const kInvite = { uid: 'budget-review-2026@example.test', title: 'Budget review', start: at(14), end: at(15) };

const rail = () => page.getByRole('navigation', { name: 'Modules' });
const chip = (title) => page.getByTestId('calendar-event').filter({ hasText: title });
const column = (dayText) => page.locator(`[data-testid=calendar-day][data-day="${dayText}"]`);

async function openCalendar() {
  await rail().getByRole('button', { name: 'Calendar', exact: true }).click();
  await page.getByRole('toolbar', { name: 'View' }).waitFor(kWait);
}

async function shoot(name, { axe = false } = {}) {
  for (const theme of ['light', 'dark']) {
    await useTheme(page, theme);
    await page.screenshot({ path: join(artifactsDir, `calendar-${name}-${theme}.png`) });
    if (axe) assert.deepEqual(await axeViolations(page), [], `${name} ${theme}`);
  }
  await useTheme(page, 'light');
}

/** Days of the browser's current week as the grid names them (Date.toDateString), Monday first. */
const weekDays = () =>
  page.evaluate(() => {
    const now = new Date();
    const monday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - ((now.getDay() + 6) % 7));
    return Array.from({ length: 7 }, (_, i) => {
      const d = new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + i);
      const p = (n) => String(n).padStart(2, '0');
      return { text: d.toDateString(), input: `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}` };
    });
  });

async function openMessage(subject) {
  const row = page.getByTestId('message-row').filter({ hasText: subject });
  await row.waitFor(kWait);
  await row.getByRole('button', { name: new RegExp(subject) }).first().click();
  await page.getByTestId('message-subject').filter({ hasText: subject }).waitFor(kWait);
}

describe('calendar', () => {
  before(async () => {
    servers = await startMailServers();
    await appendMessages(servers.info, 'INBOX', [invitationMessage({ ...kInvite, method: 'REQUEST', subject: 'Invitation: Budget review' })]);
    server = await startServer({ env: { SSL_CERT_FILE: servers.info.caFile }, keyring: true });
    browser = await launchBrowser();
    const context = await browser.newContext({ locale: 'en-US', timezoneId: 'Europe/Madrid', viewport: { width: 1400, height: 900 } });
    page = await context.newPage();
    page.on('pageerror', (err) => pageErrors.push(String(err)));
    await page.goto(server.url);
    await page.evaluate(() => localStorage.setItem('nimbramail-ui', JSON.stringify({ theme: 'light' })));
    await page.reload();
    await rail().waitFor(kWait);
  });

  after(async () => {
    await page?.screenshot({ path: join(artifactsDir, 'calendar-last.png') }).catch(() => {});
    await browser?.close();
    await server?.stop();
    await servers?.stop();
  });

  it('keeps an event made in the week view and dragged to another day across a reload', async () => {
    await openCalendar();
    const create = page.getByRole('button', { name: 'Create a calendar' });
    await Promise.race([create.waitFor(kWait), page.getByTestId('calendar-item').first().waitFor(kWait)]);
    if (await create.isVisible()) {
      await create.click();
      await page.getByTestId('calendar-name').fill('Personal');
      await page.getByRole('dialog', { name: 'New calendar' }).getByRole('button', { name: 'Save' }).click();
      await page.getByTestId('calendar-item').filter({ hasText: 'Personal' }).waitFor(kWait);
    }
    const days = await weekDays();
    const [wednesday, friday] = [days[2], days[4]];

    await page.getByTestId('calendar-new-event').click();
    const dialog = page.getByRole('dialog', { name: 'New event' });
    await page.getByTestId('calendar-event-title').fill('Design review');
    await page.getByTestId('calendar-event-start').fill(`${wednesday.input}T10:00`);
    await page.getByTestId('calendar-event-end').fill(`${wednesday.input}T11:00`);
    await dialog.getByLabel('Location').fill('Room 4');
    await shoot('dialog', { axe: true });
    await page.getByTestId('calendar-event-save').click();
    await dialog.waitFor({ state: 'hidden', ...kWait });
    await column(wednesday.text).getByTestId('calendar-event').filter({ hasText: 'Design review' }).waitFor(kWait);

    // Grabbed at its middle (half an hour in) and dropped so that its top lands on 10:00.
    await chip('Design review').dragTo(column(friday.text), { targetPosition: { x: 30, y: 10 * kHourPx + kHourPx / 2 + 2 } });
    await column(friday.text).getByTestId('calendar-event').filter({ hasText: 'Design review' }).waitFor(kWait);
    assert.equal(await column(wednesday.text).getByTestId('calendar-event').count(), 0);
    await shoot('week', { axe: true });

    await page.reload();
    const moved = column(friday.text).getByTestId('calendar-event').filter({ hasText: 'Design review' });
    await moved.waitFor(kWait);
    assert.match((await moved.innerText()).replace(/[\u2009\u202f]/g, ' '), /10:00 – 11:00 AM/);
    assert.equal(await chip('Design review').count(), 1);
    await page.getByRole('button', { name: 'Month', exact: true }).click();
    await chip('Design review').waitFor(kWait);
    await shoot('month');
  });

  it('files an invitation once however often it is opened, and a CANCEL marks it cancelled', async () => {
    await rail().getByRole('button', { name: 'Mail', exact: true }).click();
    await addAccountThroughForm(page, servers.info);

    // Opened twice: the second reading finds the event by its uid.
    for (let i = 0; i < 2; i++) {
      await openMessage('Invitation: Budget review');
      const card = page.getByTestId('invitation-card');
      await card.getByTestId('invitation-title').filter({ hasText: 'Budget review' }).waitFor(kWait);
      assert.match(await card.innerText(), /Room 4 \/ Floor 2/);
      assert.match(await card.innerText(), /Marta Ruiz <marta@example\.test>/);
      await page.getByRole('button', { name: 'Close message' }).click();
    }
    await openMessage('Invitation: Budget review');
    await page.getByTestId('invitation-card').getByRole('button', { name: 'Accept' }).click();
    await page.getByTestId('invitation-card').getByText('You accepted').waitFor(kWait);
    await shoot('invitation');

    await openCalendar();
    await page.getByRole('button', { name: 'Agenda', exact: true }).click();
    await chip('Budget review').waitFor(kWait);
    assert.equal(await chip('Budget review').count(), 1);
    assert.doesNotMatch(await chip('Budget review').getAttribute('aria-label'), /cancelled/);

    await appendMessages(servers.info, 'INBOX', [invitationMessage({ ...kInvite, method: 'CANCEL', subject: 'Cancelled: Budget review' })]);
    await rail().getByRole('button', { name: 'Mail', exact: true }).click();
    await page.getByRole('button', { name: 'Sync all accounts' }).click();
    await openMessage('Cancelled: Budget review');
    await page.getByTestId('invitation-card').getByTestId('invitation-cancelled').waitFor(kWait);
    await shoot('cancelled');

    await openCalendar();
    await page.getByRole('button', { name: 'Agenda', exact: true }).click();
    await chip('Budget review').waitFor(kWait);
    assert.equal(await chip('Budget review').count(), 1);
    assert.match(await chip('Budget review').getAttribute('aria-label'), /cancelled/);
    assert.deepEqual(pageErrors, []);
  });
});

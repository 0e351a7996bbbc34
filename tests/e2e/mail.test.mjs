// Reading mail in a real browser against the program and the suite's real Dovecot: a first run
// that sets up an account and syncs it, opening messages, acting on them and seeing the server
// follow, search, and hostile mail that must neither run nor load anything.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { artifactsDir, launchBrowser, repoRoot, startMailServers, startServer } from './support/harness.mjs';

const kWait = { timeout: 20_000 }; // bounds a failure; locators wait for the condition itself

let servers;
let server;
let browser;
let page;
const consoleLines = [];
const foreignRequests = [];
const pageErrors = [];

async function screenshot(name) {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((dark) => document.documentElement.classList.toggle('dark', dark), theme === 'dark');
    await page.screenshot({ path: join(artifactsDir, `mail-${name}-${theme}.png`) });
  }
}

const axeSource = readFileSync(createRequire(join(repoRoot, 'frontend', 'package.json')).resolve('axe-core/axe.min.js'), 'utf8');

/** What axe-core finds wrong on the page as it is now, in both themes. */
async function axeViolations() {
  await page.evaluate(axeSource);
  const found = [];
  for (const dark of [false, true]) {
    await page.evaluate((d) => document.documentElement.classList.toggle('dark', d), dark);
    const result = await page.evaluate(() =>
      window.axe.run(document, { resultTypes: ['violations'], runOnly: ['wcag2a', 'wcag2aa', 'best-practice'] }),
    );
    for (const v of result.violations) found.push(`${dark ? 'dark' : 'light'} ${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  }
  await page.evaluate(() => document.documentElement.classList.remove('dark'));
  return found;
}

function row(subject) {
  return page.getByTestId('message-row').filter({ hasText: subject });
}

async function openMessage(subject) {
  await row(subject).getByRole('button', { name: new RegExp(subject) }).first().click();
  await page.getByTestId('message-subject').filter({ hasText: subject }).waitFor(kWait);
}

/** An unknown provider opens the server fields by itself once the address is looked up. */
async function openServerFields() {
  await page.getByLabel('Password').focus(); // the address field's blur starts the look-up
  await eventually(async () => {
    if (await page.locator('input[name=imapHost]').isVisible()) return true;
    const toggle = page.getByRole('button', { name: /server settings/i });
    if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
    return false;
  }, 'the server fields');
}

/** Waits until `probe` returns true; the bound is only for a failure. */
async function eventually(probe, what) {
  const end = Date.now() + kWait.timeout;
  for (;;) {
    if (await probe()) return;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

describe('mail', () => {
  before(async () => {
    servers = await startMailServers();
    server = await startServer({ env: { SSL_CERT_FILE: servers.info.caFile }, keyring: true });
    browser = await launchBrowser();
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 860 } });
    page = await context.newPage();
    page.on('pageerror', (err) => {
      console.error('page error:', err);
      pageErrors.push(String(err));
    });
    page.on('console', (msg) => consoleLines.push(msg.text()));
    // Every request of the page and of its frames: nothing may leave for another host.
    context.on('request', (req) => {
      const url = req.url();
      if (!url.startsWith(server.origin) && !url.startsWith('data:') && !url.startsWith('about:')) foreignRequests.push(url);
    });
    await page.goto(server.url);
  });

  after(async () => {
    // The last screen, for a run that failed on its way.
    await page?.screenshot({ path: join(artifactsDir, 'mail-last.png') }).catch(() => {});
    await browser?.close();
    await server?.stop();
    await servers?.stop();
  });

  it('opens a first run at the set-up, tests the connection, adds the account and syncs it', async () => {
    await page.evaluate(() => localStorage.setItem('nimbramail-ui', JSON.stringify({ theme: 'light' })));
    await page.reload();
    await page.getByRole('heading', { name: 'Add an account' }).waitFor(kWait);
    const { info } = servers;
    await page.getByLabel('E-mail address').fill(`${info.user}@nimbra.test`);
    await page.getByLabel('Password').fill(info.password);
    await openServerFields();
    await page.locator('input[name=imapHost]').fill(info.host);
    await page.locator('input[name=imapPort]').fill(String(info.imapsPort));
    await page.locator('select[name=imapSecurity]').selectOption('ssl');
    await page.locator('input[name=smtpHost]').fill(info.host);
    await page.locator('input[name=smtpPort]').fill(String(info.smtpTlsPort));
    await page.locator('select[name=smtpSecurity]').selectOption('ssl');
    await page.getByLabel('User name (if not the address)').fill(info.user);
    await screenshot('setup');

    await page.getByRole('button', { name: 'Test connection' }).click();
    // Where the program cannot test connections yet, the form says so and the sync checks them.
    const imapResult = page.getByTestId('test-imap').or(page.getByTestId('test-missing'));
    await imapResult.waitFor(kWait);
    if ((await imapResult.getAttribute('data-testid')) === 'test-imap') {
      assert.match(await imapResult.getAttribute('class'), /\bok\b/, await imapResult.innerText());
    }

    await page.getByRole('button', { name: 'Add account' }).click();
    // The set-up hands over to the inbox once the first sync is complete.
    await page.getByRole('heading', { name: 'Inbox', level: 1 }).waitFor(kWait);
    await page.getByTestId('list-total').filter({ hasText: '5 messages' }).waitFor(kWait);
    await row('Welcome aboard').waitFor(kWait);
    await page.getByRole('navigation', { name: 'Mailboxes' }).getByRole('button', { name: /Sent/ }).waitFor(kWait);
  });

  it('opens a message with its headers, attachment and raw headers, and marks it read', async () => {
    const isUnread = async (subject) => /\bunread\b/.test(await row(subject).getAttribute('class'));
    assert.equal(await isUnread('Quarterly plan'), true);
    await openMessage('Quarterly plan');
    await page.getByText('Bruno Costa').first().waitFor(kWait);
    await page.getByRole('list', { name: 'Attachments' }).getByText('plan.txt').waitFor(kWait);
    const download = page.getByRole('link', { name: 'Download plan.txt' });
    assert.match(await download.getAttribute('href'), /^\/api\/download\/attachment\/\d+$/);
    const body = page.frameLocator('[data-testid=message-frame]');
    await body.getByText('quarterly plan').waitFor(kWait);
    await page.getByRole('button', { name: 'Show raw headers' }).click();
    await page.getByTestId('raw-headers').filter({ hasText: 'Message-ID: <plan@seed.test>' }).waitFor(kWait);
    await eventually(async () => !(await isUnread('Quarterly plan')), 'the row to turn read');
    await screenshot('reading');
  });

  it('moves through the list by keyboard, stars with S and opens with Enter', async () => {
    await page.keyboard.press('Escape');
    await page.getByText('Select a message to read it.').waitFor(kWait);
    const cursorRow = page.locator('[data-testid=message-row].cursor');
    const cursorSubject = async () => (await cursorRow.locator('.subject').innerText()).replace('Unread:', '').trim();
    // From "Quarterly plan" (the open one): down to "Welcome aboard", the end, then back up.
    await page.keyboard.press('j');
    assert.equal(await cursorSubject(), 'Welcome aboard');
    await page.keyboard.press('j');
    await page.keyboard.press('k');
    await page.keyboard.press('ArrowUp');
    const subject = await cursorSubject();
    assert.equal(subject, 'Lunch on Friday?');
    const star = cursorRow.getByRole('button', { name: 'Star' });
    assert.equal(await star.getAttribute('aria-pressed'), 'false');
    await page.keyboard.press('s');
    await cursorRow.locator('button[aria-label=Star][aria-pressed=true]').waitFor(kWait);
    await page.keyboard.press('Enter');
    await page.getByTestId('message-subject').filter({ hasText: subject }).waitFor(kWait);
  });

  it('shows hostile mail without running or loading anything, until images are allowed', async () => {
    consoleLines.length = 0;
    foreignRequests.length = 0;
    await openMessage('Hostile mail');
    const frame = page.frameLocator('[data-testid=message-frame]');
    await frame.locator('#hostile-text').waitFor(kWait);
    await page.getByTestId('remote-banner').waitFor(kWait);

    // Try what a reader might: the links and the form's button.
    await frame.locator('#js-link').click();
    await frame.locator('#data-link').click();
    await frame.locator('#form-submit').click();
    await page.waitForTimeout(500); // give anything that would run its chance

    const dom = await page.locator('[data-testid=message-frame]').evaluate((iframe) => ({
      sandbox: iframe.getAttribute('sandbox'),
      srcdoc: iframe.getAttribute('srcdoc'),
    }));
    assert.equal(dom.sandbox, 'allow-popups allow-popups-to-escape-sandbox');
    for (const forbidden of ['<script', '<iframe', '<form', '<object', 'onload=', 'onerror=', 'javascript:', 'http-equiv="refresh"', 'data:text/html']) {
      assert.ok(!dom.srcdoc.toLowerCase().includes(forbidden), `frame holds ${forbidden}`);
    }
    assert.equal(await frame.locator('#js-link').getAttribute('href'), null);
    assert.equal(await frame.locator('#data-link').getAttribute('href'), null);
    assert.equal(await frame.locator('#web-link').getAttribute('target'), '_blank');
    assert.equal(await frame.locator('#hostile-text').count(), 1, 'the frame did not navigate away');
    assert.deepEqual(consoleLines.filter((l) => /ran/.test(l)), []);
    assert.deepEqual(foreignRequests, []);
    assert.equal(page.url().startsWith(server.origin), true);
    await screenshot('hostile');

    await page.getByTestId('load-remote').click();
    await eventually(() => foreignRequests.some((u) => u.startsWith('http://images.example/')), 'the allowed image to be requested');
    assert.deepEqual(consoleLines.filter((l) => /ran/.test(l)), []);
    assert.ok(!foreignRequests.some((u) => /refresh\.example|frames\.example|forms\.example|objects\.example/.test(u)), foreignRequests.join(' '));
  });

  it('searches with highlighted snippets and opens a hit', async () => {
    const search = page.getByRole('searchbox', { name: 'Search mail' });
    await search.fill('harbour');
    await search.press('Enter');
    await page.getByRole('heading', { name: 'Results for “harbour”' }).waitFor(kWait);
    await row('Harbour photos').waitFor(kWait);
    const marks = await page.locator('[data-testid=message-row] mark').allInnerTexts();
    assert.ok(marks.some((m) => m.toLowerCase() === 'harbour'), `marks: ${marks}`);
    await screenshot('search');
    await openMessage('Harbour photos');
    await page.keyboard.press('Escape');
    await page.getByRole('heading', { name: 'Inbox', level: 1 }).waitFor(kWait);
  });

  it('replies inline and the SMTP server receives the answer, threaded', async () => {
    await openMessage('Welcome aboard');
    await page.getByTestId('reply').click();
    const composer = page.getByTestId('composer');
    await composer.waitFor(kWait);
    assert.match(await composer.getByLabel('To').inputValue(), /alice@example\.test/);
    assert.equal(await composer.getByLabel('Subject').inputValue(), 'Re: Welcome aboard');
    const body = composer.getByLabel('Message', { exact: true });
    assert.match(await body.inputValue(), /wrote:\n> /);
    await body.press('Control+Home');
    await body.pressSequentially('Glad to be here.');
    await screenshot('compose-inline');
    assert.deepEqual(await axeViolations(), []);
    await body.press('Control+Enter');
    await page.getByTestId('undo-send').waitFor(kWait);
    await composer.waitFor({ state: 'detached', ...kWait });
    await eventually(async () => (await servers.received('alice@example.test')).length === 1, 'the reply to reach the SMTP server');
    const [mail] = await servers.received('alice@example.test');
    assert.match(mail.data, /^Subject: Re: Welcome aboard\r?$/m);
    assert.match(mail.data, /^In-Reply-To: /m);
    assert.match(mail.data, /Glad to be here\./);
    await page.getByText('Message sent').waitFor(kWait);
  });

  it('undoes a send within the delay: nothing reaches the server and the message comes back', async () => {
    await page.getByRole('button', { name: 'New message' }).click();
    const dialog = page.getByRole('dialog', { name: 'Write a message' });
    await dialog.waitFor(kWait);
    await dialog.getByLabel('To').fill('undone@dest.test');
    await dialog.getByLabel('Subject').fill('Never sent');
    await dialog.getByLabel('Message', { exact: true }).fill('Second thoughts.');
    await screenshot('compose-dialog');
    assert.deepEqual(await axeViolations(), []);
    await dialog.getByRole('button', { name: 'Send', exact: true }).click();
    const countdown = page.getByTestId('undo-send');
    await countdown.waitFor(kWait);
    await countdown.getByRole('button', { name: 'Undo' }).click();
    await dialog.waitFor(kWait);
    assert.equal(await dialog.getByLabel('To').inputValue(), 'undone@dest.test');
    assert.equal(await dialog.getByLabel('Message', { exact: true }).inputValue(), 'Second thoughts.');

    // A later send to another address arrives after the undone one would have: proof by order,
    // not by waiting a while.
    await dialog.getByLabel('To').fill('kept@dest.test');
    await dialog.getByLabel('Message', { exact: true }).press('Control+Enter');
    await eventually(async () => (await servers.received('kept@dest.test')).length === 1, 'the kept message to arrive');
    assert.deepEqual(await servers.received('undone@dest.test'), []);
  });

  it('keeps a closed message as a draft and opens it again from Drafts', async () => {
    await page.keyboard.press('Control+n');
    const dialog = page.getByRole('dialog', { name: 'Write a message' });
    await dialog.waitFor(kWait);
    await dialog.getByLabel('To').fill('later@dest.test');
    await dialog.getByLabel('Subject').fill('Half written');
    await dialog.getByLabel('Message', { exact: true }).fill('To be continued.');
    await dialog.getByRole('button', { name: 'Close and keep as draft' }).click();
    await page.getByText('Draft saved').waitFor(kWait);
    await page.getByRole('navigation', { name: 'Mailboxes' }).getByRole('button', { name: /^Drafts/ }).click();
    await openMessage('Half written');
    await page.getByTestId('edit-draft').click();
    await dialog.waitFor(kWait);
    assert.equal(await dialog.getByLabel('To').inputValue(), 'later@dest.test');
    assert.equal(await dialog.getByLabel('Message', { exact: true }).inputValue(), 'To be continued.');
    await dialog.getByRole('button', { name: 'Discard' }).click();
    await row('Half written').waitFor({ state: 'detached', ...kWait });
    await page.getByRole('navigation', { name: 'Mailboxes' }).getByRole('button', { name: /^Inbox/ }).click();
    await page.getByRole('heading', { name: 'Inbox', level: 1 }).waitFor(kWait);
  });

  it('sends later: the message waits in Scheduled until sending is cancelled', async () => {
    await page.getByRole('button', { name: 'New message' }).click();
    const dialog = page.getByRole('dialog', { name: 'Write a message' });
    await dialog.getByLabel('To').fill('tomorrow@dest.test');
    await dialog.getByLabel('Subject').fill('Morning note');
    await dialog.getByRole('button', { name: 'Send later' }).click();
    await dialog.getByRole('button', { name: /^Tomorrow morning/ }).click();
    await dialog.waitFor({ state: 'detached', ...kWait });
    await page.getByText(/^Message scheduled for/).waitFor(kWait);
    const mailboxes = page.getByRole('navigation', { name: 'Mailboxes' });
    await mailboxes.getByRole('button', { name: /^Scheduled/ }).click();
    await page.getByRole('heading', { name: 'Scheduled', level: 1 }).waitFor(kWait);
    await openMessage('Morning note');
    await page.getByTestId('later-state').getByText(/^Sends /).waitFor(kWait);
    await page.getByRole('button', { name: 'Cancel sending' }).click();
    await row('Morning note').waitFor({ state: 'detached', ...kWait });
    assert.deepEqual(await servers.received('tomorrow@dest.test'), []);
    await mailboxes.getByRole('button', { name: /^Inbox/ }).click();
    await page.getByRole('heading', { name: 'Inbox', level: 1 }).waitFor(kWait);
  });

  it('creates a filter from a message, previews it and applies it to the mail already there', async () => {
    await openMessage('Quarterly plan');
    // Another row's preview mentions the quarterly plan: go by the subject line.
    const planRow = page.getByTestId('message-row').filter({ has: page.locator('.subject', { hasText: 'Quarterly plan' }) });
    const pin = planRow.getByRole('button', { name: 'Pin' });
    assert.equal(await pin.getAttribute('aria-pressed'), 'false');
    await page.getByTestId('filter-from-message').click();
    const editor = page.getByRole('dialog', { name: 'New filter' });
    await editor.waitFor(kWait);
    assert.match(await editor.getByLabel('Name').inputValue(), /Quarterly plan/);
    await editor.getByTestId('filter-preview').filter({ hasText: '1 stored message matches now.' }).waitFor(kWait);
    const save = editor.getByRole('button', { name: 'Save and apply to existing mail' });
    assert.equal(await save.isDisabled(), true, 'a rule without an action cannot be saved');
    await editor.getByRole('button', { name: 'Add action' }).click();
    await editor.getByLabel('Action', { exact: true }).selectOption('pin');
    await screenshot('filter-editor');
    assert.deepEqual(await axeViolations(), []);
    await save.click();
    await page.getByText('Filter applied: 1 of 1 matching messages changed.').waitFor(kWait);
    await editor.waitFor({ state: 'detached', ...kWait });
    await planRow.locator('button[aria-label=Pin][aria-pressed=true]').waitFor(kWait);
  });

  it('hides a folder from its menu and shows it again, and opens the account settings', async () => {
    const mailboxes = page.getByRole('navigation', { name: 'Mailboxes' });
    const spam = mailboxes.getByRole('button', { name: /^Spam/ });
    await spam.hover();
    await mailboxes.getByRole('button', { name: 'Actions for Spam' }).click();
    await mailboxes.getByRole('button', { name: 'Hide folder' }).click();
    await spam.waitFor({ state: 'detached', ...kWait });

    const address = `${servers.info.user}@nimbra.test`;
    const account = mailboxes.getByRole('region', { name: address });
    await account.getByRole('button', { name: `Actions for ${address}` }).click();
    await account.getByRole('button', { name: 'Show hidden folders' }).click();
    await spam.hover();
    await mailboxes.getByRole('button', { name: 'Actions for Spam' }).click();
    await mailboxes.getByRole('button', { name: 'Show folder' }).click();
    await account.getByRole('button', { name: `Actions for ${address}` }).click();
    await account.getByRole('button', { name: 'Show hidden folders' }).click();
    await spam.waitFor(kWait);

    await account.getByRole('button', { name: `Actions for ${address}` }).click();
    await account.getByRole('button', { name: 'Account settings' }).click();
    const dialog = page.getByRole('dialog', { name: /^Settings for / });
    await dialog.waitFor(kWait);
    await dialog.getByLabel('Your name').fill('Reader Test');
    await screenshot('account-settings');
    assert.deepEqual(await axeViolations(), []);
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached', ...kWait });
    await mailboxes.getByText('Reader Test').waitFor(kWait);
  });

  it('snoozes a message: it leaves the inbox, waits in Snoozed and comes back when unsnoozed', async () => {
    const mailboxes = page.getByRole('navigation', { name: 'Mailboxes' });
    await openMessage('Welcome aboard');
    await page.getByTestId('snooze').click();
    await page.getByRole('group', { name: 'Snooze' }).getByRole('button', { name: /^Tomorrow morning/ }).click();
    await page.getByText(/^Snoozed until/).first().waitFor(kWait);
    await row('Welcome aboard').waitFor({ state: 'detached', ...kWait });
    await page.getByTestId('list-total').filter({ hasText: '4 messages' }).waitFor(kWait);

    await mailboxes.getByRole('button', { name: /^Snoozed/ }).click();
    await page.getByRole('heading', { name: 'Snoozed', level: 1 }).waitFor(kWait);
    await openMessage('Welcome aboard');
    await page.getByTestId('later-state').getByText(/^Snoozed until/).waitFor(kWait);
    await page.getByTestId('later-state').getByRole('button', { name: 'Unsnooze' }).click();
    await row('Welcome aboard').waitFor({ state: 'detached', ...kWait });

    await mailboxes.getByRole('button', { name: /^Inbox/ }).click();
    await page.getByRole('heading', { name: 'Inbox', level: 1 }).waitFor(kWait);
    await row('Welcome aboard').waitFor(kWait);
    await page.getByTestId('list-total').filter({ hasText: '5 messages' }).waitFor(kWait);
  });

  it('sets a follow-up reminder: the message waits in Follow up until the reminder is removed', async () => {
    const mailboxes = page.getByRole('navigation', { name: 'Mailboxes' });
    await openMessage('Harbour photos');
    await page.locator('button[aria-expanded][aria-label="Follow up"]').click();
    await page.getByRole('group', { name: 'Follow up' }).getByRole('button', { name: /^Tomorrow/ }).click();
    await page.getByTestId('later-state').getByText(/^Follow-up reminder/).waitFor(kWait);

    await mailboxes.getByRole('button', { name: /^Follow up/ }).click();
    await page.getByRole('heading', { name: 'Follow up', level: 1 }).waitFor(kWait);
    await openMessage('Harbour photos');
    await page.getByTestId('later-state').getByRole('button', { name: 'Remove reminder' }).click();
    await row('Harbour photos').waitFor({ state: 'detached', ...kWait });

    await mailboxes.getByRole('button', { name: /^Inbox/ }).click();
    await page.getByRole('heading', { name: 'Inbox', level: 1 }).waitFor(kWait);
  });

  it('moves a message to the trash and the server follows', async () => {
    assert.equal(await servers.count('INBOX', 'Lunch'), 1);
    await openMessage('Lunch on Friday?');
    await page.getByTestId('trash-message').click();
    await row('Lunch on Friday?').waitFor({ state: 'detached', ...kWait });
    await page.getByTestId('list-total').filter({ hasText: '4 messages' }).waitFor(kWait);
    await eventually(async () => (await servers.count('INBOX', 'Lunch')) === 0, 'the message to leave INBOX on the server');
    await eventually(async () => (await servers.count('Trash', 'Lunch')) === 1, 'the message to reach Trash on the server');
  });

  it('cleans up a sender: its mail goes to the trash here and on the server', async () => {
    assert.equal(await servers.count('INBOX', 'Hostile'), 1);
    await openMessage('Hostile mail');
    await page.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('button', { name: 'Clean up sender' }).click();
    const dialog = page.getByRole('dialog', { name: 'Clean up sender' });
    await dialog.getByText('1 message from this sender in this folder.').waitFor(kWait);
    await dialog.getByRole('button', { name: 'Delete 1 from this sender' }).click();
    await page.getByText('1 message moved to the trash.').waitFor(kWait);
    await row('Hostile mail').waitFor({ state: 'detached', ...kWait });
    await eventually(async () => (await servers.count('INBOX', 'Hostile')) === 0, 'the message to leave INBOX on the server');
    await eventually(async () => (await servers.count('Trash', 'Hostile')) === 1, 'the message to reach Trash on the server');
  });

  it('shows a failed sync on its account with the reason and a retry', async () => {
    const { info } = servers;
    await page.getByRole('button', { name: 'Add account' }).click();
    await page.getByRole('heading', { name: 'Add an account' }).waitFor(kWait);
    await page.getByLabel('E-mail address').fill(`wrong-${info.user}@nimbra.test`);
    await page.getByLabel('Password').fill('not-the-password');
    await openServerFields();
    await page.locator('input[name=imapHost]').fill(info.host);
    await page.locator('input[name=imapPort]').fill(String(info.imapsPort));
    await page.locator('input[name=smtpHost]').fill(info.host);
    await page.locator('input[name=smtpPort]').fill(String(info.smtpTlsPort));
    await page.getByLabel('User name (if not the address)').fill(info.user);
    await page.getByRole('button', { name: 'Add account' }).last().click();

    const failure = page.getByTestId('sync-error');
    await failure.waitFor(kWait);
    const reason = await failure.getByTestId('sync-reason').innerText();
    assert.match(reason, /auth|password|credential|login/i);
    await page.getByRole('button', { name: 'Continue' }).click();

    const account = page.getByRole('region', { name: `wrong-${info.user}@nimbra.test` });
    await account.getByTestId('sync-error').waitFor(kWait);
    await account.getByRole('button', { name: 'Retry' }).click();
    await account.getByTestId('sync-error').waitFor(kWait);
    await screenshot('sync-failed');
  });

  it('ran without an uncaught error in the page', () => {
    assert.deepEqual(pageErrors, []);
  });
});

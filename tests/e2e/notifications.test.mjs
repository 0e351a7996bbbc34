// The desktop around the window: new mail announced through the desktop's notification server (the
// suite's own, on the program's private session bus), the click on it leading to that inbox, and
// the one-time question about starting with the computer.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { join } from 'node:path';
import { addAccountThroughForm } from './support/account.mjs';
import { artifactsDir, launchBrowser, startMailServers, startServer } from './support/harness.mjs';
import { appendMessages } from './support/imap-append.mjs';

const kWait = { timeout: 20_000 }; // bounds a failure only

const crlf = (s) => s.replace(/\r?\n/g, '\r\n');
const mail = (from, subject) =>
  crlf(
    `From: ${from}\nTo: reader@nimbra.test\nSubject: ${subject}\nDate: Mon, 14 Dec 2026 09:00:00 +0000\n` +
      `Message-ID: <${subject.replace(/\W+/g, '-')}@notify.test>\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\nHello.\n`,
  );

let servers;
let server;
let browser;
let page;
const pageErrors = [];

/** Waits until `probe` returns a truthy value and returns it; the bound is only for a failure. */
async function eventually(probe, what) {
  const end = Date.now() + kWait.timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

async function callBackEnd(method, ...args) {
  return page.evaluate(
    async ([m, a]) => {
      const res = await fetch(`/api/${m}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(a) });
      return res.json();
    },
    [method, args],
  );
}

describe('desktop integration', () => {
  before(async () => {
    servers = await startMailServers();
    server = await startServer({ env: { SSL_CERT_FILE: servers.info.caFile }, keyring: true, notifications: true });
    browser = await launchBrowser();
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 860 } });
    page = await context.newPage();
    page.on('pageerror', (err) => pageErrors.push(String(err)));
    await page.goto(server.url);
    await page.evaluate(() => localStorage.setItem('nimbramail-ui', JSON.stringify({ theme: 'light' })));
    await page.reload();
    await addAccountThroughForm(page, servers.info);
  });

  after(async () => {
    await page?.screenshot({ path: join(artifactsDir, 'notifications-last.png') }).catch(() => {});
    await browser?.close();
    await server?.stop();
    await servers?.stop();
    assert.deepEqual(pageErrors, []);
  });

  it('asks once whether to start with the computer, and keeps the answer', async () => {
    const prompt = page.getByRole('region', { name: 'Start with your computer?' });
    await prompt.waitFor(kWait);
    await page.screenshot({ path: join(artifactsDir, 'notifications-autostart-prompt.png') });
    await prompt.getByRole('button', { name: 'Not now' }).click();
    await prompt.waitFor({ state: 'detached', ...kWait });
    await page.reload();
    await page.getByRole('heading', { name: 'Inbox', level: 1 }).waitFor(kWait);
    // Give the page the time it took to ask the first time; it must not ask again.
    await page.waitForTimeout(1500);
    assert.equal(await prompt.count(), 0);
  });

  it('announces new inbox mail on the desktop and opens that inbox on a click', async () => {
    const accounts = await callBackEnd('ListAccounts');
    const account = accounts.result[0];
    const before = server.notifications.shown().length;
    await appendMessages(servers.info, 'INBOX', [mail('Ada Lovelace <ada@engines.test>', 'Analytical engine notes')]);
    const synced = await callBackEnd('SyncAccount', account.id);
    assert.equal(synced.error, undefined, JSON.stringify(synced));

    const shown = await eventually(
      () => server.notifications.shown().slice(before).find((n) => n.body.includes('Analytical engine notes')),
      'the new-mail notification',
    );
    assert.equal(shown.summary, account.displayName || account.emailAddress);
    assert.equal(shown.body, 'Ada Lovelace: Analytical engine notes');
    assert.equal(shown.hints['sound-name'], 'message-new-email');
    assert.ok(shown.actions.includes('default'));

    // Somewhere else in the program when the click comes.
    await page.getByRole('navigation', { name: 'Modules' }).getByRole('button', { name: 'Planner' }).click();
    await page.getByRole('heading', { name: 'Inbox', level: 1 }).waitFor({ state: 'detached', ...kWait });
    server.notifications.clickNewest();
    await page.getByRole('heading', { name: 'Inbox', level: 1 }).waitFor(kWait);
    await page.getByTestId('message-row').filter({ hasText: 'Analytical engine notes' }).waitFor(kWait);
  });

  it('lets the account silence the sound or announce every folder', async () => {
    const accounts = await callBackEnd('ListAccounts');
    const account = accounts.result[0];
    await page.getByRole('button', { name: `Actions for ${account.emailAddress}` }).click();
    await page.getByRole('button', { name: 'Account settings' }).click();
    const dialog = page.getByTestId('account-settings');
    await dialog.waitFor(kWait);
    await dialog.getByLabel('Play a sound').uncheck();
    await dialog.getByLabel('Announce new mail in').selectOption('all');
    await page.screenshot({ path: join(artifactsDir, 'notifications-account-settings.png') });
    await page.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached', ...kWait });
    const stored = await callBackEnd('GetAccountSettings', account.id);
    assert.equal(stored.result.notifications_sound, 'false');
    assert.equal(stored.result.notifications_scope, 'all');

    const before = server.notifications.shown().length;
    await appendMessages(servers.info, 'INBOX', [mail('Grace Hopper <grace@navy.test>', 'Compiler manual')]);
    await callBackEnd('SyncAccount', account.id);
    const shown = await eventually(
      () => server.notifications.shown().slice(before).find((n) => n.body.includes('Compiler manual')),
      'the silent notification',
    );
    assert.equal(shown.hints['suppress-sound'], true);
    assert.equal(shown.hints['sound-name'], undefined);
  });
});

// The set-up form against the program: an address at a provider the program knows fills in that
// provider's servers by itself. The domains are in the program's own provider table, so no DNS
// question is asked.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, startServer } from './support/harness.mjs';

const kWait = { timeout: 20_000 }; // bounds a failure only

let server;
let browser;
let page;

describe('account set-up', () => {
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

  for (const [address, name, imap, smtp] of [
    ['someone@outlook.com', 'Outlook', ['outlook.office365.com', '993', 'ssl'], ['smtp-mail.outlook.com', '587', 'starttls']],
    ['someone@icloud.com', 'iCloud', ['imap.mail.me.com', '993', 'ssl'], ['smtp.mail.me.com', '587', 'starttls']],
  ]) {
    it(`fills in the servers of ${name} from the address alone`, async () => {
      await page.reload();
      await page.getByRole('heading', { name: 'Add an account' }).waitFor(kWait);
      await page.getByLabel('E-mail address').fill(address);
      await page.getByLabel('Password').focus(); // leaving the address field starts the look-up
      await page.getByRole('status').filter({ hasText: `Settings found for ${name}.` }).waitFor(kWait);
      const toggle = page.getByRole('button', { name: /server settings/i });
      if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
      const value = (selector) => page.locator(selector).inputValue();
      assert.deepEqual(
        [await value('input[name=imapHost]'), await value('input[name=imapPort]'), await value('select[name=imapSecurity]')],
        imap,
      );
      assert.deepEqual(
        [await value('input[name=smtpHost]'), await value('input[name=smtpPort]'), await value('select[name=smtpSecurity]')],
        smtp,
      );
    });
  }
});

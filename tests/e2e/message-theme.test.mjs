// Mail in the dark theme against the program and the suite's real Dovecot: a text body and simple
// HTML turn light on dark, a designed newsletter keeps its own colours, and the light theme shows
// all three as they were written. Screenshots: test-artifacts/message-theme-<kind>-<theme>.png.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { join } from 'node:path';
import { artifactsDir, launchBrowser, startMailServers, startServer } from './support/harness.mjs';
import { addAccountThroughForm, useTheme } from './support/account.mjs';
import { appendMessages } from './support/imap-append.mjs';

const kWait = { timeout: 20_000 }; // bounds a failure only

const mail = (subject, type, body) =>
  `From: Theme Check <theme@example.test>\nTo: reader@nimbra.test\nSubject: ${subject}\nDate: Sun, 13 Dec 2026 09:00:00 +0000\n` +
  `Message-ID: <${subject.replace(/\W/g, '')}@theme.test>\nMIME-Version: 1.0\nContent-Type: ${type}; charset=utf-8\n\n${body}\n`;

const kNewsletter = `<html><head><style>
.wrap { max-width: 560px; margin: 0 auto; font-family: Georgia, serif; }
.hero { background: #0b3d2e; color: #f5f0e6; padding: 28px; }
.hero h1 { margin: 0 0 8px; font-size: 26px; }
.cta { display: inline-block; background: #ffd54f; color: #1b1b1b; padding: 10px 18px; text-decoration: none; border-radius: 4px; }
.card { background: #ffffff; color: #333333; padding: 20px 28px; }
.foot { color: #8a8a8a; font-size: 12px; padding: 12px 28px; }
</style></head><body bgcolor="#efe9dc">
<div class="wrap">
  <div class="hero"><h1>The Harbour Gazette</h1><p>Autumn on the waterfront: walks, markets and the new ferry.</p>
  <a class="cta" href="https://www.example.org/autumn">Read the issue</a></div>
  <div class="card"><h2>Market days</h2><p>Stalls open every Saturday from nine. Bring a basket.</p></div>
  <div class="foot">You receive this because you signed up at example.org.</div>
</div></body></html>`;

const kFixtures = {
  text: { subject: 'Theme plain text', message: mail('Theme plain text', 'text/plain', 'Plain words on a page.\n\n> A quoted line from earlier.\n\nSee https://www.example.org/'), probe: 'Plain words on a page.' },
  simple: {
    subject: 'Theme simple HTML',
    message: mail('Theme simple HTML', 'text/html', '<p>Simple <b>HTML</b> with <a href="https://www.example.org/">a link</a>.</p><blockquote>An earlier reply.</blockquote>'),
    probe: 'with',
  },
  newsletter: { subject: 'Theme newsletter', message: mail('Theme newsletter', 'text/html', kNewsletter), probe: 'Market days' },
};

let servers;
let server;
let browser;
let page;

async function open(kind) {
  const { subject, probe } = kFixtures[kind];
  await page.getByTestId('message-row').filter({ hasText: subject }).getByRole('button', { name: new RegExp(subject) }).first().click();
  await page.getByTestId('message-subject').filter({ hasText: subject }).waitFor(kWait);
  await page.frameLocator('[data-testid=message-frame]').getByText(probe).first().waitFor(kWait);
}

/** The frame body's background and text colour as painted. */
function frameColours() {
  return page
    .frameLocator('[data-testid=message-frame]')
    .locator('body')
    .evaluate((b) => ({ background: getComputedStyle(b).backgroundColor, color: getComputedStyle(b).color }));
}

describe('message frame and theme', () => {
  before(async () => {
    servers = await startMailServers();
    await appendMessages(servers.info, 'INBOX', Object.values(kFixtures).map((f) => f.message));
    server = await startServer({ env: { SSL_CERT_FILE: servers.info.caFile }, keyring: true });
    browser = await launchBrowser();
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 860 } });
    page = await context.newPage();
    await page.goto(server.url);
    await page.evaluate(() => localStorage.setItem('nimbramail-ui', JSON.stringify({ theme: 'light' })));
    await page.reload();
    await addAccountThroughForm(page, servers.info);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await servers?.stop();
  });

  const kWhite = 'rgb(255, 255, 255)';
  const kDark = 'rgb(27, 29, 33)';
  const kNewsletterBg = 'rgb(239, 233, 220)';

  for (const [kind, lightBg, darkBg] of [
    ['text', kWhite, kDark],
    ['simple', kWhite, kDark],
    ['newsletter', kNewsletterBg, kNewsletterBg],
  ]) {
    it(`shows the ${kind} fixture in its colours in both themes`, async () => {
      for (const [theme, background] of [['light', lightBg], ['dark', darkBg]]) {
        await useTheme(page, theme);
        await open(kind);
        const colours = await frameColours();
        assert.equal(colours.background, background, `${kind} in ${theme}`);
        if (theme === 'dark' && kind !== 'newsletter') assert.notEqual(colours.color, 'rgb(31, 35, 40)');
        await page.screenshot({ path: join(artifactsDir, `message-theme-${kind}-${theme}.png`) });
      }
      await useTheme(page, 'light');
    });
  }
});

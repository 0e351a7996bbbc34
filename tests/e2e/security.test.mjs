// The security banner in a real browser against the program and the suite's real Dovecot: a
// spoofed sender, a misleading link and a disguised program each explain themselves, and a clean
// message shows no banner at all.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { artifactsDir, launchBrowser, repoRoot, startMailServers, startServer } from './support/harness.mjs';
import { addAccountThroughForm, useTheme } from './support/account.mjs';
import { appendMessages } from './support/imap-append.mjs';

const kWait = { timeout: 20_000 }; // bounds a failure; locators wait for the condition itself

const crlf = (s) => s.replace(/\r?\n/g, '\r\n');
const mail = (headers, body) =>
  crlf(`To: reader@nimbra.test\nDate: Sat, 12 Dec 2026 10:00:00 +0000\nMIME-Version: 1.0\n${headers}\n\n${body}\n`);

// One message per kind of finding, and one without any.
const kMessages = [
  mail(
    'From: "service@paypal.com" <alerts@pay-pal-secure.test>\nSubject: Your account is on hold\nMessage-ID: <spoof@security.test>\nContent-Type: text/plain; charset=utf-8',
    'Confirm your details today or lose access.',
  ),
  mail(
    'From: Online Banking <news@bank.test>\nSubject: Please sign in again\nMessage-ID: <link@security.test>\nContent-Type: text/html; charset=utf-8',
    '<p>Your session expired. <a href="http://login.bank-verify.test/session">https://www.bank.test/login</a></p>',
  ),
  mail(
    'From: Billing <billing@supplier.test>\nSubject: Invoice for December\nMessage-ID: <attach@security.test>\nContent-Type: multipart/mixed; boundary="sec1"',
    '--sec1\nContent-Type: text/plain; charset=utf-8\n\nThe invoice is attached.\n' +
      '--sec1\nContent-Type: application/octet-stream; name="invoice.pdf.exe"\nContent-Disposition: attachment; filename="invoice.pdf.exe"\nContent-Transfer-Encoding: base64\n\n' +
      'TVqQAAMAAAAEAAAA//8AALgAAAAAAAAAQAAAAAAAAAA=\n--sec1--',
  ),
  mail(
    'From: Carla Diaz <carla@example.test>\nSubject: Minutes of the meeting\nMessage-ID: <clean@security.test>\nContent-Type: text/html; charset=utf-8',
    '<p>The minutes are on <a href="https://www.example.org/minutes">https://www.example.org/minutes</a>.</p>',
  ),
];

let servers;
let server;
let browser;
let page;
const pageErrors = [];

async function screenshot(name) {
  for (const theme of ['light', 'dark']) {
    await useTheme(page, theme);
    await page.screenshot({ path: join(artifactsDir, `security-${name}-${theme}.png`) });
  }
  await useTheme(page, 'light');
}

const axeSource = readFileSync(createRequire(join(repoRoot, 'frontend', 'package.json')).resolve('axe-core/axe.min.js'), 'utf8');

/** What axe-core finds wrong with the banner, in both themes. */
async function bannerViolations() {
  await page.evaluate(axeSource);
  const found = [];
  for (const theme of ['light', 'dark']) {
    await useTheme(page, theme);
    const result = await page.evaluate(() =>
      window.axe.run({ include: [['[data-testid=security-banner]']] }, { resultTypes: ['violations'], runOnly: ['wcag2a', 'wcag2aa', 'best-practice'] }),
    );
    for (const v of result.violations) found.push(`${theme} ${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  }
  await useTheme(page, 'light');
  return found;
}

async function openMessage(subject) {
  const row = page.getByTestId('message-row').filter({ hasText: subject });
  await row.getByRole('button', { name: new RegExp(subject) }).first().click();
  await page.getByTestId('message-subject').filter({ hasText: subject }).waitFor(kWait);
}

/** The banner's findings once it has answered: [type, text] for each. */
async function findings() {
  const banner = page.getByTestId('security-banner');
  await banner.waitFor(kWait);
  return banner.getByTestId('security-warning').evaluateAll((els) => els.map((el) => [el.dataset.type, el.textContent]));
}

describe('security banner', () => {
  before(async () => {
    servers = await startMailServers();
    await appendMessages(servers.info, 'INBOX', kMessages);
    server = await startServer({ env: { SSL_CERT_FILE: servers.info.caFile }, keyring: true });
    browser = await launchBrowser();
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 860 } });
    page = await context.newPage();
    page.on('pageerror', (err) => pageErrors.push(String(err)));
    await page.goto(server.url);
    await page.evaluate(() => localStorage.setItem('nimbramail-ui', JSON.stringify({ theme: 'light' })));
    await page.reload();

    // The account comes through the set-up form, as a user adds it.
    await addAccountThroughForm(page, servers.info);
    await page.getByTestId('message-row').filter({ hasText: 'Minutes of the meeting' }).waitFor(kWait);
  });

  after(async () => {
    await page?.screenshot({ path: join(artifactsDir, 'security-last.png') }).catch(() => {});
    await browser?.close();
    await server?.stop();
    await servers?.stop();
  });

  it('explains a sender whose name carries another domain', async () => {
    await openMessage('Your account is on hold');
    const found = await findings();
    assert.equal(await page.getByTestId('security-banner').getAttribute('data-severity'), 'danger');
    const [type, text] = found.find(([t]) => t === 'sender_mismatch') ?? [];
    assert.equal(type, 'sender_mismatch', JSON.stringify(found));
    assert.match(text, /pretends to be someone else/);
    assert.match(text, /service@paypal\.com/);
    assert.match(text, /alerts@pay-pal-secure\.test/);
    await screenshot('sender');
  });

  it('explains a link whose text names another host', async () => {
    await openMessage('Please sign in again');
    const found = await findings();
    const [, text] = found.find(([t]) => t === 'suspicious_link') ?? [];
    assert.ok(text, JSON.stringify(found));
    assert.match(text, /Link text shows\s*www\.bank\.test/);
    assert.match(text, /Really goes to\s*login\.bank-verify\.test/);
    // The body paints as it always does, next to the banner.
    await page.frameLocator('[data-testid=message-frame]').getByText('Your session expired.').waitFor(kWait);
    await screenshot('link');
  });

  it('explains a program disguised as a document, and the details fold away by keyboard', async () => {
    await openMessage('Invoice for December');
    const found = await findings();
    const [, text] = found.find(([t]) => t === 'disguised_executable') ?? [];
    assert.ok(text, JSON.stringify(found));
    assert.match(text, /invoice\.pdf\.exe/);
    assert.match(text, /a PDF document/);
    assert.match(text, /\.exe/);
    await screenshot('attachment');
    assert.deepEqual(await bannerViolations(), []);
    const toggle = page.getByTestId('security-toggle');
    await toggle.focus();
    await page.keyboard.press('Enter');
    assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
    assert.equal(await page.getByTestId('security-warning').first().isVisible(), false);
  });

  it('shows no banner for a clean message', async () => {
    await openMessage('Minutes of the meeting');
    await page.frameLocator('[data-testid=message-frame]').getByText('The minutes are on').waitFor(kWait);
    // The analysis of the clean message has answered: the page asked and got an empty list.
    const answer = await page.evaluate(async () => {
      const id = Number(document.querySelector("[data-testid=message-row].open")?.getAttribute('data-id'));
      const res = await fetch('/api/AnalyzeMessageSecurity', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify([id]) });
      return res.json();
    });
    assert.deepEqual(answer.result?.warnings, [], JSON.stringify(answer));
    assert.equal(await page.getByTestId('security-banner').count(), 0);
    assert.deepEqual(pageErrors, []);
  });
});

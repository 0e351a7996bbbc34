// Getting in and going away: a page opened without the address that carries the token explains
// how to get in and stops calling; after Quit the page stops reconnecting its event stream; and
// no load asks for a file the program does not have (the icon included).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { join } from 'node:path';
import { artifactsDir, launchBrowser, startServer } from './support/harness.mjs';

const kWait = { timeout: 15_000 }; // bounds a failure; locators wait for the condition itself
// Longer than the stream's first reconnect pauses and the server's "retry: 2000": a page that
// keeps retrying sends a request within it.
const kQuietFor = 6_000;

let server;
let browser;

// Every response of the page with status 400 or above, as "status path".
function failedResponses(page) {
  const failed = [];
  page.on('response', (res) => {
    if (res.status() >= 400) failed.push(`${res.status()} ${new URL(res.url()).pathname}`);
  });
  return failed;
}

// Resolves with the first request whose path matches, or null when none comes within kQuietFor.
function nextRequest(page, pattern) {
  return page
    .waitForRequest((req) => pattern.test(new URL(req.url()).pathname), { timeout: kQuietFor })
    .then((req) => new URL(req.url()).pathname)
    .catch(() => null);
}

describe('access and quitting', () => {
  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  for (const locale of ['en-US', 'es-ES']) {
    it(`without its token the page says how to get in and calls nothing more (${locale})`, async () => {
      const context = await browser.newContext({ locale, viewport: { width: 1280, height: 800 } });
      const page = await context.newPage();
      const failed = failedResponses(page);
      await page.goto(server.origin + '/');
      const title = locale === 'en-US' ? 'Open NimbraMail from its link' : 'Abre NimbraMail desde su enlace';
      await page.getByRole('heading', { level: 1, name: title }).waitFor(kWait);
      const example = await page.getByTestId('access-example').textContent();
      assert.equal(example, `${server.origin}/?token=…`);
      assert.match(await page.locator('main').textContent(), /nimbramail serve/);
      assert.equal(await page.getByRole('navigation').count(), 0, 'the shell is not shown');

      assert.equal(await nextRequest(page, /^\/api\//), null, 'no call and no event stream retries');
      // The one refused call is the access probe; nothing else failed to load.
      assert.deepEqual(failed, ['401 /api/GetAppVersion']);
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(artifactsDir, `access-${locale}.png`) });
      await context.close();
    });
  }

  // Last: it ends the server.
  it('with its token the page loads cleanly, and after Quit the event stream stays closed', async () => {
    const context = await browser.newContext({ locale: 'en-US' });
    const page = await context.newPage();
    const failed = failedResponses(page);
    await page.goto(server.url);
    await page.getByRole('navigation', { name: 'Modules' }).waitFor(kWait);
    assert.deepEqual(failed, [], 'no 404 for the icon or anything else');
    // Headless Chromium may not fetch icons by itself: fetch the page's own icon as a tab would.
    const icon = await page.locator('link[rel="icon"]').getAttribute('href');
    const fetched = await page.request.get(new URL(icon, server.origin).href);
    assert.equal(fetched.status(), 200);
    assert.equal(fetched.headers()['content-type'], 'image/svg+xml');

    await page.keyboard.press('Control+Q');
    await page.getByText('NimbraMail has quit').waitFor(kWait);
    assert.equal(await nextRequest(page, /^\/api\/events$/), null, 'the stream does not reconnect');
    await context.close();
  });
});

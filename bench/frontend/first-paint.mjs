// First paint of the app shell in Debian's Chromium, read from the browser's own performance
// timing: first paint, first contentful paint, DOMContentLoaded, load, and the moment the
// navigation rail is in the page. Each run uses a fresh browser context (cold cache).
//   node bench/frontend/first-paint.mjs [runs]    (NIMBRA_E2E_SERVER=mock for the stand-in)
import { launchBrowser, startServer } from '../../tests/e2e/support/harness.mjs';

const runs = Number(process.argv[2]) || 15;
const server = await startServer();
const browser = await launchBrowser();
const samples = [];
try {
  // The first context earns the cookie; later contexts get it copied so every run is a cold
  // page load with a valid session.
  const first = await browser.newContext();
  const p0 = await first.newPage();
  await p0.goto(server.url);
  await p0.getByRole('navigation').first().waitFor();
  const cookies = await first.cookies();
  await first.close();

  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addCookies(cookies);
    await context.addInitScript(() => {
      new MutationObserver((_, obs) => {
        if (document.querySelector('nav')) {
          window.__railAt = performance.now();
          obs.disconnect();
        }
      }).observe(document, { childList: true, subtree: true });
    });
    const page = await context.newPage();
    await page.goto(server.origin + '/', { waitUntil: 'load' });
    await page.waitForFunction(() => window.__railAt !== undefined && performance.getEntriesByType('paint').length >= 2);
    samples.push(
      await page.evaluate(() => {
        const paint = Object.fromEntries(performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]));
        const nav = performance.getEntriesByType('navigation')[0];
        return {
          firstPaint: paint['first-paint'],
          firstContentfulPaint: paint['first-contentful-paint'],
          domContentLoaded: nav.domContentLoadedEventEnd,
          load: nav.loadEventEnd,
          railInPage: window.__railAt,
        };
      }),
    );
    await context.close();
  }
} finally {
  await browser.close();
  await server.stop();
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
console.log(`${runs} cold loads of ${process.env.NIMBRA_E2E_SERVER === 'mock' ? 'the stand-in server' : 'nimbramail serve'}; milliseconds from navigation start`);
console.log('metric'.padEnd(24), 'median'.padStart(8), 'min'.padStart(8), 'max'.padStart(8));
for (const key of Object.keys(samples[0])) {
  const xs = samples.map((s) => s[key]);
  console.log(key.padEnd(24), median(xs).toFixed(1).padStart(8), Math.min(...xs).toFixed(1).padStart(8), Math.max(...xs).toFixed(1).padStart(8));
}

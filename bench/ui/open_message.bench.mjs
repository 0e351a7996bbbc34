// Opening a stored message against the real program (`nimbramail serve`) and the suite's real
// Dovecot, in Debian's Chromium: from the click on its row to its body painted in the frame (two
// animation frames after its document has loaded). Each message is opened once first, so its body
// is stored; the timed openings read it from the store. Needs build/test/src/nimbramail with
// frontend/dist and build/test/tests/mail_servers. Run: node bench/ui/open_message.bench.mjs
import { launchBrowser, startMailServers, startServer } from '../../tests/e2e/support/harness.mjs';
import { addAccountThroughForm } from '../../tests/e2e/support/account.mjs';
import { appendMessages } from '../../tests/e2e/support/imap-append.mjs';

const kCount = 6;
const kRuns = Number(process.env.BENCH_RUNS || 4);
const subject = (i) => `Stored message ${i}`;
const messages = Array.from({ length: kCount }, (_, i) =>
  `From: Bench <bench@example.test>\nTo: reader@nimbra.test\nSubject: ${subject(i)}\nDate: Sun, 13 Dec 2026 1${i}:00:00 +0000\n` +
  `Message-ID: <open${i}@bench.test>\nMIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n` +
  `<h1>Body ${i}</h1><p>${'A paragraph of a stored message, long enough to wrap a few lines. '.repeat(30)}</p>\n`,
);

const servers = await startMailServers();
await appendMessages(servers.info, 'INBOX', messages);
const server = await startServer({ env: { SSL_CERT_FILE: servers.info.caFile }, keyring: true });
const browser = await launchBrowser();
try {
  const page = await (await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 900 } })).newPage();
  await page.goto(server.url);
  await addAccountThroughForm(page, servers.info);
  const rowButton = (i) => page.getByTestId('message-row').filter({ hasText: subject(i) }).locator('button.main');
  const bodyHeading = (i) => page.frameLocator('[data-testid=message-frame]').getByRole('heading', { name: `Body ${i}`, exact: true });
  for (let i = 0; i < kCount; i++) {
    await rowButton(i).click();
    await bodyHeading(i).waitFor();
  }
  const opens = [];
  for (let run = 0; run < kRuns; run++) {
    for (let i = 0; i < kCount; i++) {
      const id = await page.getByTestId('message-row').filter({ hasText: subject(i) }).getAttribute('data-id');
      // The clock starts in the page at the click and stops two frames after the frame's new
      // document has loaded (the sandbox keeps its inside unreadable from the page).
      const ms = await page.evaluate(
        (id) =>
          new Promise((resolve) => {
            const old = document.querySelector('[data-testid=message-frame]');
            const start = performance.now();
            const done = () =>
              requestAnimationFrame(() =>
                requestAnimationFrame(() => {
                  const calls = performance
                    .getEntriesByType('resource')
                    .filter((e) => e.startTime >= start && e.name.includes('/api/'))
                    .map((e) => `${e.name.split('/api/')[1]} +${(e.startTime - start).toFixed(0)} ${e.duration.toFixed(0)}ms`);
                  resolve({ ms: performance.now() - start, calls });
                }),
              );
            // The frame either loads a new document or is replaced by a new frame.
            old?.addEventListener('load', done, { once: true });
            const watch = new MutationObserver(() => {
              const frame = document.querySelector('[data-testid=message-frame]');
              if (!frame || frame === old) return;
              watch.disconnect();
              frame.addEventListener('load', done, { once: true });
            });
            watch.observe(document.body, { childList: true, subtree: true });
            document.querySelector(`[data-testid=message-row][data-id="${id}"] button.main`).click();
          }),
        id,
      );
      await bodyHeading(i).waitFor();
      opens.push(ms.ms);
      if (process.env.BENCH_VERBOSE) console.error(ms.ms.toFixed(0), ms.calls.join(', '));
    }
  }
  const sorted = [...opens].sort((a, b) => a - b);
  console.log(JSON.stringify({
    openStoredMessageMs: { median: +sorted[Math.floor(sorted.length / 2)].toFixed(1), p90: +sorted[Math.floor(sorted.length * 0.9)].toFixed(1), max: +sorted.at(-1).toFixed(1), runs: opens.length },
  }, null, 2));
} finally {
  await browser.close();
  await server.stop();
  await servers.stop();
}

// How the mail screen copes with a folder of 100,000 messages, in Debian's Chromium: the time from
// clicking the folder to its first rows painted, the longest frame while scrolling from top to
// bottom, and the time from clicking a message whose body is stored to its body painted.
// The page is the built front end served by the test stand-in; the back end's answers come from
// a synthetic mailbox, so the figures are the page's own. Run: node bench/ui/mail_list.bench.mjs
import { launchBrowser, startServer } from '../../tests/e2e/support/harness.mjs';

const kMessages = Number(process.env.BENCH_MESSAGES || 100_000);
const now = Date.parse('2026-12-14T12:00:00Z');

function row(i) {
  return {
    id: i + 1, folderId: 2, accountId: 1, subject: `Message number ${i + 1} about the harbour project`,
    from: { name: `Sender ${i % 977}`, address: `sender${i % 977}@example.test` }, to: null,
    date: new Date(now - i * 60_000).toISOString(), size: 2048, previewText: 'A line of preview text for the list.',
    isRead: i % 3 !== 0, isStarred: i % 17 === 0, isAnswered: false, isPinned: false, hasAttachments: i % 11 === 0,
    contentFetched: true, category: 0, splitId: 0, updatedAt: '', movedAt: '',
  };
}

const folder = (id, name, type, count) => ({
  id, accountId: 1, name, fullPath: name, folderType: type, messageCount: count, unreadCount: 0, sortOrder: id,
  isVisible: true, createdAt: '', updatedAt: '',
});

const answers = {
  GetAppVersion: () => 'bench',
  ListAccounts: () => [{ id: 1, displayName: 'Bench', emailAddress: 'bench@example.test', accountType: 'imap', authMethod: 'password',
    smtpSettings: { host: 'x', port: 1, security: 'ssl' }, username: 'bench', isEnabled: true, sortOrder: 0, signatureHtml: '',
    signatureText: '', accountPurpose: 'personal', createdAt: '', updatedAt: '' }],
  ListFolders: () => [folder(1, 'INBOX', 'inbox', 3), folder(2, 'Archive', 'archive', kMessages)],
  GetUnifiedFolderCounts: () => [],
  GetGeneralSettings: () => ({ undoSendDelaySeconds: 5, followUpDefaultDays: 3 }),
  GetAutostartEnabled: () => false,
  GetPendingScheduledCount: () => 0,
  ListInboxSplits: () => [],
  GetSplitTabCounts: () => [],
  GetAccountSettings: () => ({}),
  ListMessages: ([req]) => {
    const total = req.folderId === 2 ? kMessages : 3;
    const messages = [];
    for (let i = req.offset; i < Math.min(total, req.offset + req.limit); i++) messages.push(row(i));
    return { messages, totalCount: total, limit: req.limit, offset: req.offset };
  },
  GetMessage: ([id]) => ({ ...row(id - 1), messageId: '', uid: id, cc: null, bcc: null, replyTo: null, bodyText: '',
    bodyHtml: `<h1>Message ${id}</h1><p>${'Body text of a stored message. '.repeat(40)}</p>`, isDraft: false, isDeleted: false, isRead: true, createdAt: '' }),
  GetMessageHTMLWithCID: ([id]) => `<h1>Message ${id}</h1><p>${'Body text of a stored message. '.repeat(40)}</p>`,
  UpdateMessageFlags: () => null,
};

process.env.NIMBRA_E2E_SERVER = 'mock';
const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
  // The event stream stays with the stand-in; only calls are answered here.
  await page.route((url) => url.pathname.startsWith('/api/') && url.pathname !== '/api/events', async (route) => {
    const method = new URL(route.request().url()).pathname.slice(5);
    const args = JSON.parse(route.request().postData() || '[]');
    const body = method in answers ? { result: answers[method](args) } : { error: 'service not initialized', code: 'unavailable' };
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify(body) });
  });
  page.on('pageerror', (e) => console.error('page error', e));
  await page.goto(server.url);
  await page.getByTestId('folder-1-INBOX').waitFor();
  await page.getByTestId('message-row').first().waitFor();

  // Folder click to first rows painted: the click and the clock start in the page; the clock
  // stops two animation frames after the first row of the new folder exists.
  const paintedAfter = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now() - window.benchStart)))));
  const startClock = (selector) => page.evaluate((sel) => {
    window.benchStart = performance.now();
    document.querySelector(sel).click();
  }, selector);
  const firstRows = [];
  for (let run = 0; run < 5; run++) {
    await page.getByTestId('folder-1-INBOX').click();
    await page.getByTestId('list-total').filter({ hasText: /^3 messages/ }).waitFor();
    await startClock('[data-testid="folder-1-Archive"]');
    await page.locator('[data-testid=message-row][data-id="1"]').filter({ hasText: 'Message number 1 ' }).waitFor();
    firstRows.push(await paintedAfter());
  }

  // With BENCH_PROFILE=1 the scroll runs under the V8 sampling profiler and the functions with
  // the most self time are printed: where the frames go.
  const cdp = process.env.BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
  const profileStart = async () => {
    if (!cdp) return;
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  };
  const profileStop = async (what) => {
    if (!cdp) return;
    const { profile } = await cdp.send('Profiler.stop');
    const self = new Map();
    const byNode = new Map(profile.nodes.map((n) => [n.id, n]));
    profile.samples.forEach((id, i) => {
      const f = byNode.get(id).callFrame;
      const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
      self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
    });
    const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 20);
    console.error(`-- ${what}\n` + top.map(([k, ms]) => `${ms.toFixed(0).padStart(7)} ms  ${k}`).join('\n'));
  };
  await profileStart();
  // Scroll from top to bottom in steps of a screen per frame; record every frame's length.
  const frames = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const viewport = document.querySelector('[data-testid="message-list"]');
        const lengths = [];
        let last = performance.now();
        const step = () => {
          const t = performance.now();
          lengths.push(t - last);
          last = t;
          if (viewport.scrollTop + viewport.clientHeight >= viewport.scrollHeight - 1) return resolve(lengths);
          viewport.scrollTop += viewport.clientHeight;
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
  );
  const scrolledRows = await page.getByTestId('message-row').last().getAttribute('data-id');
  await profileStop('scroll');

  // A stored message: click to its body in the frame, two animation frames after the frame loaded.
  const opens = [];
  await profileStart();
  for (let run = 0; run < 5; run++) {
    const id = await page.getByTestId('message-row').nth(run + 1).getAttribute('data-id');
    await startClock(`[data-testid=message-row][data-id="${id}"] button.main`);
    await page.frameLocator('[data-testid=message-frame]').getByRole('heading', { name: `Message ${id}`, exact: true }).waitFor();
    opens.push(await paintedAfter());
  }
  await profileStop('open');

  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const sorted = [...frames].sort((a, b) => a - b);
  console.log(JSON.stringify({
    messages: kMessages,
    folderClickToFirstRowsMs: { median: +median(firstRows).toFixed(1), runs: firstRows.map((x) => +x.toFixed(1)) },
    scroll: { frames: frames.length, maxFrameMs: +sorted.at(-1).toFixed(1), p95FrameMs: +sorted[Math.floor(sorted.length * 0.95)].toFixed(1), lastRowId: scrolledRows },
    openStoredMessageMs: { median: +median(opens).toFixed(1), runs: opens.map((x) => +x.toFixed(1)) },
  }, null, 2));
} finally {
  await browser.close();
  await server.stop();
}

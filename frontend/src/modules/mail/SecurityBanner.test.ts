// The security banner over recorded analyser answers: one message per group of checks, hostile
// particulars that must stay text, and analyses that fail or are missing, which show nothing.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setFetch } from '../../lib/api/client';
import type { SecurityAnalysisResult, SecurityWarning } from '../../lib/api/types';
import { security } from '../../lib/stores/security.svelte';
import { fakeBackend, serviceMissing } from '../../test/fake-backend';
import SecurityBanner from './SecurityBanner.svelte';

let component: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (component) unmount(component);
  component = null;
  security.clear();
  document.body.replaceChildren();
  setFetch((...a) => fetch(...a));
  vi.restoreAllMocks();
});

const settle = async () => {
  for (let i = 0; i < 4; i++) {
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  }
};

async function show(result: SecurityAnalysisResult | Error, messageId = 7) {
  const backend = fakeBackend({ AnalyzeMessageSecurity: result });
  component = mount(SecurityBanner, { target: document.body, props: { messageId } });
  await settle();
  return backend;
}

const banner = () => document.querySelector<HTMLElement>('[data-testid=security-banner]');
const findings = () => [...document.querySelectorAll<HTMLElement>('[data-testid=security-warning]')];
/** The evidence of one finding as label → shown value. */
function evidence(el: HTMLElement): Record<string, string> {
  const out: Record<string, string> = {};
  for (const dt of el.querySelectorAll('dt')) out[dt.textContent?.trim() ?? ''] = (dt.nextElementSibling?.textContent ?? '').trim();
  return out;
}

function record(warnings: SecurityWarning[], maxSeverity: SecurityAnalysisResult['maxSeverity']): SecurityAnalysisResult {
  return { messageId: 7, warnings, maxSeverity };
}

// As the analyser answers them, one recorded message per group.
const kSender = record(
  [
    {
      type: 'sender_mismatch',
      severity: 'danger',
      title: 'Sender address mismatch',
      description: 'The display name contains an email address from a different domain than the actual sender.',
      context: { displayedSender: 'service@paypal.com', actualSender: 'alerts@pay-pal-secure.test', embeddedDomain: 'paypal.com', fromDomain: 'pay-pal-secure.test' },
    },
    {
      type: 'sender_mismatch',
      severity: 'warning',
      title: 'Reply-To address mismatch',
      description: 'Replies will be sent to a different domain than the sender.',
      context: { fromAddress: 'alerts@pay-pal-secure.test', replyToAddress: 'collect@elsewhere.test', fromDomain: 'pay-pal-secure.test', replyToDomain: 'elsewhere.test' },
    },
  ],
  'danger',
);

const kLinks = record(
  [
    {
      type: 'shortened_url',
      severity: 'info',
      title: 'Shortened URL',
      description: 'This link uses a URL shortener, hiding the true destination.',
      context: { linkType: 'shortened', actualUrl: 'https://bit.ly/x1', shortenerDomain: 'bit.ly' },
    },
    {
      type: 'suspicious_link',
      severity: 'danger',
      title: 'Misleading link',
      description: 'The link text shows a different URL than where the link actually goes.',
      context: { linkType: 'misleading', displayedUrl: 'https://www.bank.test/login', actualUrl: 'http://203.0.113.9/login', displayedDomain: 'www.bank.test', actualDomain: '203.0.113.9' },
    },
    {
      type: 'homograph',
      severity: 'danger',
      title: 'Internationalized domain name',
      description: 'This link uses special characters that may look like a legitimate domain.',
      context: { linkType: 'homograph', displayedUrl: 'аpple.test', actualUrl: 'https://xn--pple-43d.test/', decodedDomain: 'аpple.test', punycode: 'xn--pple-43d.test' },
    },
  ],
  'danger',
);

const kAttachments = record(
  [
    {
      type: 'disguised_executable',
      severity: 'danger',
      title: 'Disguised executable',
      description: 'This file appears to be a document but is actually an executable. The real extension is .exe. This is a common trick to make you run malicious software.',
      context: { file: 'invoice.pdf.exe', innerExtension: '.pdf', outerExtension: '.exe', apparentTypeKey: 'pdf_document', realTypeKey: 'executable_program' },
    },
    {
      type: 'dangerous_attachment',
      severity: 'warning',
      title: 'Suspicious double extension',
      description: 'This attachment has multiple file extensions, which may be an attempt to disguise its true type.',
      context: { file: 'report.pdf.zip', innerExtension: '.pdf', outerExtension: '.zip' },
    },
    {
      type: 'dangerous_archive_entry',
      severity: 'danger',
      title: 'ZIP contains dangerous files',
      description: 'This ZIP archive archive contains files with potentially dangerous extensions.',
      context: { file: 'bundle.zip', archiveType: 'ZIP', entryCount: '10', entries: Array.from({ length: 10 }, (_, i) => `dir/run${i}.bat`).join(', ') },
    },
  ],
  'danger',
);

const kServer = record(
  [
    {
      type: 'dnsbl_listed',
      severity: 'danger',
      title: 'Suspicious and unverified sender',
      description: 'This email was sent from a disreputable server that is also not authorized to send on behalf of bank.test.',
      context: { dnsblZone: 'rep.mailspike.test', variant: 'dnsbl_spf_fail', senderIP: '198.51.100.7', dnsblLevel: 'L4', returnPathDomain: 'bank.test', spfResult: 'fail' },
    },
  ],
  'danger',
);

describe('security banner', () => {
  it.each([
    ['sender', kSender, ['The sender pretends to be someone else', 'Replies go somewhere else'], { 'Name shown': 'service@paypal.com', 'Real sender': 'alerts@pay-pal-secure.test' }],
    ['links', kLinks, ['A link leads somewhere else than it says', 'A link uses look-alike letters', 'A link hides where it leads'], { 'Link text shows': 'www.bank.test', 'Really goes to': '203.0.113.9' }],
    ['attachments', kAttachments, ['A program disguised as a document', 'An archive holds dangerous files', 'An attachment with two file types in its name'], { File: 'invoice.pdf.exe', 'Looks like': 'a PDF document', 'Really is': 'a program', 'Real type': '.exe' }],
    ['sending server', kServer, ['Sent from a disreputable server that may not send for this sender'], { 'Sending server': '198.51.100.7', 'Listed by': 'rep.mailspike.test', 'Sender authorisation': 'not allowed' }],
  ])('explains the %s findings, most severe first, with their evidence', async (_group, result, titles, firstEvidence) => {
    await show(result);
    expect(banner()?.dataset.severity).toBe('danger');
    expect(banner()?.textContent).toContain('This message may be dangerous');
    // A danger is explained without a click.
    expect(document.querySelector('[data-testid=security-toggle]')?.getAttribute('aria-expanded')).toBe('true');
    expect(findings().map((f) => f.querySelector('h3')?.textContent)).toEqual(titles);
    expect(evidence(findings()[0])).toMatchObject(firstEvidence);
    expect(document.body.textContent).not.toMatch(/\{\w+\}|security\./);
  });

  it('names the look-alike letter and bounds a long list of archive entries', async () => {
    await show(kLinks);
    expect(document.querySelector('[data-testid=security-unusual]')?.textContent).toContain('а U+0430');
    component && unmount(component);
    security.clear();
    await show(kAttachments);
    const archive = findings().find((f) => f.dataset.type === 'dangerous_archive_entry')!;
    const items = [...archive.querySelectorAll('.entries li')].map((li) => li.textContent);
    expect(items).toHaveLength(9);
    expect(items.at(-1)).toBe('and 2 more');
  });

  it('keeps milder findings behind a keyboard-reachable toggle', async () => {
    await show(record([kLinks.warnings[0]], 'info'));
    expect(banner()?.dataset.severity).toBe('info');
    const toggle = document.querySelector<HTMLButtonElement>('[data-testid=security-toggle]')!;
    const details = document.getElementById(toggle.getAttribute('aria-controls')!)!;
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    expect(details.hidden).toBe(true);
    toggle.click();
    flushSync();
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    expect(details.hidden).toBe(false);
    expect(toggle.tagName).toBe('BUTTON');
  });

  it('shows hostile particulars as inert, visible text', async () => {
    const longHost = `${'a'.repeat(5000)}.evil.test`;
    await show(
      record(
        [
          {
            type: 'suspicious_link',
            severity: 'danger',
            title: 'Misleading link',
            description: '',
            context: { displayedDomain: '<img src=x onerror="window.__ran=1">bank.test', actualDomain: longHost, actualUrl: `https://${longHost}/` },
          },
          {
            type: 'disguised_executable',
            severity: 'danger',
            title: 'Disguised executable',
            description: '',
            // A right-to-left override makes "invoice\u202Efdp.exe" read as invoiceexe.pdf.
            context: { file: 'invoice\u202Efdp.exe', outerExtension: '.exe', innerExtension: '.pdf' },
          },
          { type: 'brand_new_check', severity: 'warning', title: '<b>Newer</b> finding', description: 'Explained by the back end.', context: {} },
        ],
        'danger',
      ),
    );
    expect(banner()?.querySelector('img, b, script')).toBeNull();
    expect((window as unknown as { __ran?: number }).__ran).toBeUndefined();
    const [link, file, unknown] = findings();
    expect(evidence(link)['Link text shows']).toBe('<img src=x onerror="window.__ran=1">bank.test');
    const shownHost = evidence(link)['Really goes to'];
    expect([...shownHost].length).toBeLessThanOrEqual(160);
    expect(shownHost.endsWith('.evil.test')).toBe(true);
    expect(evidence(file).File).toBe('invoice[U+202E]fdp.exe');
    expect(banner()?.textContent).not.toContain('\u202E');
    // A type this page does not know keeps the analyser's English words, still as text.
    expect(unknown.querySelector('h3')?.textContent).toBe('<b>Newer</b> finding');
    expect(unknown.textContent).toContain('Explained by the back end.');
  });

  it.each([
    ['a clean message', record([], '')],
    ['a missing analyser', serviceMissing()],
    ['a failed analysis', Object.assign(new Error('get message: not found'), { code: 'not_found' })],
  ])('shows nothing and raises no alarm for %s', async (_name, answer) => {
    const error = vi.spyOn(console, 'error');
    const warn = vi.spyOn(console, 'warn');
    await show(answer);
    expect(banner()).toBeNull();
    expect(error).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
  });
});

describe('security store', () => {
  it('asks once per message for the session, and again after a failure', async () => {
    let fail = true;
    const backend = fakeBackend({
      AnalyzeMessageSecurity: (id: number) => (fail && id === 2 ? new Error('busy') : { messageId: id, warnings: [], maxSeverity: '' }),
    });
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    await Promise.all([security.analyze(1), security.analyze(1), security.analyze(2)]);
    await security.analyze(1);
    expect(security.of(1).state).toBe('ready');
    expect(security.of(2).state).toBe('none');
    fail = false;
    await security.analyze(2);
    expect(security.of(2).state).toBe('ready');
    expect(backend.calls.map((c) => c.args[0])).toEqual([1, 2, 2]);
  });
});

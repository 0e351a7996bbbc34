// The invitation card of an open message: which attachments count, what it sends to the back end,
// how a cancellation shows, that the answer buttons send nothing, and that the organiser's text
// stays text.
process.env.TZ = 'Europe/Madrid';

import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { setFetch } from '../../lib/api/client';
import type { AttachmentDTO, EventDTO, ICSParseResult } from '../../lib/api/types';
import { fakeBackend, serviceMissing } from '../../test/fake-backend';
import InvitationCard from './InvitationCard.svelte';

let component: ReturnType<typeof mount> | null = null;

afterEach(() => {
  if (component) unmount(component);
  component = null;
  document.body.replaceChildren();
  setFetch((...a) => fetch(...a));
});

const settle = async () => {
  for (let i = 0; i < 6; i++) {
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  }
};

const attachment = (id: number, filename: string, contentType: string): AttachmentDTO => ({ id, messageId: 7, filename, contentType, size: 300, isInline: false });
const kIcs = 'BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n';

function parsed(method: string, event: Partial<EventDTO> = {}): ICSParseResult {
  return {
    method,
    rawIcs: kIcs,
    events: [{ id: 41, title: 'Quarterly review', location: 'Room 2', startTime: '2026-12-17T09:00:00Z', endTime: '2026-12-17T10:00:00Z', isAllDay: false, status: 'confirmed', organizerName: 'Ana', organizerEmail: 'ana@example.org', ...event } as EventDTO],
  };
}

async function open(attachments: AttachmentDTO[], answer: unknown) {
  const backend = fakeBackend({ GetAttachmentContent: kIcs, ProcessInvitation: answer });
  component = mount(InvitationCard, { target: document.body, props: { message: { id: 7, accountId: 3, attachments } } });
  await settle();
  return backend;
}

const card = () => document.querySelector<HTMLElement>('[data-testid=invitation-card]');
const text = () => card()?.textContent?.replace(/\s+/g, ' ').replace(/[\u2009\u202f]/g, ' ').trim();

describe('invitation card', () => {
  it('reads the calendar attachment, files it for the message and account, and shows the first event', async () => {
    const backend = await open([attachment(1, 'photo.jpg', 'image/jpeg'), attachment(2, 'invite.ics', 'text/calendar; method=REQUEST; charset=utf-8')], parsed('REQUEST'));
    expect(backend.calls).toEqual([
      { method: 'GetAttachmentContent', args: [2] },
      { method: 'ProcessInvitation', args: [7, kIcs, 3] },
    ]);
    expect(text()).toBe('Invitation Quarterly review When Thursday, December 17, 2026 · 10:00 – 11:00 AM Where Room 2 Organiser Ana <ana@example.org> AcceptMaybeDecline');
  });

  it.each([
    { what: 'a CANCEL', method: 'CANCEL', event: {} },
    { what: 'a cancelled status', method: 'REQUEST', event: { status: 'cancelled' } },
  ])('shows $what as cancelled, without answers', async ({ method, event }) => {
    await open([attachment(2, 'INVITE.ICS', 'application/octet-stream')], parsed(method, event));
    expect(card()?.querySelector('[data-testid=invitation-cancelled]')?.textContent).toBe('Cancelled');
    expect(card()?.querySelectorAll('button')).toHaveLength(0);
  });

  it('an answer marks the card only', async () => {
    const backend = await open([attachment(2, 'invite.ics', 'text/calendar')], parsed('REQUEST'));
    const accept = [...card()!.querySelectorAll('button')].find((b) => b.textContent === 'Accept')!;
    accept.click();
    flushSync();
    expect(accept.getAttribute('aria-pressed')).toBe('true');
    expect(card()?.querySelector('[role=status]')?.textContent).toContain('You accepted');
    expect(backend.calls.map((c) => c.method)).toEqual(['GetAttachmentContent', 'ProcessInvitation']);
  });

  it('keeps the organiser’s text as text', async () => {
    await open([attachment(2, 'invite.ics', 'text/calendar')], parsed('REQUEST', { title: '<img src=x onerror="window.hacked=1">', location: '<b>Room</b>', organizerName: '<a href="https://evil">Ana</a>' }));
    expect(card()?.querySelector('img, b, a')).toBeNull();
    expect(text()).toContain('<b>Room</b>');
  });

  it.each([
    { what: 'a message without a calendar file shows nothing and asks nothing', files: [attachment(1, 'notes.txt', 'text/plain')], answer: parsed('REQUEST'), shown: undefined, calls: 0 },
    { what: 'a missing calendar service shows nothing', files: [attachment(2, 'a.ics', 'text/calendar')], answer: serviceMissing(), shown: undefined, calls: 2 },
    {
      what: 'a refusal shows the reason',
      files: [attachment(2, 'a.ics', 'text/calendar')],
      answer: Object.assign(new Error('parse ics: unexpected end of input'), { code: 'invalid_argument' }),
      shown: 'Invitation The invitation could not be read: parse ics: unexpected end of input',
      calls: 2,
    },
  ])('$what', async ({ files, answer, shown, calls }) => {
    const backend = await open(files, answer);
    expect(text()).toBe(shown);
    expect(backend.calls).toHaveLength(calls);
  });
});

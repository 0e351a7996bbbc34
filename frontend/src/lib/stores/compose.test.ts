// The compose store against a fake back end: the undo delay, nothing lost on failure or close,
// and what is sent after a successful send.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setFetch } from '../api/client';
import { fakeBackend, type FakeBackend } from '../../test/fake-backend';
import { ComposeStore } from './compose.svelte';
import { notices } from './notices.svelte';
import { settings } from './settings.svelte';

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  await vi.advanceTimersByTimeAsync(0);
};
const sent = (b: FakeBackend) => b.calls.filter((c) => c.method === 'SendMessage');

beforeEach(() => {
  vi.useFakeTimers();
  settings.general = { undoSendDelaySeconds: 5, followUpDefaultDays: 3 };
  notices.list = [];
});

afterEach(() => {
  vi.useRealTimers();
  setFetch((...a) => fetch(...a));
});

async function writing(store: ComposeStore, to = 'bo@y.test') {
  await store.openNew(1);
  store.session!.draft.to = to;
  store.session!.draft.subject = 'Hello';
  store.session!.draft.bodyText = 'Body';
}

describe('undo send', () => {
  it('hands the message over only when the delay has passed, counting the seconds down', async () => {
    const backend = fakeBackend({ SendMessage: { success: true, message: 'ok', sentMessageId: 9 } });
    const store = new ComposeStore();
    await writing(store);
    store.send();
    expect(store.session).toBeNull();
    expect(store.pending?.left).toBe(5);
    await vi.advanceTimersByTimeAsync(4000);
    expect(store.pending?.left).toBe(1);
    expect(sent(backend)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1000);
    await flush();
    expect(store.pending).toBeNull();
    expect(sent(backend)).toHaveLength(1);
    expect(sent(backend)[0].args[0]).toMatchObject({ accountId: 1, to: [{ address: 'bo@y.test' }], subject: 'Hello' });
  });

  it('undo sends nothing and reopens the editor with the message as it was', async () => {
    const backend = fakeBackend({ SendMessage: { success: true, message: 'ok' } });
    const store = new ComposeStore();
    await writing(store);
    store.send();
    await vi.advanceTimersByTimeAsync(3000);
    await store.undo();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(sent(backend)).toHaveLength(0);
    expect(store.session?.draft).toMatchObject({ to: 'bo@y.test', subject: 'Hello', bodyText: 'Body' });
    expect(store.dirty).toBe(false);
  });

  it('a send while another waits hands the waiting one over first; without a delay it goes at once', async () => {
    const backend = fakeBackend({ SendMessage: { success: true, message: 'ok' } });
    const store = new ComposeStore();
    await writing(store, 'first@y.test');
    store.send();
    await writing(store, 'second@y.test');
    store.send();
    await flush();
    expect(sent(backend).map((c) => (c.args[0] as { to: { address: string }[] }).to[0].address)).toEqual(['first@y.test']);
    settings.general = { undoSendDelaySeconds: 0, followUpDefaultDays: 3 };
    await writing(store, 'third@y.test');
    store.send();
    await flush();
    expect(sent(backend).map((c) => (c.args[0] as { to: { address: string }[] }).to[0].address)).toEqual(['first@y.test', 'second@y.test', 'third@y.test']);
    expect(store.pending).toBeNull();
  });
});

describe('sending', () => {
  it('refuses without recipients or with a bad address, keeping the editor open', async () => {
    const backend = fakeBackend({});
    const store = new ComposeStore();
    for (const to of ['', 'bo@y.test, nobody']) {
      await writing(store, to);
      store.send();
      expect(store.session).not.toBeNull();
      expect(store.error).not.toBe('');
      expect(store.pending).toBeNull();
      await store.discard();
    }
    expect(sent(backend)).toHaveLength(0);
  });

  it('a refused send reopens the message with the reason', async () => {
    fakeBackend({ SendMessage: Object.assign(new Error('send: 550 mailbox unavailable'), { code: 'network' }) });
    settings.general = { undoSendDelaySeconds: 0, followUpDefaultDays: 3 };
    const store = new ComposeStore();
    await writing(store);
    store.send();
    await flush();
    expect(store.session?.draft).toMatchObject({ to: 'bo@y.test', bodyText: 'Body' });
    expect(store.error).toContain('550');
    expect(notices.list.some((n) => n.kind === 'error')).toBe(true);
  });

  it('after a send deletes the draft it was and sets the follow-up on the sent copy', async () => {
    settings.general = { undoSendDelaySeconds: 0, followUpDefaultDays: 3 };
    const backend = fakeBackend({ SaveDraft: { id: 44 }, SendMessage: { success: true, message: 'ok', sentMessageId: 90 }, DeleteDraft: null, SetFollowUpReminder: null });
    const store = new ComposeStore();
    await writing(store);
    expect(await store.saveDraft()).toBe(true);
    store.session!.draft.followUp = true;
    store.session!.draft.followUpDays = 7;
    store.send();
    await flush();
    expect(backend.calls.find((c) => c.method === 'DeleteDraft')?.args).toEqual([44]);
    const follow = backend.calls.find((c) => c.method === 'SetFollowUpReminder')?.args[0] as { messageId: number; remindAt: string };
    expect(follow.messageId).toBe(90);
    const days = (new Date(follow.remindAt).getTime() - Date.now()) / 86_400_000;
    expect(days).toBeGreaterThan(6);
    expect(days).toBeLessThan(8);
  });

  it('a follow-up that cannot be set (service missing) says so but the message counts as sent', async () => {
    settings.general = { undoSendDelaySeconds: 0, followUpDefaultDays: 3 };
    fakeBackend({ SendMessage: { success: true, message: 'ok', sentMessageId: 90 } });
    const store = new ComposeStore();
    await writing(store);
    store.session!.draft.followUp = true;
    store.send();
    await flush();
    expect(store.session).toBeNull();
    expect(notices.list.map((n) => n.kind)).toEqual(['success', 'error']);
  });
});

describe('drafts and scheduling', () => {
  it('closing with changes saves a draft; a failed save keeps the editor open', async () => {
    const backend = fakeBackend({ SaveDraft: { id: 5 } });
    const store = new ComposeStore();
    await writing(store);
    expect(await store.close()).toBe(true);
    expect(backend.calls.filter((c) => c.method === 'SaveDraft')).toHaveLength(1);
    await store.openNew(1);
    expect(await store.close()).toBe(true); // nothing written: nothing saved
    expect(backend.calls.filter((c) => c.method === 'SaveDraft')).toHaveLength(1);

    backend.answers.SaveDraft = new Error('get account: not found');
    await writing(store);
    expect(await store.close()).toBe(false);
    expect(store.session?.draft.bodyText).toBe('Body');
    expect(store.error).toContain('get account');
  });

  it('a second save updates the same draft', async () => {
    const backend = fakeBackend({ SaveDraft: { id: 5 } });
    const store = new ComposeStore();
    await writing(store);
    await store.saveDraft();
    store.session!.draft.bodyText = 'More';
    await store.saveDraft();
    const saves = backend.calls.filter((c) => c.method === 'SaveDraft').map((c) => (c.args[0] as { draftId?: number }).draftId);
    expect(saves).toEqual([undefined, 5]);
  });

  it('send later passes the chosen time and keeps the editor when refused', async () => {
    const backend = fakeBackend({ ScheduleSendMessage: new Error('cannot schedule more than 90 days in the future') });
    const store = new ComposeStore();
    await writing(store);
    const at = new Date(Date.now() + 3_600_000);
    expect(await store.sendLater(at)).toBe(false);
    expect(store.error).toMatch(/90 days/);
    backend.answers.ScheduleSendMessage = { draftId: 3, scheduledAt: at.toISOString() };
    expect(await store.sendLater(at)).toBe(true);
    expect(store.session).toBeNull();
    expect(backend.calls.filter((c) => c.method === 'ScheduleSendMessage').at(-1)?.args[0]).toMatchObject({ sendAt: at.toISOString(), to: [{ address: 'bo@y.test' }] });
  });
});

describe('drafts changed', () => {
  it('tells the mail screen when a draft is stored or deleted, with the deleted id', async () => {
    fakeBackend({ SaveDraft: { id: 12 }, DeleteDraft: null });
    const store = new ComposeStore();
    const seen: (number | undefined)[] = [];
    store.draftsChanged = (id) => seen.push(id);
    await writing(store);
    await store.saveDraft();
    await store.discard();
    expect(seen).toEqual([undefined, 12]);
  });
});

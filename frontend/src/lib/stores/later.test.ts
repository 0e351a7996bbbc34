// Mail put off for later against a fake back end: the views list the right mail, actions say
// what they did, and a missing service leaves counts empty rather than failing.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setFetch } from '../api/client';
import { fakeBackend, serviceMissing } from '../../test/fake-backend';
import { LaterStore } from './later.svelte';
import { MailStore } from './mail.svelte';
import { notices } from './notices.svelte';

const flush = () => new Promise((r) => setTimeout(r, 0));
const page = (ids: number[]) => ({
  messages: ids.map((id) => ({ id, folderId: 7, accountId: 1, subject: `m${id}`, from: { name: '', address: 'a@x.test' }, isRead: true })),
  totalCount: ids.length,
  limit: 50,
  offset: 0,
});

afterEach(() => {
  vi.useRealTimers();
  setFetch((...a) => fetch(...a));
  notices.list = [];
});

describe('later views', () => {
  it.each([
    ['snoozed', 'ListSnoozedMessages'],
    ['followUp', 'ListFollowUpMessages'],
    ['scheduled', 'ListScheduledMessages'],
  ] as const)('%s lists through %s with limit and offset', async (view, method) => {
    const backend = fakeBackend({ [method]: page([1, 2]) });
    const store = new MailStore();
    store.show({ kind: 'later', view, folderType: '' });
    await flush();
    expect(store.total).toBe(2);
    expect(store.tab).toBeNull();
    const call = backend.calls.find((c) => c.method === method);
    expect(call?.args).toEqual([expect.any(Number), 0]);
  });

  it('a view whose service is missing says so instead of failing', async () => {
    fakeBackend({});
    const store = new MailStore();
    store.show({ kind: 'later', view: 'snoozed', folderType: '' });
    await flush();
    expect(store.listState).toBe('unavailable');
  });
});

describe('snooze and follow-up actions', () => {
  it('snoozing one message or several uses the matching call and closes the open one', async () => {
    const backend = fakeBackend({ ListMessages: page([1, 2, 3]), ListInboxSplits: [], GetSplitTabCounts: [], SnoozeMessage: null, SnoozeMessages: null });
    const store = new MailStore();
    store.show({ kind: 'folder', accountId: 1, folderId: 7, folderType: 'normal' });
    await flush();
    store.open = { id: 1 } as never;
    const at = new Date('2027-01-04T08:00:00Z');
    await store.snooze(at, [1]);
    expect(store.open).toBeNull();
    await store.snooze(at, [2, 3]);
    const sent = backend.calls.filter((c) => c.method.startsWith('Snooze')).map((c) => [c.method, c.args[0]]);
    expect(sent).toEqual([
      ['SnoozeMessage', { messageId: 1, untilTime: at.toISOString() }],
      ['SnoozeMessages', { messageIds: [2, 3], untilTime: at.toISOString() }],
    ]);
  });

  it('a refused follow-up reports the reason and the list is read again without it', async () => {
    const backend = fakeBackend({ ListMessages: page([1]), ListInboxSplits: [], GetSplitTabCounts: [], SetFollowUpReminder: serviceMissing() });
    const store = new MailStore();
    store.show({ kind: 'folder', accountId: 1, folderId: 7, folderType: 'normal' });
    await flush();
    await expect(store.setFollowUp(new Date('2027-01-04T08:00:00Z'), [1])).rejects.toThrow('service not initialized');
    await store.ensure(0, 50);
    expect(backend.calls.filter((c) => c.method === 'ListMessages')).toHaveLength(2);
    expect(store.rows.at(0)?.followUpRemindAt).toBeUndefined();
  });
});

describe('LaterStore', () => {
  it('counts stay empty while their service is missing; the others still load', async () => {
    fakeBackend({ CountScheduledMessages: 2 });
    const store = new LaterStore();
    await store.load();
    expect([store.snoozed, store.followUp, store.overdue, store.scheduled]).toEqual([null, null, null, 2]);
  });

  it('a follow-up coming due recounts, reloads only the open follow-up view and links to it', async () => {
    const backend = fakeBackend({ CountFollowUpMessages: 3, CountOverdueFollowUps: 1 });
    const store = new LaterStore();
    const reload = vi.fn();
    const openView = vi.fn();
    let shown: 'snoozed' | 'followUp' | null = 'snoozed';
    const off = store.connect(backend.stream, { shown: () => shown, reload, openView });
    backend.emit('followup:triggered', { messageIds: [4, 5], folderIds: [7] });
    await flush();
    expect(store.overdue).toBe(1);
    expect(reload).not.toHaveBeenCalled();
    const notice = notices.list.at(-1);
    expect(notice?.text).toBe('2 messages need your follow-up.');
    notice?.action?.run();
    expect(openView).toHaveBeenCalledWith('followUp');
    shown = 'followUp';
    backend.emit('followup:cancelled', { messageIds: [4] });
    expect(reload).toHaveBeenCalledTimes(1);
    off();
  });
});

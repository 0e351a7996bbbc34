// The mail screen's store against a fake back end: which list it asks for, what events make it
// reload, and what the actions send.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setFetch } from '../api/client';
import type { MessageListItemDTO, MessageListRequest } from '../api/types';
import { fakeBackend } from '../../test/fake-backend';
import { MailStore } from './mail.svelte';

afterEach(() => {
  vi.useRealTimers();
  setFetch((...a) => fetch(...a));
});

function item(id: number, extra: Partial<MessageListItemDTO> = {}): MessageListItemDTO {
  return {
    id, folderId: 7, accountId: 1, subject: `m${id}`, from: { name: '', address: 'a@example.test' }, to: null,
    date: '2026-12-01T10:00:00Z', size: 1, previewText: '', isRead: false, isStarred: false, isAnswered: false,
    isPinned: false, hasAttachments: false, contentFetched: true, category: 0, splitId: 0, updatedAt: '', movedAt: '',
    ...extra,
  };
}

function listing(count: number) {
  return (req: MessageListRequest) => ({
    messages: Array.from({ length: Math.max(0, Math.min(req.limit, count - req.offset)) }, (_, i) => item(req.offset + i + 1)),
    totalCount: count,
    limit: req.limit,
    offset: req.offset,
  });
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const inbox = { kind: 'folder', accountId: 1, folderId: 7, folderType: 'inbox' } as const;

describe('MailStore lists', () => {
  it('asks for the tab shown: Important is personal mail, Other and splits by their id, no tabs elsewhere', async () => {
    const backend = fakeBackend({ ListMessages: listing(3), ListInboxSplits: [], GetSplitTabCounts: [] });
    const store = new MailStore();
    const lastList = () => backend.calls.filter((c) => c.method === 'ListMessages').at(-1)?.args[0] as MessageListRequest;

    store.show(inbox);
    await flush();
    expect(lastList()).toMatchObject({ folderId: 7, splitId: 0, categoryFilter: 'personal', offset: 0 });
    expect(store.total).toBe(3);

    store.setTab(-1);
    await flush();
    expect(lastList()).toMatchObject({ splitId: -1, categoryFilter: '' });

    store.show({ kind: 'folder', accountId: 1, folderId: 9, folderType: 'sent' });
    await flush();
    expect(store.tab).toBeNull();
    expect(lastList()).toMatchObject({ folderId: 9, splitId: 0, categoryFilter: '' });
  });

  it('reloads for an update of the folder shown and of its role in a unified view, not for others', async () => {
    vi.useFakeTimers();
    const backend = fakeBackend({ ListMessages: listing(2), ListUnifiedMessages: listing(2), ListInboxSplits: [], GetSplitTabCounts: [], GetSplitTabCountsByFolderType: [] });
    const store = new MailStore();
    const folders = [
      { id: 7, folderType: 'inbox' },
      { id: 8, folderType: 'trash' },
    ] as never[];
    store.connect(backend.stream, () => folders);
    const reloads = () => backend.calls.filter((c) => c.method === 'GetSplitTabCounts' || c.method === 'GetSplitTabCountsByFolderType').length;

    store.show(inbox);
    await vi.runAllTimersAsync();
    const before = reloads();
    backend.emit('messages:updated', { folderId: 8 });
    await vi.runAllTimersAsync();
    expect(reloads()).toBe(before);
    backend.emit('messages:updated', { folderId: 7 });
    backend.emit('messages:updated', { folderId: 7 });
    await vi.runAllTimersAsync();
    expect(reloads()).toBe(before + 1);

    store.show({ kind: 'unified', folderType: 'inbox' });
    await vi.runAllTimersAsync();
    const unified = reloads();
    backend.emit('messages:updated', { folderId: 7 });
    await vi.runAllTimersAsync();
    expect(reloads()).toBe(unified + 1);
  });
});

describe('MailStore previews', () => {
  it('refetches the rows shown once the prefetcher stored their bodies, so their previews appear', async () => {
    vi.useFakeTimers();
    let stored = false;
    const backend = fakeBackend({
      ListMessages: (req: MessageListRequest) => ({
        messages: [item(1, { contentFetched: stored, previewText: stored ? 'The plan for Friday' : '' }), item(2)],
        totalCount: 2,
        limit: req.limit,
        offset: req.offset,
      }),
      ListInboxSplits: [],
      GetSplitTabCounts: [],
    });
    const store = new MailStore();
    store.connect(backend.stream, () => []);
    store.show(inbox);
    await vi.runAllTimersAsync();
    await store.ensure(0, 2);
    expect(store.rows.at(0)?.previewText).toBe('');
    const lists = () => backend.calls.filter((c) => c.method === 'ListMessages').length;
    const before = lists();
    // Bodies of messages not in the list change nothing.
    backend.emit('prefetch:complete', [99]);
    await vi.runAllTimersAsync();
    expect(lists()).toBe(before);
    stored = true;
    backend.emit('prefetch:complete', [1]);
    await vi.runAllTimersAsync();
    await store.ensure(0, 2);
    expect(lists()).toBeGreaterThan(before);
    expect(store.rows.at(0)?.previewText).toBe('The plan for Friday');
  });
});

describe('MailStore actions', () => {
  it('trashes the selection in one batch, closes the open one and forgets the selection', async () => {
    const backend = fakeBackend({
      ListMessages: listing(5), ListInboxSplits: [], GetSplitTabCounts: [], MoveToTrashBatch: [1, 2],
      GetMessage: { ...item(1), bodyHtml: '', bodyText: 'hi', cc: null, bcc: null, replyTo: null, messageId: '', uid: 1, isDraft: false, isDeleted: false, createdAt: '' },
    });
    const store = new MailStore();
    store.show(inbox);
    await flush();
    await store.openMessage(1);
    store.toggleSelected(1);
    store.toggleSelected(2);
    await store.move('trash');
    expect(backend.calls.find((c) => c.method === 'MoveToTrashBatch')?.args).toEqual([[1, 2]]);
    expect(backend.calls.some((c) => c.method === 'MoveToTrash')).toBe(false);
    expect(store.open).toBeNull();
    expect(store.selected.size).toBe(0);
  });

  it('fetches a body that is not there yet, marks the message read and takes the HTML with inline images', async () => {
    const message = { ...item(4, { contentFetched: false }), bodyHtml: '', bodyText: '', cc: null, bcc: null, replyTo: null, messageId: '', uid: 4, isDraft: false, isDeleted: false, createdAt: '' };
    const backend = fakeBackend({
      GetMessage: message,
      FetchMessageBody: { ...message, contentFetched: true, bodyHtml: '<p>cid:x</p>' },
      GetMessageHTMLWithCID: '<p>data:image/png;base64,AA</p>',
      UpdateMessageFlags: null,
    });
    const store = new MailStore();
    await store.openMessage(4);
    await flush();
    const methods = backend.calls.map((c) => c.method);
    // The HTML is asked for again once the body is there.
    expect(methods.slice(2)).toEqual(['FetchMessageBody', 'GetMessageHTMLWithCID', 'UpdateMessageFlags']);
    expect([...methods.slice(0, 2)].sort()).toEqual(['GetMessage', 'GetMessageHTMLWithCID']);
    expect(backend.calls.at(-1)?.args).toEqual([4, { isRead: true }]);
    expect(store.openHtml).toBe('<p>data:image/png;base64,AA</p>');
    expect(store.open?.isRead).toBe(true);
  });

  it('stars when any target lacks the star and unstars when all have it', async () => {
    const backend = fakeBackend({ ListMessages: () => ({ messages: [item(1, { isStarred: true }), item(2)], totalCount: 2 }), ListInboxSplits: [], GetSplitTabCounts: [], UpdateMessageFlags: null });
    const store = new MailStore();
    store.show(inbox);
    await flush();
    await store.toggleFlag('isStarred', [1, 2]);
    expect(backend.calls.filter((c) => c.method === 'UpdateMessageFlags').map((c) => c.args)).toEqual([[1, { isStarred: true }], [2, { isStarred: true }]]);
    await store.toggleFlag('isStarred', [1, 2]);
    expect(backend.calls.filter((c) => c.method === 'UpdateMessageFlags').slice(2).map((c) => c.args[1])).toEqual([{ isStarred: false }, { isStarred: false }]);
  });
});

describe('MailStore search', () => {
  it.each([
    [{ query: ' plan ' }, { query: 'plan', sortBy: 'date', sortOrder: 'desc' }],
    [{ query: 'plan', accountId: 2, sort: 'oldest' as const }, { accountId: 2, sortBy: 'date', sortOrder: 'asc' }],
    [{ query: 'plan', accountId: 2, folderId: 9, sort: 'relevance' as const }, { accountId: 2, folderId: 9, sortBy: 'relevance' }],
  ])('%o asks for %o', async (scope, want) => {
    const backend = fakeBackend({ SearchMessages: { results: [], totalCount: 0 } });
    const store = new MailStore();
    store.runSearch(scope);
    await flush();
    expect(backend.calls.find((c) => c.method === 'SearchMessages')?.args[0]).toMatchObject(want);
  });
});

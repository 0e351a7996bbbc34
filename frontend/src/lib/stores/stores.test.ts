// Stores fed by events: what a screen sees after the back end reports something.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setFetch } from '../api/client';
import type { FolderDTO } from '../api/types';
import { openAccountInbox } from '../shell/start';
import { fakeBackend } from '../../test/fake-backend';
import { MemoryStorage } from '../../test/memory-storage';
import { AccountsStore } from './accounts.svelte';
import { MessagesStore } from './messages.svelte';
import { ShellStore } from './shell.svelte';
import { UpdateStore } from './update.svelte';

afterEach(() => {
  vi.useRealTimers();
  setFetch((...a) => fetch(...a));
});

describe('MessagesStore', () => {
  it('reloads the counts once for a burst of updates', async () => {
    vi.useFakeTimers();
    const backend = fakeBackend({ GetUnifiedFolderCounts: [{ folderType: 'inbox', messageCount: 5, unreadCount: 1 }] });
    const store = new MessagesStore();
    store.connect(backend.stream);
    for (let id = 1; id <= 4; id++) backend.emit('messages:updated', { folderId: id });
    backend.emit('messages:updated', { folderType: 'trash' });
    await vi.runAllTimersAsync();
    expect(backend.calls.map((c) => c.method)).toEqual(['GetUnifiedFolderCounts']);
    expect(store.total).toBe(5);
  });

  it('remembers the messages whose bodies were prefetched', () => {
    const backend = fakeBackend();
    const store = new MessagesStore();
    store.connect(backend.stream);
    backend.emit('prefetch:complete', [3, 4]);
    backend.emit('prefetch:complete', [4, 9]);
    expect([...store.prefetched].sort()).toEqual([3, 4, 9]);
  });
});

describe('UpdateStore', () => {
  it('follows an update from announcement to restart, and an error', () => {
    const backend = fakeBackend();
    const store = new UpdateStore();
    store.connect(backend.stream);
    backend.emit('update:available', { version: '2.0.0', releaseNotes: 'notes', mandatory: false });
    expect([store.phase, store.version]).toEqual(['available', '2.0.0']);
    backend.emit('update:progress', { version: '2.0.0', percent: 40 });
    expect([store.phase, store.percent]).toEqual(['downloading', 40]);
    backend.emit('update:restarting', { version: '2.0.0' });
    expect(store.phase).toBe('restarting');
    backend.emit('update:error', { error: 'checksum mismatch' });
    expect([store.phase, store.error]).toEqual(['error', 'checksum mismatch']);
  });

  it('dismissing tells the back end which version', async () => {
    const backend = fakeBackend({ DismissUpdate: null });
    const store = new UpdateStore();
    store.connect(backend.stream);
    backend.emit('update:available', { version: '2.0.0', releaseNotes: '', mandatory: false });
    await store.dismiss();
    expect(store.phase).toBe('none');
    expect(backend.calls).toEqual([{ method: 'DismissUpdate', args: ['2.0.0'] }]);
  });
});

describe('notification click', () => {
  it('opens Mail at the inbox of the account', async () => {
    const inbox = { id: 12, folderType: 'inbox' } as FolderDTO;
    fakeBackend({ ListFolders: [{ id: 11, folderType: 'sent' }, inbox] });
    const accounts = new AccountsStore();
    await accounts.loadFolders(3);
    const shell = new ShellStore(new MemoryStorage(), document.createElement('html'));
    shell.setActiveModule('planner');
    openAccountInbox(shell, accounts, 3);
    expect(shell.prefs()).toMatchObject({ activeModule: 'mail', lastAccountId: 3, lastFolderId: 12, lastUnifiedType: null });
    openAccountInbox(shell, accounts, 8);
    expect(shell.prefs()).toMatchObject({ lastAccountId: 8, lastFolderId: null });
  });
});

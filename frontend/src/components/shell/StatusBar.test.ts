import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import type { AccountDTO } from '../../lib/api/types';
import { accounts } from '../../lib/stores/accounts.svelte';
import { messages } from '../../lib/stores/messages.svelte';
import { fakeBackend } from '../../test/fake-backend';
import StatusBar from './StatusBar.svelte';

const account = (id: number, purpose = 'personal') => ({ id, accountPurpose: purpose }) as AccountDTO;

let component: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (component) unmount(component);
  component = null;
  document.body.replaceChildren();
  accounts.all = [];
  accounts.sync = {};
  accounts.state = 'idle';
  messages.countsState = 'idle';
  messages.unifiedCounts = [];
});

function render() {
  component = mount(StatusBar, { target: document.body, props: { connection: 'open' } });
  flushSync();
  return document.body.textContent?.replace(/\s+/g, ' ').trim();
}

describe('StatusBar', () => {
  it('counts the user’s accounts, all messages and the accounts syncing', async () => {
    const backend = fakeBackend({
      ListAccounts: [account(1), account(2), account(3, 'shared_inbox')],
      GetUnifiedFolderCounts: [
        { folderType: 'inbox', messageCount: 40, unreadCount: 3 },
        { folderType: 'sent', messageCount: 2, unreadCount: 0 },
      ],
    });
    const off = accounts.connect(backend.stream);
    await accounts.load();
    await messages.loadCounts();
    backend.emit('sync:progress', { accountId: 1, status: 'syncing_headers', currentCount: 0, totalCount: 0 });
    backend.emit('sync:progress', { accountId: 2, status: 'complete', currentCount: 0, totalCount: 0 });
    // A shared inbox's hidden account syncing is not the user's business.
    backend.emit('sync:progress', { accountId: 3, status: 'connecting', currentCount: 0, totalCount: 0 });
    expect(render()).toBe('2 accounts 42 messages Syncing 1 account');
    off();
  });

  it('stays empty while the services are not running', async () => {
    fakeBackend({});
    await accounts.load();
    await messages.loadCounts();
    expect(accounts.state).toBe('unavailable');
    expect(messages.countsState).toBe('unavailable');
    expect(render()).toBe('');
  });
});

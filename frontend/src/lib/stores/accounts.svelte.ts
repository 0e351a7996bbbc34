// Mail accounts, their folders and their sync state.
import { call } from '../api/client';
import type { EventStream } from '../api/events';
import type { AccountDTO, FolderDTO, SyncProgressEvent, SyncStatus } from '../api/types';
import { logUnlessMissing, track, type LoadState } from './load-state';

const kActiveSync: ReadonlySet<SyncStatus> = new Set(['connecting', 'syncing_folders', 'syncing_headers']);

export class AccountsStore {
  /** Every account, shared-inbox accounts included. */
  all = $state.raw<AccountDTO[]>([]);
  state = $state<LoadState>('idle');
  folders = $state.raw<Record<number, FolderDTO[]>>({});
  sync = $state.raw<Record<number, SyncProgressEvent>>({});

  /** The accounts of the mail sidebar: the local accounts of shared inboxes are not the user's. */
  mail = $derived(this.all.filter((a) => a.accountPurpose !== 'shared_inbox'));
  syncingCount = $derived(
    this.mail.filter((a) => kActiveSync.has(this.sync[a.id]?.status as SyncStatus)).length,
  );

  async load(): Promise<void> {
    await track(
      () => call('ListAccounts'),
      (state, accounts) => {
        this.state = state;
        if (accounts) this.all = accounts ?? [];
      },
    );
  }

  async loadFolders(accountId: number): Promise<void> {
    const list = await call('ListFolders', accountId);
    this.folders = { ...this.folders, [accountId]: list ?? [] };
  }

  inboxOf(accountId: number): FolderDTO | undefined {
    return this.folders[accountId]?.find((f) => f.folderType === 'inbox');
  }

  applySyncProgress(ev: SyncProgressEvent): void {
    this.sync = { ...this.sync, [ev.accountId]: ev };
  }

  async syncAll(): Promise<void> {
    await call('SyncAllAccounts');
  }

  /** Subscribes to the events that change accounts; returns the unsubscribe function. */
  connect(stream: EventStream): () => void {
    const offs = [
      stream.on('sync:progress', (ev) => {
        this.applySyncProgress(ev);
        if (ev.status === 'complete') void this.loadFolders(ev.accountId).catch(logUnlessMissing);
      }),
      stream.on('folders:updated', ({ accountId }) => {
        if (this.folders[accountId]) void this.loadFolders(accountId).catch(logUnlessMissing);
      }),
    ];
    return () => offs.forEach((off) => off());
  }
}

export const accounts = new AccountsStore();

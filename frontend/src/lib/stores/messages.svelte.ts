// Message counts across all accounts. The mail module adds the lists and the open message.
import { call } from '../api/client';
import type { EventStream } from '../api/events';
import type { UnifiedFolderCount } from '../api/types';
import { track, type LoadState } from './load-state';

// Events arrive per folder, often several at once after a sync: one reload for a burst.
const kReloadDelayMs = 300;

export class MessagesStore {
  unifiedCounts = $state.raw<UnifiedFolderCount[]>([]);
  countsState = $state<LoadState>('idle');
  /** Messages are counted once: every message lies in exactly one folder type. */
  total = $derived(this.unifiedCounts.reduce((sum, c) => sum + c.messageCount, 0));
  /** Ids whose bodies the prefetcher has stored since the list was loaded. */
  prefetched = $state.raw<ReadonlySet<number>>(new Set());
  private reloadTimer: ReturnType<typeof setTimeout> | null = null;

  async loadCounts(): Promise<void> {
    await track(
      () => call('GetUnifiedFolderCounts'),
      (state, counts) => {
        this.countsState = state;
        if (counts !== undefined) this.unifiedCounts = counts ?? [];
      },
    );
  }

  scheduleCountsReload(): void {
    if (this.reloadTimer) return;
    this.reloadTimer = setTimeout(() => {
      this.reloadTimer = null;
      void this.loadCounts();
    }, kReloadDelayMs);
  }

  connect(stream: EventStream): () => void {
    const offs = [
      stream.on('messages:updated', () => this.scheduleCountsReload()),
      stream.on('snooze:expired', () => this.scheduleCountsReload()),
      stream.on('prefetch:complete', (ids) => {
        this.prefetched = new Set([...this.prefetched, ...ids]);
      }),
    ];
    return () => offs.forEach((off) => off());
  }
}

export const messages = new MessagesStore();

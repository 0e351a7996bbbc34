// Mail put off for later: snoozed messages, follow-up reminders and scheduled sends, with their
// counts for the sidebar. A count whose service is missing stays null and its view says so.
import { call } from '../api/client';
import type { EventStream } from '../api/events';
import { t } from '../i18n/i18n.svelte';
import { logUnlessMissing } from './load-state';
import { notices } from './notices.svelte';

export type LaterView = 'snoozed' | 'followUp' | 'scheduled';

export class LaterStore {
  snoozed = $state<number | null>(null);
  followUp = $state<number | null>(null);
  overdue = $state<number | null>(null);
  scheduled = $state<number | null>(null);

  private async count(method: 'CountSnoozedMessages' | 'CountFollowUpMessages' | 'CountOverdueFollowUps' | 'CountScheduledMessages'): Promise<number | null> {
    try {
      return await call(method);
    } catch (err) {
      logUnlessMissing(err);
      return null;
    }
  }

  async loadSnoozed(): Promise<void> {
    this.snoozed = await this.count('CountSnoozedMessages');
  }

  async loadFollowUp(): Promise<void> {
    [this.followUp, this.overdue] = await Promise.all([this.count('CountFollowUpMessages'), this.count('CountOverdueFollowUps')]);
  }

  async loadScheduled(): Promise<void> {
    this.scheduled = await this.count('CountScheduledMessages');
  }

  load(): Promise<void[]> {
    return Promise.all([this.loadSnoozed(), this.loadFollowUp(), this.loadScheduled()]);
  }

  /**
   * Keeps the counts current. `shown` tells which view is open, `reload` reloads it, and
   * `openView` switches to a view (the follow-up notice links there).
   */
  connect(stream: EventStream, hooks: { shown: () => LaterView | null; reload: () => void; openView: (v: LaterView) => void }): () => void {
    const reloadIf = (v: LaterView) => {
      if (hooks.shown() === v) hooks.reload();
    };
    const offs = [
      stream.on('snooze:expired', () => {
        void this.loadSnoozed();
        reloadIf('snoozed');
      }),
      stream.on('followup:triggered', (ev) => {
        void this.loadFollowUp();
        reloadIf('followUp');
        notices.push('info', t('followUp.triggered', { count: ev.messageIds?.length ?? 1 }), {
          action: { label: t('followUp.open'), run: () => hooks.openView('followUp') },
        });
      }),
      stream.on('followup:cancelled', () => {
        void this.loadFollowUp();
        reloadIf('followUp');
      }),
      stream.on('scheduled:sent', () => void this.loadScheduled()),
      stream.on('scheduled:failed', () => void this.loadScheduled()),
      stream.on('scheduled:batch_complete', () => {
        void this.loadScheduled();
        reloadIf('scheduled');
      }),
    ];
    return () => offs.forEach((off) => off());
  }
}

export const later = new LaterStore();

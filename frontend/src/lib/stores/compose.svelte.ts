// The message being written (one at a time, inline in the reading pane or in a dialog) and the
// send waiting out its undo delay. Nothing typed is lost: closing with changes saves a draft, a
// failed send reopens the editor with the message as it was.
import { call } from '../api/client';
import type { ComposeType } from '../api/types';
import { t } from '../i18n/i18n.svelte';
import {
  AddressError,
  blankDraft,
  draftFromPrepared,
  draftFromStored,
  isChanged,
  recipientCount,
  toRequest,
  type ComposeDraft,
} from '../mail/compose';
import { followUpAt } from '../time/presets';
import { later } from './later.svelte';
import { notices } from './notices.svelte';
import { settings } from './settings.svelte';

export type ComposeMode = 'inline' | 'dialog';

export interface ComposeSession {
  draft: ComposeDraft;
  /** The editor's content when it opened or was last saved. */
  saved: ComposeDraft;
  mode: ComposeMode;
  /** The message answered or forwarded, when there is one. */
  sourceId?: number;
}

export interface PendingSend {
  draft: ComposeDraft;
  mode: ComposeMode;
  sourceId?: number;
  total: number;
  left: number;
}

const clone = (d: ComposeDraft): ComposeDraft => ({ ...d, attachments: [...d.attachments], references: d.references ? [...d.references] : undefined });

function message(err: unknown): string {
  if (err instanceof AddressError) return t('compose.invalidAddresses', { entries: err.message });
  return err instanceof Error ? err.message : String(err);
}

export class ComposeStore {
  session = $state<ComposeSession | null>(null);
  pending = $state.raw<PendingSend | null>(null);
  busy = $state(false);
  /** Why the last send, save or schedule of the open editor failed. */
  error = $state('');
  private timer: ReturnType<typeof setInterval> | null = null;
  /**
   * Told when a stored draft was written or deleted (no event says so), with the id of a
   * deleted one; the mail screen reloads its list and closes that draft if it is open.
   */
  draftsChanged: (deletedId?: number) => void = () => {};

  private followUpDays(): number {
    return settings.general.followUpDefaultDays || 3;
  }

  private start(draft: ComposeDraft, mode: ComposeMode, sourceId?: number): void {
    this.error = '';
    this.session = { draft: clone(draft), saved: clone(draft), mode, sourceId };
  }

  /** Whether the open editor holds changes not saved yet. */
  get dirty(): boolean {
    const s = this.session;
    return !!s && isChanged(s.draft, s.saved);
  }

  async openNew(accountId: number, mode: ComposeMode = 'dialog', to = ''): Promise<void> {
    if (!(await this.leave())) return;
    this.start({ ...blankDraft(accountId, this.followUpDays()), to }, mode);
  }

  async openReply(messageId: number, accountId: number, type: Exclude<ComposeType, 'new'>, mode: ComposeMode = 'inline'): Promise<void> {
    if (!(await this.leave())) return;
    try {
      const prepared = await call('PrepareCompose', { messageId, composeType: type });
      this.start(draftFromPrepared(accountId, type, prepared, this.followUpDays()), mode, messageId);
    } catch (err) {
      notices.push('error', t('compose.prepareFailed', { error: message(err) }));
    }
  }

  async openDraft(id: number): Promise<void> {
    if (!(await this.leave())) return;
    try {
      this.start(draftFromStored(await call('GetDraft', id), this.followUpDays()), 'dialog');
    } catch (err) {
      notices.push('error', message(err));
    }
  }

  setMode(mode: ComposeMode): void {
    if (this.session) this.session.mode = mode;
  }

  /** Closes the editor; changes are saved as a draft first. False when saving failed (it stays open). */
  async close(): Promise<boolean> {
    if (!this.session) return true;
    if (this.dirty) {
      if (!(await this.saveDraft())) return false;
      notices.push('info', t('compose.draftSaved'));
    }
    this.session = null;
    return true;
  }

  /** Before another editor opens: the open one is closed the same way. */
  private leave(): Promise<boolean> {
    return this.close();
  }

  /** Closes without keeping anything; a draft saved earlier is deleted. */
  async discard(): Promise<void> {
    const id = this.session?.draft.draftId;
    this.session = null;
    if (!id) return;
    try {
      await call('DeleteDraft', id);
      this.draftsChanged(id);
    } catch (err) {
      notices.push('error', message(err));
    }
  }

  async saveDraft(): Promise<boolean> {
    const s = this.session;
    if (!s) return false;
    this.busy = true;
    try {
      const stored = await call('SaveDraft', { ...toRequest(s.draft), draftId: s.draft.draftId });
      s.draft.draftId = stored.id;
      s.saved = clone(s.draft);
      this.draftsChanged();
      this.error = '';
      return true;
    } catch (err) {
      this.error = message(err);
      return false;
    } finally {
      this.busy = false;
    }
  }

  /** Checks what can be checked here; the reason is shown in the editor. */
  private ready(s: ComposeSession): boolean {
    try {
      toRequest(s.draft);
    } catch (err) {
      this.error = message(err);
      return false;
    }
    if (recipientCount(s.draft) === 0) {
      this.error = t('compose.noRecipients');
      return false;
    }
    return true;
  }

  /** Sends after the undo delay; the editor closes at once. */
  send(): void {
    const s = this.session;
    if (!s || !this.ready(s)) return;
    const delay = Math.max(0, Math.round(settings.general.undoSendDelaySeconds ?? 5));
    this.session = null;
    if (this.pending) this.flush();
    if (delay === 0) {
      void this.deliver(s.draft, s.mode, s.sourceId);
      return;
    }
    this.pending = { draft: s.draft, mode: s.mode, sourceId: s.sourceId, total: delay, left: delay };
    this.timer = setInterval(() => {
      const p = this.pending;
      if (!p) return;
      if (p.left <= 1) this.flush();
      else this.pending = { ...p, left: p.left - 1 };
    }, 1000);
  }

  /** Hands the waiting message over now. */
  private flush(): void {
    const p = this.pending;
    this.stopTimer();
    if (p) void this.deliver(p.draft, p.mode, p.sourceId);
  }

  private stopTimer(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    this.pending = null;
  }

  /** Cancels the waiting send and reopens the editor with the message as it was. */
  async undo(): Promise<void> {
    const p = this.pending;
    if (!p) return;
    this.stopTimer();
    if (this.session && !(await this.close())) {
      // The open editor could not be saved: keep both by sending nothing and telling the user.
      notices.push('error', t('compose.undoBlocked'));
      return;
    }
    this.session = { draft: p.draft, saved: clone(p.draft), mode: p.mode, sourceId: p.sourceId };
    notices.push('info', t('compose.sendCancelled'));
  }

  private async deliver(draft: ComposeDraft, mode: ComposeMode, sourceId?: number): Promise<void> {
    try {
      const result = await call('SendMessage', toRequest(draft));
      notices.push('success', t('compose.sent'));
      if (draft.draftId) {
        const id = draft.draftId;
        await call('DeleteDraft', id).then(
          () => this.draftsChanged(id),
          (err) => console.error(err),
        );
      }
      if (draft.followUp && result.sentMessageId) {
        const remindAt = followUpAt(new Date(), draft.followUpDays).toISOString();
        await call('SetFollowUpReminder', { messageId: result.sentMessageId, remindAt }).catch((err) =>
          notices.push('error', t('compose.followUpFailed', { error: message(err) })),
        );
      }
    } catch (err) {
      // Back into an editor with everything as it was; an editor opened meanwhile is kept as a draft.
      notices.push('error', t('compose.sendFailed', { error: message(err) }));
      if (this.session && !(await this.close())) return;
      this.session = { draft, saved: clone(draft), mode: mode === 'inline' ? 'dialog' : mode, sourceId };
      this.error = message(err);
    }
  }

  /** Stores the message with a send time; the scheduled-send worker sends it. */
  async sendLater(at: Date): Promise<boolean> {
    const s = this.session;
    if (!s || !this.ready(s)) return false;
    this.busy = true;
    try {
      await call('ScheduleSendMessage', { ...toRequest(s.draft), draftId: s.draft.draftId, sendAt: at.toISOString() });
      this.session = null;
      this.draftsChanged();
      notices.push('success', t('sendLater.scheduled', { when: at.toLocaleString() }));
      void later.loadScheduled();
      return true;
    } catch (err) {
      this.error = message(err);
      return false;
    } finally {
      this.busy = false;
    }
  }
}

export const compose = new ComposeStore();

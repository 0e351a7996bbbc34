// Short notices in the corner ("Message sent", "Sync failed"). Any store or module may push
// one; the shell shows them. Texts arrive translated.
export type NoticeKind = 'info' | 'success' | 'error';

export interface NoticeAction {
  label: string;
  run: () => void;
}

export interface Notice {
  id: number;
  kind: NoticeKind;
  text: string;
  action?: NoticeAction;
}

const kDefaultMs = 5000;
const kMaxShown = 4;

export class NoticesStore {
  list = $state.raw<Notice[]>([]);
  private nextId = 1;

  /** Shows a notice; `durationMs` 0 keeps it until dismissed. Returns its id. */
  push(kind: NoticeKind, text: string, opts: { action?: NoticeAction; durationMs?: number } = {}): number {
    const id = this.nextId++;
    // Oldest first out: a burst of events must not bury the screen.
    this.list = [...this.list, { id, kind, text, action: opts.action }].slice(-kMaxShown);
    const ms = opts.durationMs ?? (kind === 'error' ? 0 : kDefaultMs);
    if (ms > 0) setTimeout(() => this.dismiss(id), ms);
    return id;
  }

  dismiss(id: number): void {
    this.list = this.list.filter((n) => n.id !== id);
  }
}

export const notices = new NoticesStore();

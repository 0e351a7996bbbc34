// What the mail screen shows: the place (a folder, a unified view or a search), the inbox tab,
// the rows of its list a page at a time, the selection and the open message. Actions change the
// loaded rows at once and then ask the back end; the events bring the rest.
import { ApiError, call } from '../api/client';
import type { EventStream } from '../api/events';
import type {
  AttachmentDTO,
  FolderDTO,
  InboxSplitDTO,
  MessageDTO,
  MessageListItemDTO,
  MessageListResponse,
  SearchResultItem,
  SplitTabCountDTO,
  UpdateFlagsRequest,
} from '../api/types';
import { PagedRows, type PageLoader } from '../mail/list-window';
import { logUnlessMissing, type LoadState } from './load-state';

export type MailPlace =
  | { kind: 'folder'; accountId: number; folderId: number; folderType: string }
  | { kind: 'unified'; folderType: string }
  /** Mail put off for later, across accounts; `folderType` is always empty. */
  | { kind: 'later'; view: 'snoozed' | 'followUp' | 'scheduled'; folderType: '' };

export type SearchSort = 'newest' | 'oldest' | 'relevance';

export interface SearchScope {
  query: string;
  accountId?: number;
  folderId?: number;
  /** Newest first when absent. */
  sort?: SearchSort;
}

export type ListRow = MessageListItemDTO & { snippet?: string };

/** The inbox tabs: "Important" (0), the user's splits, "Other" (-1). */
export interface SplitTab {
  splitId: number;
  name: string | null;
}

// A burst of events (a sync touching many folders) reloads the list once.
const kReloadDelayMs = 250;
const kSearchPageSize = 50;

function listRequestFilters(tab: number | null) {
  // "Important" is the personal mail of no split; the other tabs name their split.
  return {
    categoryFilter: (tab === 0 ? 'personal' : '') as '' | 'personal',
    readFilter: '' as const,
    hasAttachments: false,
    splitId: tab === null || tab === 0 ? 0 : tab,
  };
}

export function settingIsOn(settings: Record<string, string> | undefined, key: string): boolean {
  const v = (settings?.[key] ?? '').trim().toLowerCase();
  return v === 'true' || v === '1' || v === 'on' || v === 'yes';
}

// Each message view needs its account's image and tracking settings; they change rarely, so one
// answer per account serves for a while.
const kSettingsTtlMs = 60_000;
const settingsCache = new Map<number, { at: number; value: Promise<Record<string, string>> }>();

/** The account's settings; an account whose settings cannot be read gets the defaults (nothing loads). */
export function accountSettings(accountId: number, now = Date.now()): Promise<Record<string, string>> {
  const hit = settingsCache.get(accountId);
  if (hit && now - hit.at < kSettingsTtlMs) return hit.value;
  const value = call('GetAccountSettings', accountId).then(
    (s) => s ?? {},
    () => ({}),
  );
  settingsCache.set(accountId, { at: now, value });
  return value;
}

/** After the user changed an account's settings: the next message view reads them again. */
export function forgetAccountSettings(accountId: number): void {
  settingsCache.delete(accountId);
}

export class MailStore {
  place = $state.raw<MailPlace | null>(null);
  /** The inbox tab shown, or null where there are no tabs. */
  tab = $state<number | null>(null);
  search = $state.raw<SearchScope | null>(null);
  listState = $state<LoadState>('idle');
  listError = $state('');
  /** Bumped whenever loaded rows change, so views read `rows` again. */
  version = $state(0);
  total = $state(0);
  readonly rows: PagedRows<ListRow>;
  selected = $state.raw<ReadonlySet<number>>(new Set());
  /** The row the keyboard is on. */
  cursor = $state(-1);
  open = $state.raw<MessageDTO | null>(null);
  openState = $state<LoadState>('idle');
  openError = $state('');
  openHtml = $state('');
  attachments = $state.raw<AttachmentDTO[]>([]);
  splits = $state.raw<InboxSplitDTO[]>([]);
  splitCounts = $state.raw<SplitTabCountDTO[]>([]);
  private reloadTimer: ReturnType<typeof setTimeout> | null = null;
  private openGeneration = 0;

  constructor() {
    this.rows = new PagedRows<ListRow>(() => {
      this.total = this.rows.total;
      this.version++;
    });
  }

  /** Whether the place shows the inbox tabs. */
  get hasTabs(): boolean {
    return this.search === null && this.place?.folderType === 'inbox' && this.splits.length >= 0;
  }

  get tabs(): SplitTab[] {
    return [
      { splitId: 0, name: null },
      ...[...this.splits].sort((a, b) => a.position - b.position).map((s) => ({ splitId: s.id, name: s.name })),
      { splitId: -1, name: null },
    ];
  }

  tabCount(splitId: number): SplitTabCountDTO | undefined {
    return this.splitCounts.find((c) => c.splitId === splitId);
  }

  private loader(): PageLoader<ListRow> | null {
    const search = this.search;
    if (search) {
      return async (offset, limit) => {
        const res = await call('SearchMessages', {
          query: search.query,
          accountId: search.accountId,
          folderId: search.folderId,
          limit: Math.min(limit, kSearchPageSize),
          offset,
          sortBy: search.sort === 'relevance' ? 'relevance' : 'date',
          sortOrder: search.sort === 'oldest' ? 'asc' : 'desc',
        });
        return { items: (res.results ?? []) as SearchResultItem[], total: res.totalCount };
      };
    }
    const place = this.place;
    if (!place) return null;
    const filters = listRequestFilters(this.tab);
    const page = (res: MessageListResponse) => ({ items: res.messages ?? [], total: res.totalCount });
    if (place.kind === 'folder') {
      return async (offset, limit) => page(await call('ListMessages', { folderId: place.folderId, limit, offset, ...filters }));
    }
    if (place.kind === 'later') {
      const method = place.view === 'snoozed' ? 'ListSnoozedMessages' : place.view === 'followUp' ? 'ListFollowUpMessages' : 'ListScheduledMessages';
      return async (offset, limit) => page(await call(method, limit, offset));
    }
    return async (offset, limit) =>
      page(await call('ListUnifiedMessages', { folderType: place.folderType, limit, offset, ...filters }));
  }

  /** Shows a place; the list starts empty and fills as the view asks for rows. */
  show(place: MailPlace, tab: number | null = null): void {
    this.place = place;
    this.search = null;
    this.tab = place.folderType === 'inbox' ? (tab ?? 0) : null;
    this.restart();
    void this.loadTabs();
  }

  setTab(tab: number): void {
    if (this.tab === tab) return;
    this.tab = tab;
    this.restart();
  }

  runSearch(scope: SearchScope | null): void {
    this.search = scope && scope.query.trim() !== '' ? { ...scope, query: scope.query.trim() } : null;
    this.restart();
  }

  private restart(): void {
    this.selected = new Set();
    this.cursor = -1;
    this.listState = 'loading';
    this.rows.reset(this.loader());
    void this.ensure(0, this.rows.pageSize);
  }

  /** Loads the rows [start, end) when they are not there yet. */
  async ensure(start: number, end: number): Promise<void> {
    try {
      await this.rows.ensure(start, Math.max(end, start + 1));
      this.listState = 'ready';
      this.listError = '';
    } catch (err) {
      logUnlessMissing(err);
      this.listState = err instanceof ApiError && err.notInitialized ? 'unavailable' : 'failed';
      this.listError = err instanceof Error ? err.message : String(err);
    }
  }

  /** Reloads what is shown, keeping the scroll position, after the back end changed it. */
  reload(): void {
    this.rows.invalidate();
    this.version++;
    void this.loadTabCounts();
  }

  scheduleReload(): void {
    if (this.reloadTimer) return;
    this.reloadTimer = setTimeout(() => {
      this.reloadTimer = null;
      this.reload();
    }, kReloadDelayMs);
  }

  async loadTabs(): Promise<void> {
    try {
      this.splits = (await call('ListInboxSplits')) ?? [];
    } catch (err) {
      logUnlessMissing(err);
      this.splits = [];
    }
    await this.loadTabCounts();
  }

  async loadTabCounts(): Promise<void> {
    const place = this.place;
    if (!place || place.folderType !== 'inbox') {
      this.splitCounts = [];
      return;
    }
    try {
      this.splitCounts =
        (place.kind === 'folder'
          ? await call('GetSplitTabCounts', place.folderId)
          : await call('GetSplitTabCountsByFolderType', place.folderType)) ?? [];
    } catch (err) {
      logUnlessMissing(err);
    }
  }

  // ---------------------------------------------------------------- selection and cursor

  toggleSelected(id: number, on?: boolean): void {
    const next = new Set(this.selected);
    if (on ?? !next.has(id)) next.add(id);
    else next.delete(id);
    this.selected = next;
  }

  /** Selects the loaded rows from the cursor to `index` (shift-click). */
  selectRange(index: number): void {
    const from = Math.max(0, Math.min(this.cursor < 0 ? index : this.cursor, index));
    const to = Math.max(this.cursor, index);
    const next = new Set(this.selected);
    for (let i = from; i <= to; i++) {
      const row = this.rows.at(i);
      if (row) next.add(row.id);
    }
    this.selected = next;
  }

  clearSelection(): void {
    this.selected = new Set();
  }

  /** The ids an action works on: the selection, else the row at the cursor, else the open one. */
  targets(): number[] {
    if (this.selected.size > 0) return [...this.selected];
    const row = this.cursor >= 0 ? this.rows.at(this.cursor) : undefined;
    if (row) return [row.id];
    return this.open ? [this.open.id] : [];
  }

  moveCursor(delta: number): void {
    if (this.total === 0) return;
    this.cursor = Math.max(0, Math.min(this.total - 1, this.cursor + delta));
  }

  // ---------------------------------------------------------------- the open message

  async openMessage(id: number): Promise<void> {
    const generation = ++this.openGeneration;
    const index = this.rows.indexOf(id);
    if (index >= 0) this.cursor = index;
    this.openState = 'loading';
    this.openHtml = '';
    this.attachments = [];
    try {
      // A stored body is the common case: ask for the record and its HTML at once.
      const withCid = (body: string) => call('GetMessageHTMLWithCID', id).catch(() => body);
      let [message, html] = await Promise.all([call('GetMessage', id), withCid('')]);
      if (!message.contentFetched) {
        message = await call('FetchMessageBody', id);
        html = message.bodyHtml ? await withCid(message.bodyHtml) : '';
      }
      if (generation !== this.openGeneration) return;
      this.open = message;
      // Opening fetched the body: its row can show the preview it lacked.
      this.rows.update(id, (row) => ({ ...row, contentFetched: true, previewText: row.previewText || message.previewText || '' }));
      this.attachments = (message.attachments ?? []).filter((a) => !a.isInline || !a.contentId);
      this.openHtml = message.bodyHtml ? html || message.bodyHtml : '';
      this.openState = 'ready';
      // Marking read is a side effect of opening: a refusal is logged, the message stays open.
      if (!message.isRead) this.setFlags([id], { isRead: true }).catch(logUnlessMissing);
    } catch (err) {
      if (generation !== this.openGeneration) return;
      logUnlessMissing(err);
      this.open = null;
      this.openState = 'failed';
      this.openError = err instanceof Error ? err.message : String(err);
    }
  }

  closeMessage(): void {
    this.openGeneration++;
    this.open = null;
    this.openState = 'idle';
    this.openHtml = '';
    this.attachments = [];
  }

  // ---------------------------------------------------------------- actions

  async setFlags(ids: number[], flags: UpdateFlagsRequest): Promise<void> {
    for (const id of ids) {
      this.rows.update(id, (row) => ({ ...row, ...flags }));
      if (this.open?.id === id) this.open = { ...this.open, ...flags };
    }
    try {
      await Promise.all(ids.map((id) => call('UpdateMessageFlags', id, flags)));
    } catch (err) {
      this.reload();
      throw err;
    }
  }

  /** Star when any target lacks it, else unstar; read and pin likewise. */
  async toggleFlag(flag: 'isRead' | 'isStarred' | 'isPinned', ids = this.targets()): Promise<void> {
    if (ids.length === 0) return;
    const rows = ids.map((id) => this.rows.at(this.rows.indexOf(id)) ?? (this.open?.id === id ? this.open : undefined));
    const allOn = rows.every((r) => r?.[flag]);
    await this.setFlags(ids, { [flag]: !allOn });
  }

  /** Trash, spam, inbox or another folder: the rows leave this list at once. */
  async move(kind: 'trash' | 'spam' | 'inbox' | { folderId: number }, ids = this.targets()): Promise<void> {
    if (ids.length === 0) return;
    const gone = new Set(ids);
    if (this.open && gone.has(this.open.id)) this.closeMessage();
    this.selected = new Set([...this.selected].filter((id) => !gone.has(id)));
    try {
      if (kind === 'trash' && ids.length > 1) await call('MoveToTrashBatch', ids);
      else {
        for (const id of ids) {
          if (kind === 'trash') await call('MoveToTrash', id);
          else if (kind === 'spam') await call('MoveToSpam', id);
          else if (kind === 'inbox') await call('MoveToInbox', id);
          else await call('MoveToFolder', id, kind.folderId);
        }
      }
    } finally {
      this.reload();
      if (this.cursor >= this.total - ids.length) this.cursor = Math.max(-1, this.total - ids.length - 1);
    }
  }

  /** Hides the targets until `at`; they leave this list at once (except in the snoozed view). */
  async snooze(at: Date, ids = this.targets()): Promise<void> {
    if (ids.length === 0) return;
    const untilTime = at.toISOString();
    const stays = this.place?.kind === 'later' && this.place.view === 'snoozed';
    if (!stays) this.leave(ids);
    try {
      if (ids.length > 1) await call('SnoozeMessages', { messageIds: ids, untilTime });
      else await call('SnoozeMessage', { messageId: ids[0], untilTime });
    } finally {
      this.reload();
    }
  }

  async unsnooze(id: number): Promise<void> {
    try {
      await call('UnsnoozeMessage', id);
      if (this.open?.id === id) this.open = { ...this.open, snoozedUntil: undefined };
    } finally {
      this.reload();
    }
  }

  async setFollowUp(at: Date, ids = this.targets()): Promise<void> {
    if (ids.length === 0) return;
    const remindAt = at.toISOString();
    for (const id of ids) this.rows.update(id, (row) => ({ ...row, followUpRemindAt: remindAt }));
    if (this.open && ids.includes(this.open.id)) this.open = { ...this.open, followUpRemindAt: remindAt, followUpTriggeredAt: undefined };
    try {
      if (ids.length > 1) await call('SetFollowUpReminders', { messageIds: ids, remindAt });
      else await call('SetFollowUpReminder', { messageId: ids[0], remindAt });
    } catch (err) {
      this.reload();
      throw err;
    }
  }

  /** Clears the reminder (`dismiss` keeps the record that it came due). */
  async endFollowUp(id: number, dismiss: boolean): Promise<void> {
    try {
      await call(dismiss ? 'DismissFollowUp' : 'ClearFollowUpReminder', id);
      this.rows.update(id, (row) => ({ ...row, followUpRemindAt: undefined, followUpTriggeredAt: undefined }));
      if (this.open?.id === id) this.open = { ...this.open, followUpRemindAt: undefined, followUpTriggeredAt: undefined };
    } finally {
      this.reload();
    }
  }

  /** Takes a scheduled message off the schedule; it stays a draft. */
  async cancelScheduled(id: number): Promise<void> {
    try {
      await call('CancelScheduledSend', id);
      if (this.open?.id === id) this.open = { ...this.open, scheduledSendAt: undefined };
    } finally {
      this.reload();
    }
  }

  private leave(ids: number[]): void {
    const gone = new Set(ids);
    if (this.open && gone.has(this.open.id)) this.closeMessage();
    this.selected = new Set([...this.selected].filter((id) => !gone.has(id)));
  }

  async rawHeaders(id: number): Promise<string> {
    return call('GetMessageRawHeaders', id);
  }

  // ---------------------------------------------------------------- events

  /** Whether an event about `folders` concerns what is shown. */
  concerns(ev: { folderId: number } | { folderType: string }, folders: FolderDTO[]): boolean {
    const place = this.place;
    if (this.search) return true;
    if (!place) return false;
    // The later views hold mail of every folder: any change may touch them.
    if (place.kind === 'later') return true;
    if ('folderId' in ev) {
      if (place.kind === 'folder') return ev.folderId === place.folderId;
      return folders.find((f) => f.id === ev.folderId)?.folderType === place.folderType;
    }
    return place.kind === 'unified' ? ev.folderType === place.folderType : ev.folderType === place.folderType;
  }

  connect(stream: EventStream, folders: () => FolderDTO[]): () => void {
    const offs = [
      stream.on('messages:updated', (ev) => {
        if (this.concerns(ev, folders())) this.scheduleReload();
      }),
      stream.on('snooze:expired', () => this.scheduleReload()),
      stream.on('prefetch:complete', (ids) => {
        // A row listed before its body was stored has no preview yet; the stored body brings one.
        let shown = false;
        for (const id of ids) {
          if (this.rows.indexOf(id) >= 0) shown = true;
          this.rows.update(id, (row) => ({ ...row, contentFetched: true }));
        }
        if (shown) this.scheduleReload();
      }),
    ];
    return () => offs.forEach((off) => off());
  }
}

export const mail = new MailStore();

// The planner: boards, the open board with its columns and cards, filters, statistics, the
// archive, recurring tasks and settings. Every change goes to the back end first; only a card or
// column move is shown at once and undone when the back end refuses it.
import { call } from '../api/client';
import type {
  BoardDTO,
  BoardStatsDTO,
  BoardTemplate,
  CardDTO,
  CardFilterRequest,
  ColumnDTO,
  CreateRecurringTaskRequest,
  PlannerSettingsDTO,
  RecurringTaskDTO,
  UpdateCardRequest,
  UpdateColumnRequest,
  UpdateRecurringTaskRequest,
} from '../api/types';
import { t } from '../i18n/i18n.svelte';
import { browserStorage, readItem, writeItem, type KeyValueStorage } from './storage';
import { track, type LoadState } from './load-state';
import { notices } from './notices.svelte';
import { dropPosition, withCardMoved, withColumnMoved } from './planner-positions';

export const kLastBoardKey = 'planner_lastBoardId';
export const kOnboardingKey = 'planner_onboarding_dismissed';

export type CardFilter = Omit<CardFilterRequest, 'boardId'>;
export const kNoFilter: CardFilter = { labelIds: [], priority: '', cardType: '' };
export const kPriorities = ['none', 'low', 'medium', 'high', 'urgent'] as const;
export const kTemplateIds = ['simple', 'personal_gtd', 'email_workflow', 'sales_pipeline', 'content_calendar', 'bug_tracker'] as const;

function isActive(f: CardFilter): boolean {
  return f.labelIds.length > 0 || f.priority !== '' || f.cardType !== '' || f.hasDueDate !== undefined || f.overdue === true;
}

export class PlannerStore {
  boards = $state.raw<BoardDTO[]>([]);
  state = $state<LoadState>('idle');
  lastBoardId = $state<number | null>(null);
  templates = $state.raw<BoardTemplate[]>([]);

  board = $state.raw<BoardDTO | null>(null);
  boardState = $state<LoadState>('idle');
  filter = $state.raw<CardFilter>(kNoFilter);
  /** Ids of the cards the filter keeps; null when no filter is set. */
  matching = $state.raw<ReadonlySet<number> | null>(null);
  stats = $state.raw<BoardStatsDTO | null>(null);
  archived = $state.raw<CardDTO[]>([]);
  recurring = $state.raw<RecurringTaskDTO[]>([]);
  settings = $state.raw<PlannerSettingsDTO | null>(null);
  onboardingDismissed = $state(false);
  /** The card whose details are open. */
  openCardId = $state<number | null>(null);

  private readonly storage: KeyValueStorage;

  constructor(storage: KeyValueStorage = browserStorage()) {
    this.storage = storage;
    const stored = Number(readItem(storage, kLastBoardKey));
    this.lastBoardId = Number.isSafeInteger(stored) && stored > 0 ? stored : null;
    this.onboardingDismissed = readItem(storage, kOnboardingKey) === '1';
  }

  /** Runs a change; a failure becomes a notice for the user and the result is undefined. */
  private async attempt<T>(run: () => Promise<T>): Promise<T | undefined> {
    try {
      return await run();
    } catch (err) {
      notices.push('error', t('planner.errors.failed', { error: err instanceof Error ? err.message : String(err) }));
      return undefined;
    }
  }

  // ------------------------------------------------------------------ boards

  async load(): Promise<void> {
    await track(
      () => call('ListBoards'),
      (state, list) => {
        this.state = state;
        if (list !== undefined) this.boards = list ?? [];
      },
    );
  }

  async loadTemplates(): Promise<void> {
    if (this.templates.length > 0) return;
    try {
      this.templates = (await call('ListBoardTemplates')) ?? [];
    } catch {
      this.templates = [];
    }
  }

  /** Opens the remembered board, else the first one that is not archived. */
  async start(): Promise<void> {
    await this.load();
    if (this.state !== 'ready') return;
    // Coming back to the module (or arriving from a message's card) keeps the open board.
    const open = this.board && this.boards.find((b) => b.id === this.board?.id);
    if (open) return this.refresh();
    const known = this.boards.find((b) => b.id === this.lastBoardId);
    const pick = known ?? this.boards.find((b) => !b.isArchived);
    if (pick) await this.openBoard(pick.id);
    else this.board = null;
  }

  async openBoard(boardId: number): Promise<void> {
    if (this.board?.id !== boardId) {
      this.filter = kNoFilter;
      this.matching = null;
      this.stats = null;
    }
    await track(
      () => call('GetBoard', boardId),
      (state, board) => {
        this.boardState = state;
        if (board) this.board = board;
      },
    );
    if (this.boardState === 'ready') this.rememberBoard(boardId);
    else if (this.lastBoardId === boardId) this.rememberBoard(null);
  }

  /** Reads the open board again, with the filter's matches. */
  async refresh(): Promise<void> {
    const id = this.board?.id;
    if (id === undefined) return;
    try {
      this.board = await call('GetBoard', id);
    } catch (err) {
      notices.push('error', t('planner.errors.failed', { error: err instanceof Error ? err.message : String(err) }));
    }
    if (this.matching !== null) await this.applyFilter(this.filter);
  }

  rememberBoard(boardId: number | null): void {
    this.lastBoardId = boardId;
    writeItem(this.storage, kLastBoardKey, boardId === null ? null : String(boardId));
  }

  async createBoard(name: string, description = ''): Promise<BoardDTO | undefined> {
    const board = await this.attempt(() => call('CreateBoard', { name, description, icon: 'ListTodo', color: '#64748b' }));
    if (board) await this.afterCreate(board);
    return board;
  }

  async createFromTemplate(templateId: string, boardName: string): Promise<BoardDTO | undefined> {
    const board = await this.attempt(() => call('CreateBoardFromTemplate', { templateId, boardName, description: '' }));
    if (board) await this.afterCreate(board);
    return board;
  }

  private async afterCreate(board: BoardDTO): Promise<void> {
    this.board = board;
    this.boardState = 'ready';
    this.filter = kNoFilter;
    this.matching = null;
    this.rememberBoard(board.id);
    await this.load();
  }

  async renameBoard(name: string, description: string): Promise<void> {
    const id = this.board?.id;
    if (id === undefined) return;
    const board = await this.attempt(() => call('UpdateBoard', id, { name, description }));
    if (board) {
      this.board = board;
      await this.load();
    }
  }

  async setBoardArchived(boardId: number, archived: boolean): Promise<void> {
    const board = await this.attempt(() => call(archived ? 'ArchiveBoard' : 'RestoreBoard', boardId));
    if (!board) return;
    if (this.board?.id === boardId) this.board = board;
    await this.load();
  }

  async deleteBoard(boardId: number): Promise<void> {
    const done = await this.attempt(async () => (await call('DeleteBoard', boardId), true));
    if (!done) return;
    if (this.board?.id === boardId) {
      this.board = null;
      this.rememberBoard(null);
    }
    await this.load();
  }

  // ----------------------------------------------------------------- columns

  async addColumn(name: string, wipLimit = 0): Promise<void> {
    const boardId = this.board?.id;
    if (boardId === undefined) return;
    if (await this.attempt(() => call('CreateBoardColumn', { boardId, name, color: '#94a3b8', wipLimit }))) await this.refresh();
  }

  async updateColumn(columnId: number, patch: UpdateColumnRequest): Promise<void> {
    if (await this.attempt(() => call('UpdateBoardColumn', columnId, patch))) await this.refresh();
  }

  async deleteColumn(columnId: number): Promise<void> {
    if (await this.attempt(async () => (await call('DeleteBoardColumn', columnId), true))) await this.refresh();
  }

  /** Puts a column at `index`, shown at once and undone if the back end refuses. */
  async moveColumn(columnId: number, index: number): Promise<boolean> {
    const board = this.board;
    if (!board) return false;
    const columns = withColumnMoved(board.columns, columnId, index);
    if (columns.every((c, i) => c.id === board.columns[i].id)) return true;
    this.board = { ...board, columns };
    const done = await this.attempt(async () => (await call('ReorderBoardColumns', { columnIds: columns.map((c) => c.id) }), true));
    if (!done && this.board?.id === board.id) this.board = { ...this.board, columns: board.columns };
    return done === true;
  }

  async archiveCompleted(columnId: number): Promise<number | undefined> {
    const count = await this.attempt(() => call('ArchiveCompletedCards', columnId));
    if (count !== undefined) {
      notices.push('success', t('planner.archive.archivedCount', { count }));
      await this.refresh();
    }
    return count;
  }

  // ------------------------------------------------------------------- cards

  async addCard(columnId: number, title: string): Promise<CardDTO | undefined> {
    const card = await this.attempt(() => call('CreateCard', { columnId, title, description: '', color: '', priority: 'none' }));
    if (card) await this.refresh();
    return card;
  }

  async updateCard(cardId: number, patch: UpdateCardRequest): Promise<CardDTO | undefined> {
    const card = await this.attempt(() => call('UpdateCard', cardId, patch));
    if (card) await this.refresh();
    return card;
  }

  async deleteCard(cardId: number): Promise<boolean> {
    const done = await this.attempt(async () => (await call('DeleteCard', cardId), true));
    if (done) await this.refresh();
    return done === true;
  }

  /**
   * Moves a card before the card at `index` of the target column (counted without the moved
   * card), or last when `index` is past the end. Shown at once; undone if the back end refuses.
   */
  async moveCard(cardId: number, toColumnId: number, index: number): Promise<boolean> {
    const board = this.board;
    const target = board?.columns.find((c) => c.id === toColumnId);
    const from = board?.columns.find((c) => c.cards.some((k) => k.id === cardId));
    if (!board || !target || !from) return false;
    const others = target.cards.filter((k) => k.id !== cardId);
    if (from.id === toColumnId && from.cards.findIndex((k) => k.id === cardId) === Math.min(index, others.length)) return true;
    const position = dropPosition(others, index);
    this.board = { ...board, columns: withCardMoved(board.columns, cardId, toColumnId, index, position) };
    const moved = await this.attempt(() => call('MoveCard', { cardId, columnId: toColumnId, position }));
    if (!moved) {
      if (this.board?.id === board.id) this.board = { ...this.board, columns: board.columns };
      return false;
    }
    // An on-enter action may have completed the card; only a column change runs one.
    if (from.id !== toColumnId) await this.refresh();
    return true;
  }

  async getCard(cardId: number): Promise<CardDTO | undefined> {
    return this.attempt(() => call('GetCard', cardId));
  }

  // ---------------------------------------------------- labels and checklists

  async createLabel(name: string, color: string): Promise<void> {
    const boardId = this.board?.id;
    if (boardId === undefined) return;
    if (await this.attempt(() => call('CreateCardLabel', { boardId, name, color }))) await this.refresh();
  }

  async deleteLabel(labelId: number): Promise<void> {
    if (await this.attempt(async () => (await call('DeleteCardLabel', labelId), true))) await this.refresh();
  }

  async setCardLabel(cardId: number, labelId: number, on: boolean): Promise<void> {
    const done = await this.attempt(async () => (await call(on ? 'AssignCardLabel' : 'RemoveCardLabel', { cardId, labelId }), true));
    if (done) await this.refresh();
  }

  async addChecklist(cardId: number, title: string): Promise<void> {
    if (await this.attempt(() => call('CreateChecklist', { cardId, title }))) await this.refresh();
  }

  async deleteChecklist(checklistId: number): Promise<void> {
    if (await this.attempt(async () => (await call('DeleteChecklist', checklistId), true))) await this.refresh();
  }

  async addChecklistItem(checklistId: number, text: string): Promise<void> {
    if (await this.attempt(() => call('CreateChecklistItem', { checklistId, text }))) await this.refresh();
  }

  async toggleChecklistItem(itemId: number, checked: boolean): Promise<void> {
    await this.attempt(() => call('ToggleChecklistItem', itemId, checked));
    await this.refresh();
  }

  async deleteChecklistItem(itemId: number): Promise<void> {
    if (await this.attempt(async () => (await call('DeleteChecklistItem', itemId), true))) await this.refresh();
  }

  // ------------------------------------------------- filters, stats, archive

  async applyFilter(filter: CardFilter): Promise<void> {
    const boardId = this.board?.id;
    this.filter = filter;
    if (boardId === undefined || !isActive(filter)) {
      this.matching = null;
      return;
    }
    const cards = await this.attempt(() => call('FilterCards', { boardId, ...filter }));
    if (cards) this.matching = new Set(cards.map((c) => c.id));
  }

  clearFilter(): Promise<void> {
    return this.applyFilter(kNoFilter);
  }

  async loadStats(): Promise<void> {
    const boardId = this.board?.id;
    if (boardId === undefined) return;
    this.stats = (await this.attempt(() => call('GetBoardStats', boardId))) ?? null;
  }

  async loadArchived(): Promise<void> {
    const boardId = this.board?.id;
    if (boardId === undefined) return;
    this.archived = (await this.attempt(() => call('ListArchivedCards', boardId))) ?? [];
  }

  async restoreCard(cardId: number): Promise<void> {
    if (await this.attempt(async () => (await call('RestoreCard', cardId), true))) {
      await Promise.all([this.loadArchived(), this.refresh()]);
    }
  }

  async deleteArchivedCard(cardId: number): Promise<void> {
    if (await this.attempt(async () => (await call('DeleteCard', cardId), true))) await this.loadArchived();
  }

  // ------------------------------------------------------ recurring tasks

  async loadRecurring(): Promise<void> {
    const boardId = this.board?.id;
    if (boardId === undefined) return;
    this.recurring = (await this.attempt(() => call('ListRecurringTasks', boardId))) ?? [];
  }

  async createRecurring(req: Omit<CreateRecurringTaskRequest, 'boardId'>): Promise<boolean> {
    const boardId = this.board?.id;
    if (boardId === undefined) return false;
    const task = await this.attempt(() => call('CreateRecurringTask', { ...req, boardId }));
    if (task) await this.loadRecurring();
    return task !== undefined;
  }

  async updateRecurring(taskId: number, patch: UpdateRecurringTaskRequest): Promise<boolean> {
    const task = await this.attempt(() => call('UpdateRecurringTask', taskId, patch));
    if (task) await this.loadRecurring();
    return task !== undefined;
  }

  async toggleRecurring(taskId: number, active: boolean): Promise<void> {
    await this.attempt(() => call('ToggleRecurringTask', taskId, active));
    await this.loadRecurring();
  }

  async deleteRecurring(taskId: number): Promise<void> {
    if (await this.attempt(async () => (await call('DeleteRecurringTask', taskId), true))) await this.loadRecurring();
  }

  // ----------------------------------------------------------------- settings

  async loadSettings(): Promise<void> {
    this.settings = (await this.attempt(() => call('GetPlannerSettings'))) ?? null;
  }

  async saveSettings(next: PlannerSettingsDTO): Promise<boolean> {
    const done = await this.attempt(async () => (await call('UpdatePlannerSettings', next), true));
    if (done) this.settings = next;
    return done === true;
  }

  dismissOnboarding(): void {
    this.onboardingDismissed = true;
    writeItem(this.storage, kOnboardingKey, '1');
  }

  // ------------------------------------------------------------ e-mail cards

  /** The card already made from a message, or null; the back end answers not_found for none. */
  async cardForMessage(messageId: number): Promise<CardDTO | null> {
    try {
      return await call('GetCardByMessageID', messageId);
    } catch {
      return null;
    }
  }

  async createEmailCard(columnId: number, messageId: number): Promise<CardDTO | undefined> {
    const card = await this.attempt(() => call('CreateEmailCard', { columnId, messageId }));
    if (card && this.board?.columns.some((c) => c.id === columnId)) await this.refresh();
    return card;
  }

  /** Opens the board that holds a card, with the card's details; false when no board has it. */
  async revealCard(card: Pick<CardDTO, 'id' | 'columnId'>): Promise<boolean> {
    if (this.state !== 'ready') await this.load();
    let holder = this.board?.columns.some((c) => c.id === card.columnId) ? this.board : null;
    for (const b of this.boards) {
      if (holder) break;
      const full = await call('GetBoard', b.id).catch(() => null);
      if (full?.columns.some((c) => c.id === card.columnId)) holder = full;
    }
    if (!holder) return false;
    await this.openBoard(holder.id);
    this.openCardId = card.id;
    return true;
  }

  /** Columns of a board for a picker, without opening it. */
  async columnsOf(boardId: number): Promise<ColumnDTO[]> {
    const board = await this.attempt(() => call('GetBoard', boardId));
    return board?.columns ?? [];
  }
}

export const planner = new PlannerStore();

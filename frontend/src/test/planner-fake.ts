// An in-memory planner back end for component and store tests: answers the planner's methods
// the way the service does (positions, archive, filters, statistics, templates), so a test can
// drive the page through several steps and look at the stored result. Plug `answers` into
// `fakeBackend`; `fail(method, error)` makes one method refuse until `heal()`.
import type { BoardDTO, BoardTemplate, CardDTO, ChecklistDTO, ColumnDTO, LabelDTO, RecurringTaskDTO } from '../lib/api/types';

const kNow = '2026-12-15T09:00:00Z';

const col = (name: string, color: string, wipLimit = 0, type = '') => ({ name, color, wipLimit, onEnterAction: { type } });
const lab = (name: string, color: string) => ({ name, color });

export const kTemplates: BoardTemplate[] = [
  { id: 'simple', name: 'Simple', description: 'Simple to-do board with three columns', icon: 'ListTodo', color: '#64748b', columns: [col('To Do', '#94a3b8'), col('In Progress', '#3b82f6'), col('Done', '#22c55e')], labels: [] },
  {
    id: 'email_workflow',
    name: 'Email Workflow',
    description: 'Process and track email with automated actions',
    icon: 'Mail',
    color: '#3b82f6',
    columns: [col('Triage', '#94a3b8'), col('Reply Needed', '#ef4444', 0, 'mark_read'), col('Waiting', '#f59e0b', 0, 'flag_starred'), col('Follow Up', '#8b5cf6'), col('Done', '#22c55e', 0, 'archive')],
    labels: [lab('Urgent', '#ef4444'), lab('Client', '#3b82f6'), lab('Internal', '#8b5cf6'), lab('Newsletter', '#06b6d4')],
  },
  {
    id: 'bug_tracker',
    name: 'Bug Tracker',
    description: 'Track and manage software bugs and issues',
    icon: 'Bug',
    color: '#ef4444',
    columns: [col('Reported', '#94a3b8'), col('Confirmed', '#ef4444'), col('In Progress', '#3b82f6', 3), col('Testing', '#f59e0b'), col('Fixed', '#22c55e')],
    labels: [lab('Critical', '#ef4444'), lab('Major', '#f59e0b'), lab('Minor', '#3b82f6'), lab('UI', '#8b5cf6')],
  },
];

interface Stored {
  boards: BoardDTO[];
  columns: ColumnDTO[];
  cards: CardDTO[];
  labels: LabelDTO[];
  assignments: { cardId: number; labelId: number }[];
  checklists: ChecklistDTO[];
  recurring: RecurringTaskDTO[];
  settings: { archivedCardDeleteDays: number; archivedBoardDeleteDays: number };
}

function notFound(what: string): Error {
  return Object.assign(new Error(`${what} not found`), { code: 'not_found' });
}
function invalid(message: string): Error {
  return Object.assign(new Error(message), { code: 'invalid_argument' });
}

export function plannerFake() {
  const db: Stored = { boards: [], columns: [], cards: [], labels: [], assignments: [], checklists: [], recurring: [], settings: { archivedCardDeleteDays: 15, archivedBoardDeleteDays: 30 } };
  let nextId = 1;
  const failures = new Map<string, Error>();

  const byPos = <T extends { position: number; id: number }>(a: T, b: T) => a.position - b.position || a.id - b.id;
  const cardOut = (c: CardDTO): CardDTO => ({
    ...c,
    labels: db.assignments.filter((a) => a.cardId === c.id).map((a) => db.labels.find((l) => l.id === a.labelId)!).filter(Boolean),
    checklists: db.checklists
      .filter((l) => l.cardId === c.id)
      .sort(byPos)
      .map((l) => ({ ...l, items: [...l.items].sort(byPos) })),
  });
  const liveCards = (columnId: number) => db.cards.filter((c) => c.columnId === columnId && !c.isArchived).sort(byPos);
  const columnOut = (c: ColumnDTO): ColumnDTO => {
    const cards = liveCards(c.id).map(cardOut);
    return { ...c, cards, cardCount: cards.length };
  };
  const boardOut = (id: number): BoardDTO => {
    const b = db.boards.find((x) => x.id === id);
    if (!b) throw notFound('board');
    return {
      ...b,
      columns: db.columns.filter((c) => c.boardId === id).sort(byPos).map(columnOut),
      labels: db.labels.filter((l) => l.boardId === id),
    };
  };
  const card = (id: number) => {
    const c = db.cards.find((x) => x.id === id);
    if (!c) throw notFound('card');
    return c;
  };
  const boardOfColumn = (columnId: number) => db.columns.find((c) => c.id === columnId)?.boardId;
  const boardCards = (boardId: number) =>
    db.columns
      .filter((c) => c.boardId === boardId)
      .sort((a, b) => a.id - b.id)
      .flatMap((c) => liveCards(c.id));

  function makeBoard(name: string, description: string, icon: string, color: string, templateId = ''): BoardDTO {
    if (!name) throw invalid('board name is required');
    const b: BoardDTO = { id: nextId++, name, description, icon, color, position: 0, isArchived: false, archivedAt: null, templateId, columns: [], labels: [], createdAt: kNow, updatedAt: kNow };
    db.boards.push(b);
    return b;
  }
  function makeColumn(boardId: number, name: string, color: string, wipLimit: number, type = ''): ColumnDTO {
    if (!name) throw invalid('column name is required');
    const position = db.columns.filter((c) => c.boardId === boardId).length;
    const c: ColumnDTO = { id: nextId++, boardId, name, color, position, wipLimit, onEnterAction: { type }, autoArchiveDays: 0, cards: [], cardCount: 0, createdAt: kNow, updatedAt: kNow };
    db.columns.push(c);
    return c;
  }
  function makeCard(columnId: number, title: string, fields: Partial<CardDTO> = {}): CardDTO {
    if (!title) throw invalid('card title is required');
    const last = liveCards(columnId).at(-1);
    const c: CardDTO = {
      id: nextId++,
      columnId,
      cardType: 'task',
      title,
      description: '',
      color: '',
      priority: 'none',
      position: last ? last.position + 1024 : 1024,
      dueDate: null,
      isCompleted: false,
      completedAt: null,
      isArchived: false,
      archivedAt: null,
      messageId: null,
      labels: [],
      checklists: [],
      createdAt: kNow,
      updatedAt: kNow,
      ...fields,
    };
    db.cards.push(c);
    return c;
  }

  const methods: Record<string, (...args: never[]) => unknown> = {
    ListBoards: () => [...db.boards].sort(byPos).map((b) => ({ ...b, columns: [], labels: [] })),
    GetBoard: (id: number) => boardOut(id),
    CreateBoard: (r: { name: string; description: string; icon: string; color: string }) => boardOut(makeBoard(r.name, r.description, r.icon, r.color).id),
    UpdateBoard: (id: number, r: Partial<BoardDTO>) => {
      const b = db.boards.find((x) => x.id === id);
      if (!b) throw notFound('board');
      Object.assign(b, Object.fromEntries(Object.entries(r).filter(([, v]) => v !== undefined)));
      return boardOut(id);
    },
    DeleteBoard: (id: number) => {
      if (!db.boards.some((b) => b.id === id)) throw notFound('board');
      db.boards = db.boards.filter((b) => b.id !== id);
    },
    ArchiveBoard: (id: number) => methods.UpdateBoard(id as never, { isArchived: true, archivedAt: kNow } as never),
    RestoreBoard: (id: number) => methods.UpdateBoard(id as never, { isArchived: false, archivedAt: null } as never),
    ListBoardTemplates: () => kTemplates,
    CreateBoardFromTemplate: (r: { templateId: string; boardName: string; description: string }) => {
      const tpl = kTemplates.find((x) => x.id === r.templateId);
      if (!tpl) throw invalid(`template "${r.templateId}" not found`);
      const b = makeBoard(r.boardName || tpl.name, r.description || tpl.description, tpl.icon, tpl.color, tpl.id);
      for (const c of tpl.columns) makeColumn(b.id, c.name, c.color, c.wipLimit, c.onEnterAction.type);
      for (const l of tpl.labels) db.labels.push({ id: nextId++, boardId: b.id, name: l.name, color: l.color, createdAt: kNow });
      return boardOut(b.id);
    },
    CreateBoardColumn: (r: { boardId: number; name: string; color: string; wipLimit: number }) => columnOut(makeColumn(r.boardId, r.name, r.color, r.wipLimit)),
    UpdateBoardColumn: (id: number, r: Partial<ColumnDTO>) => {
      const c = db.columns.find((x) => x.id === id);
      if (!c) throw notFound('column');
      Object.assign(c, Object.fromEntries(Object.entries(r).filter(([, v]) => v !== undefined)));
      return { ...c, cards: [], cardCount: 0 };
    },
    DeleteBoardColumn: (id: number) => {
      db.columns = db.columns.filter((c) => c.id !== id);
      db.cards = db.cards.filter((c) => c.columnId !== id);
    },
    ReorderBoardColumns: (r: { columnIds: number[] }) => {
      r.columnIds.forEach((id, i) => {
        const c = db.columns.find((x) => x.id === id);
        if (c) c.position = i;
      });
    },
    CreateCard: (r: { columnId: number; title: string; description: string; color: string; priority: string; dueDate?: string }) =>
      cardOut(makeCard(r.columnId, r.title, { description: r.description, color: r.color, priority: r.priority || 'none', dueDate: r.dueDate ?? null })),
    GetCard: (id: number) => cardOut(card(id)),
    GetCardByMessageID: (messageId: number) => {
      const c = db.cards.find((x) => x.messageId === messageId);
      if (!c) throw notFound('card');
      return cardOut(c);
    },
    UpdateCard: (id: number, r: Partial<CardDTO>) => {
      const c = card(id);
      if (r.title !== undefined && !r.title) throw invalid('card title is required');
      Object.assign(c, Object.fromEntries(Object.entries(r).filter(([, v]) => v !== undefined)));
      if (r.isCompleted === true) c.completedAt ??= kNow;
      if (r.isCompleted === false) c.completedAt = null;
      return cardOut(c);
    },
    DeleteCard: (id: number) => {
      card(id);
      db.cards = db.cards.filter((c) => c.id !== id);
    },
    MoveCard: (r: { cardId: number; columnId: number; position: number }) => {
      const c = card(r.cardId);
      const from = c.columnId;
      c.columnId = r.columnId;
      c.position = r.position;
      const action = db.columns.find((x) => x.id === r.columnId)?.onEnterAction.type;
      if (from !== r.columnId && action === 'mark_completed') {
        c.isCompleted = true;
        c.completedAt ??= kNow;
      }
      return cardOut(c);
    },
    CreateCardLabel: (r: { boardId: number; name: string; color: string }) => {
      if (!r.name) throw invalid('label name is required');
      const l = { id: nextId++, boardId: r.boardId, name: r.name, color: r.color, createdAt: kNow };
      db.labels.push(l);
      return l;
    },
    DeleteCardLabel: (id: number) => {
      db.labels = db.labels.filter((l) => l.id !== id);
      db.assignments = db.assignments.filter((a) => a.labelId !== id);
    },
    AssignCardLabel: (r: { cardId: number; labelId: number }) => {
      if (!db.assignments.some((a) => a.cardId === r.cardId && a.labelId === r.labelId)) db.assignments.push(r);
    },
    RemoveCardLabel: (r: { cardId: number; labelId: number }) => {
      db.assignments = db.assignments.filter((a) => !(a.cardId === r.cardId && a.labelId === r.labelId));
    },
    CreateChecklist: (r: { cardId: number; title: string }) => {
      if (!r.title) throw invalid('checklist title is required');
      const l: ChecklistDTO = { id: nextId++, cardId: r.cardId, title: r.title, position: db.checklists.filter((x) => x.cardId === r.cardId).length, items: [], createdAt: kNow };
      db.checklists.push(l);
      return l;
    },
    DeleteChecklist: (id: number) => {
      db.checklists = db.checklists.filter((l) => l.id !== id);
    },
    CreateChecklistItem: (r: { checklistId: number; text: string }) => {
      if (!r.text) throw invalid('checklist item text is required');
      const l = db.checklists.find((x) => x.id === r.checklistId);
      if (!l) throw notFound('checklist');
      const item = { id: nextId++, checklistId: l.id, text: r.text, isChecked: false, position: l.items.length, createdAt: kNow };
      l.items.push(item);
      return item;
    },
    ToggleChecklistItem: (id: number, checked: boolean) => {
      const item = db.checklists.flatMap((l) => l.items).find((i) => i.id === id);
      if (!item) throw notFound('checklist item');
      item.isChecked = checked;
    },
    DeleteChecklistItem: (id: number) => {
      for (const l of db.checklists) l.items = l.items.filter((i) => i.id !== id);
    },
    FilterCards: (r: { boardId: number; labelIds: number[]; priority: string; cardType: string; hasDueDate?: boolean; overdue?: boolean }) =>
      boardCards(r.boardId)
        .filter((c) => r.labelIds.length === 0 || db.assignments.some((a) => a.cardId === c.id && r.labelIds.includes(a.labelId)))
        .filter((c) => !r.priority || c.priority === r.priority)
        .filter((c) => !r.cardType || c.cardType === r.cardType)
        .filter((c) => r.hasDueDate === undefined || (c.dueDate !== null) === r.hasDueDate)
        .filter((c) => !r.overdue || (c.dueDate !== null && c.dueDate < '2026-12-15' && !c.isCompleted))
        .map((c) => ({ ...c, labels: [], checklists: [] })),
    GetBoardStats: (boardId: number) => {
      const cards = boardCards(boardId);
      const cardsByPriority: Record<string, number> = {};
      for (const c of cards) cardsByPriority[c.priority] = (cardsByPriority[c.priority] ?? 0) + 1;
      return {
        totalCards: cards.length,
        completedCards: cards.filter((c) => c.isCompleted).length,
        overdueCards: cards.filter((c) => c.dueDate !== null && c.dueDate < '2026-12-15' && !c.isCompleted).length,
        cardsByColumn: db.columns
          .filter((c) => c.boardId === boardId)
          .sort(byPos)
          .map((c) => ({ columnId: c.id, name: c.name, cardCount: liveCards(c.id).length })),
        cardsByPriority,
      };
    },
    ArchiveCompletedCards: (columnId: number) => {
      const done = liveCards(columnId).filter((c) => c.isCompleted);
      for (const c of done) Object.assign(c, { isArchived: true, archivedAt: kNow });
      return done.length;
    },
    ListArchivedCards: (boardId: number) => db.cards.filter((c) => c.isArchived && boardOfColumn(c.columnId) === boardId).map(cardOut),
    RestoreCard: (id: number) => void Object.assign(card(id), { isArchived: false, archivedAt: null }),
    GetPlannerSettings: () => ({ ...db.settings }),
    UpdatePlannerSettings: (s: Stored['settings']) => void (db.settings = { ...s }),
    CreateEmailCard: (r: { columnId: number; messageId: number }) => {
      const existing = db.cards.find((c) => c.messageId === r.messageId);
      if (existing) return cardOut(existing);
      const meta = { subject: `Message ${r.messageId}`, from: 'Ana <ana@example.test>', date: kNow, preview: 'Hello', isRead: false, starred: false };
      return cardOut(makeCard(r.columnId, meta.subject, { cardType: 'email', messageId: r.messageId, emailMeta: meta }));
    },
    ListRecurringTasks: (boardId: number) => db.recurring.filter((x) => x.boardId === boardId),
    CreateRecurringTask: (r: Omit<RecurringTaskDTO, 'id'>) => {
      if (!r.titleTemplate) throw invalid('title template is required');
      const task = {
        ...r,
        id: nextId++,
        columnName: db.columns.find((c) => c.id === r.columnId)?.name ?? '',
        locale: 'en',
        isActive: true,
        lastCreatedMonth: '',
        nextTitle: r.titleTemplate.replaceAll('$month', 'December'),
        nextCreationDate: `2026-12-${String(r.creationDay).padStart(2, '0')}`,
        createdAt: kNow,
        updatedAt: kNow,
      } as RecurringTaskDTO;
      db.recurring.push(task);
      return task;
    },
    ToggleRecurringTask: (id: number, active: boolean) => {
      const task = db.recurring.find((x) => x.id === id);
      if (!task) throw notFound('recurring task');
      task.isActive = active;
    },
    DeleteRecurringTask: (id: number) => void (db.recurring = db.recurring.filter((x) => x.id !== id)),
  };

  const answers: Record<string, (...args: unknown[]) => unknown> = {};
  for (const [name, run] of Object.entries(methods)) {
    answers[name] = (...args: unknown[]) => {
      const refusal = failures.get(name);
      if (refusal) return refusal;
      try {
        return (run as (...a: unknown[]) => unknown)(...args) ?? null;
      } catch (err) {
        return err;
      }
    };
  }

  return {
    db,
    answers,
    /** A board with columns and cards made directly, for tests that start from a filled board. */
    seed(columns: { name: string; wipLimit?: number; cards?: (string | Partial<CardDTO>)[] }[], name = 'Launch'): BoardDTO {
      const b = makeBoard(name, '', 'ListTodo', '#3b82f6');
      for (const c of columns) {
        const column = makeColumn(b.id, c.name, '#94a3b8', c.wipLimit ?? 0);
        for (const k of c.cards ?? []) {
          const fields = typeof k === 'string' ? { title: k } : k;
          makeCard(column.id, fields.title ?? 'card', fields);
        }
      }
      return boardOut(b.id);
    },
    fail(method: string, error: Error) {
      failures.set(method, error);
    },
    heal() {
      failures.clear();
    },
    /** Card titles per column in board order, as stored. */
    layout(boardId: number): Record<string, string[]> {
      return Object.fromEntries(boardOut(boardId).columns.map((c) => [c.name, c.cards.map((k) => k.title)]));
    },
  };
}

// The planner store against the in-memory planner: where dropped cards land, that the page and
// the stored board agree after many moves, refusals undone and told to the user, and which
// board opens at start.
import { afterEach, describe, expect, it } from 'vitest';
import { setFetch } from '../api/client';
import { fakeBackend, serviceMissing } from '../../test/fake-backend';
import { MemoryStorage } from '../../test/memory-storage';
import { plannerFake } from '../../test/planner-fake';
import { kLastBoardKey, kOnboardingKey, PlannerStore } from './planner.svelte';
import { dropPosition, overLimit } from './planner-positions';
import { notices } from './notices.svelte';

afterEach(() => {
  setFetch((...a) => fetch(...a));
  notices.list = [];
});

describe('drop position', () => {
  const cards = (...p: number[]) => p.map((position) => ({ position }));
  it.each([
    ['empty column', cards(), null, 1024],
    ['empty column, index 0', cards(), 0, 1024],
    ['onto the column', cards(1024, 2048), null, 3072],
    ['past the end', cards(1024, 2048), 5, 3072],
    ['before the first', cards(1024, 2048), 0, 512],
    ['between two', cards(1024, 2048), 1, 1536],
    ['between close ones', cards(512, 513), 1, 512.5],
  ])('%s', (_name, others, index, want) => {
    expect(dropPosition(others, index)).toBe(want);
  });
});

describe('work-in-progress flag', () => {
  const column = (wipLimit: number, count: number) => ({ wipLimit, cards: Array.from({ length: count }) as never[] });
  it.each([
    [0, 9, false],
    [3, 2, false],
    [3, 3, false],
    [3, 4, true],
  ])('limit %i with %i cards flagged: %s', (limit, count, want) => {
    expect(overLimit(column(limit, count))).toBe(want);
  });
});

async function openSeeded(columns: Parameters<ReturnType<typeof plannerFake>['seed']>[0]) {
  const fake = plannerFake();
  const board = fake.seed(columns);
  const backend = fakeBackend(fake.answers);
  const store = new PlannerStore(new MemoryStorage());
  await store.openBoard(board.id);
  const col = (name: string) => store.board!.columns.find((c) => c.name === name)!;
  const cardId = (title: string) => store.board!.columns.flatMap((c) => c.cards).find((k) => k.title === title)!.id;
  const shown = () => Object.fromEntries(store.board!.columns.map((c) => [c.name, c.cards.map((k) => k.title)]));
  return { fake, backend, store, board, col, cardId, shown };
}

describe('card moves', () => {
  type Move = [card: string, column: string, index: number];
  it.each<[string, Move[], Record<string, string[]>]>([
    ['to the top of its column', [['c', 'Todo', 0]], { Todo: ['c', 'a', 'b'], Doing: ['d'], Done: [] }],
    ['between two cards', [['a', 'Todo', 1]], { Todo: ['b', 'a', 'c'], Doing: ['d'], Done: [] }],
    ['across into an empty column', [['b', 'Done', 0]], { Todo: ['a', 'c'], Doing: ['d'], Done: ['b'] }],
    ['across to the end', [['a', 'Doing', 9]], { Todo: ['b', 'c'], Doing: ['d', 'a'], Done: [] }],
    [
      'many moves to the same gap',
      [
        ['a', 'Doing', 0],
        ['b', 'Doing', 0],
        ['c', 'Doing', 0],
        ['a', 'Doing', 1],
        ['b', 'Doing', 1],
        ['c', 'Doing', 1],
        ['d', 'Todo', 0],
      ],
      { Todo: ['d'], Doing: ['b', 'c', 'a'], Done: [] },
    ],
    [
      'back and forth',
      [
        ['a', 'Done', 0],
        ['a', 'Todo', 1],
        ['a', 'Todo', 0],
        ['d', 'Todo', 3],
      ],
      { Todo: ['a', 'b', 'c', 'd'], Doing: [], Done: [] },
    ],
  ])('%s: page and stored board agree', async (_name, moves, want) => {
    const { fake, store, board, col, cardId, shown } = await openSeeded([
      { name: 'Todo', cards: ['a', 'b', 'c'] },
      { name: 'Doing', cards: ['d'] },
      { name: 'Done' },
    ]);
    for (const [title, column, index] of moves) expect(await store.moveCard(cardId(title), col(column).id, index)).toBe(true);
    expect(shown()).toEqual(want);
    expect(fake.layout(board.id)).toEqual(want);
    // No two cards of a column share a place.
    for (const c of fake.db.columns) {
      const positions = fake.db.cards.filter((k) => k.columnId === c.id).map((k) => k.position);
      expect(new Set(positions).size).toBe(positions.length);
    }
  });

  it('a drop where the card already is sends nothing', async () => {
    const { backend, store, col, cardId } = await openSeeded([{ name: 'Todo', cards: ['a', 'b'] }]);
    backend.calls.length = 0;
    expect(await store.moveCard(cardId('b'), col('Todo').id, 1)).toBe(true);
    expect(backend.calls).toEqual([]);
  });

  it('a refused move is undone on the page and the reason shown', async () => {
    const { fake, store, col, cardId, shown } = await openSeeded([{ name: 'Todo', cards: ['a'] }, { name: 'Done' }]);
    fake.fail('MoveCard', Object.assign(new Error('get card: disk I/O error'), { code: 'internal' }));
    expect(await store.moveCard(cardId('a'), col('Done').id, 0)).toBe(false);
    expect(shown()).toEqual({ Todo: ['a'], Done: [] });
    expect(notices.list.map((n) => [n.kind, n.text])).toEqual([['error', 'The planner could not do that: get card: disk I/O error']]);
  });

  it('a move into a column with an action shows what the back end did to the card', async () => {
    const { fake, store, col, cardId } = await openSeeded([{ name: 'Todo', cards: ['a'] }, { name: 'Done' }]);
    fake.db.columns.find((c) => c.name === 'Done')!.onEnterAction = { type: 'mark_completed' };
    await store.moveCard(cardId('a'), col('Done').id, 0);
    expect(col('Done').cards[0].isCompleted).toBe(true);
  });
});

describe('column moves', () => {
  it('reorders on the page and in store; a refusal puts them back', async () => {
    const { fake, backend, store, board, col } = await openSeeded([{ name: 'A' }, { name: 'B' }, { name: 'C' }]);
    expect(await store.moveColumn(col('C').id, 0)).toBe(true);
    expect(store.board!.columns.map((c) => c.name)).toEqual(['C', 'A', 'B']);
    expect(backend.calls.at(-1)).toEqual({ method: 'ReorderBoardColumns', args: [{ columnIds: ['C', 'A', 'B'].map((n) => col(n).id) }] });
    expect(Object.keys(fake.layout(board.id))).toEqual(['C', 'A', 'B']);

    fake.fail('ReorderBoardColumns', new Error('begin tx: database is locked'));
    expect(await store.moveColumn(col('A').id, 2)).toBe(false);
    expect(store.board!.columns.map((c) => c.name)).toEqual(['C', 'A', 'B']);
    expect(notices.list.at(-1)?.text).toContain('database is locked');
  });
});

describe('start and remembered board', () => {
  it('opens the remembered board, else the first one not archived, and forgets a board gone', async () => {
    const fake = plannerFake();
    const first = fake.seed([{ name: 'x' }], 'First');
    const second = fake.seed([{ name: 'y' }], 'Second');
    fakeBackend(fake.answers);
    const storage = new MemoryStorage();
    storage.setItem(kLastBoardKey, String(second.id));
    const store = new PlannerStore(storage);
    await store.start();
    expect(store.board?.name).toBe('Second');

    fake.answers.DeleteBoard(second.id);
    const again = new PlannerStore(storage);
    await again.start();
    expect(again.board?.name).toBe('First');
    expect(storage.getItem(kLastBoardKey)).toBe(String(first.id));
  });

  it('a board made from a template opens and is remembered', async () => {
    const fake = plannerFake();
    fakeBackend(fake.answers);
    const storage = new MemoryStorage();
    const store = new PlannerStore(storage);
    await store.start();
    expect(store.board).toBeNull();
    const made = await store.createFromTemplate('bug_tracker', '');
    expect(store.board?.name).toBe('Bug Tracker');
    expect(store.board?.columns.find((c) => c.name === 'In Progress')?.wipLimit).toBe(3);
    expect(store.boards.map((b) => b.id)).toEqual([made!.id]);
    expect(storage.getItem(kLastBoardKey)).toBe(String(made!.id));
  });

  it('a missing planner service is a state, not an error', async () => {
    fakeBackend({ ListBoards: serviceMissing() });
    const store = new PlannerStore(new MemoryStorage());
    await store.start();
    expect(store.state).toBe('unavailable');
    expect(notices.list).toEqual([]);
  });

  it('the onboarding note stays closed once dismissed', () => {
    const storage = new MemoryStorage();
    new PlannerStore(storage).dismissOnboarding();
    expect(storage.getItem(kOnboardingKey)).toBe('1');
    expect(new PlannerStore(storage).onboardingDismissed).toBe(true);
  });
});

describe('filters', () => {
  it('keeps the matching cards and clears back to all', async () => {
    const { backend, store } = await openSeeded([{ name: 'Todo', cards: [{ title: 'a', priority: 'high' }, 'b', { title: 'c', priority: 'high', dueDate: '2026-12-01' }] }]);
    await store.applyFilter({ labelIds: [], priority: 'high', cardType: '' });
    expect([...store.matching!].length).toBe(2);
    await store.applyFilter({ labelIds: [], priority: 'high', cardType: '', overdue: true });
    expect(backend.calls.at(-1)?.args[0]).toMatchObject({ boardId: store.board!.id, priority: 'high', overdue: true });
    expect(store.matching!.size).toBe(1);
    backend.calls.length = 0;
    await store.clearFilter();
    expect(store.matching).toBeNull();
    expect(backend.calls).toEqual([]);
  });
});

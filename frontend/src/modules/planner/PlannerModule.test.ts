// The planner module over the in-memory planner: keyboard and mouse moves of cards and columns
// end where the board shows them, refusals are undone and told, over-limit columns are flagged,
// and text from users or received mail stays text.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setFetch } from '../../lib/api/client';
import { planner } from '../../lib/stores/planner.svelte';
import { notices } from '../../lib/stores/notices.svelte';
import { shell } from '../../lib/stores/shell.svelte';
import { fakeBackend } from '../../test/fake-backend';
import { plannerFake } from '../../test/planner-fake';
import PlannerModule from './PlannerModule.svelte';
import AddToPlanner from './AddToPlanner.svelte';

let component: ReturnType<typeof mount> | null = null;

beforeEach(() => {
  localStorage.clear();
  Object.assign(planner, { board: null, boards: [], state: 'idle', boardState: 'idle', matching: null, openCardId: null, lastBoardId: null, onboardingDismissed: true });
});

afterEach(() => {
  if (component) unmount(component);
  component = null;
  document.body.replaceChildren();
  setFetch((...a) => fetch(...a));
  notices.list = [];
});

const settle = async () => {
  for (let i = 0; i < 6; i++) {
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  }
};

async function showBoard(columns: Parameters<ReturnType<typeof plannerFake>['seed']>[0]) {
  const fake = plannerFake();
  const board = fake.seed(columns);
  const backend = fakeBackend(fake.answers);
  component = mount(PlannerModule, { target: document.body });
  await settle();
  return { fake, backend, board };
}

/** Card titles per column as the page shows them. */
function shown(): Record<string, string[]> {
  return Object.fromEntries(
    [...document.querySelectorAll('[data-testid=planner-column]')].map((col) => [
      col.querySelector('h3')?.textContent,
      [...col.querySelectorAll('[data-testid=planner-card] .title')].map((t) => t.textContent?.trim()),
    ]),
  );
}

const cardButton = (title: string) =>
  [...document.querySelectorAll<HTMLElement>('[data-testid=planner-card] .main')].find((b) => b.querySelector('.title')?.textContent?.trim() === title)!;
const grip = (name: string) => document.querySelector<HTMLElement>(`[aria-label="Move column ${name}"]`)!;
const live = () => document.querySelector('[data-testid=planner-live]')?.textContent?.trim();

async function press(target: () => HTMLElement, ...keys: string[]) {
  for (const key of keys) {
    target().dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    await settle();
  }
}

describe('keyboard moves', () => {
  it('picks a card up, carries it across and down, and drops it where it shows', async () => {
    const { fake, board, backend } = await showBoard([{ name: 'Todo', cards: ['a', 'b'] }, { name: 'Doing', cards: ['c', 'd'] }]);
    await press(() => cardButton('a'), ' ');
    expect(live()).toBe('Picked up a in Todo, position 1 of 2.');
    await press(() => cardButton('a'), 'ArrowRight', 'ArrowDown');
    expect(live()).toBe('a: Doing, position 2 of 3.');
    expect(shown()).toEqual({ Todo: ['b'], Doing: ['c', 'a', 'd'] });
    expect(backend.calls.some((c) => c.method === 'MoveCard')).toBe(false);
    await press(() => cardButton('a'), ' ');
    expect(live()).toBe('a dropped in Doing at position 2.');
    expect(fake.layout(board.id)).toEqual({ Todo: ['b'], Doing: ['c', 'a', 'd'] });
    expect(shown()).toEqual(fake.layout(board.id));
    expect(document.activeElement).toBe(cardButton('a'));
  });

  it('Escape puts the card back and sends nothing', async () => {
    const { backend } = await showBoard([{ name: 'Todo', cards: ['a', 'b'] }, { name: 'Done' }]);
    await press(() => cardButton('b'), ' ', 'ArrowUp', 'ArrowRight', 'Escape');
    expect(shown()).toEqual({ Todo: ['a', 'b'], Done: [] });
    expect(live()).toBe('Move cancelled; b is back in Todo.');
    expect(backend.calls.filter((c) => c.method === 'MoveCard')).toEqual([]);
  });

  it('moves a column with the arrows and stores the new order', async () => {
    const { fake, board } = await showBoard([{ name: 'A' }, { name: 'B' }, { name: 'C' }]);
    await press(() => grip('A'), ' ', 'ArrowRight', 'ArrowRight');
    expect(live()).toBe('Column A: position 3 of 3.');
    await press(() => grip('A'), 'Enter');
    expect(Object.keys(shown())).toEqual(['B', 'C', 'A']);
    expect(Object.keys(fake.layout(board.id))).toEqual(['B', 'C', 'A']);
  });

  it('a refused keyboard move comes back and the reason is shown', async () => {
    const { fake } = await showBoard([{ name: 'Todo', cards: ['a'] }, { name: 'Done' }]);
    fake.fail('MoveCard', new Error('update position: database is locked'));
    await press(() => cardButton('a'), ' ', 'ArrowRight', ' ');
    expect(shown()).toEqual({ Todo: ['a'], Done: [] });
    expect(live()).toBe('The move failed and was undone.');
    expect(notices.list.map((n) => n.text)).toEqual(['The planner could not do that: update position: database is locked']);
  });
});

describe('mouse moves', () => {
  it('a card dropped on another lands before it; one dropped on a column goes last', async () => {
    const { fake, board } = await showBoard([{ name: 'Todo', cards: ['a', 'b'] }, { name: 'Doing', cards: ['c'] }]);
    const drag = async (from: HTMLElement, over: HTMLElement) => {
      from.dispatchEvent(new Event('dragstart', { bubbles: true }));
      over.dispatchEvent(Object.assign(new Event('dragover', { bubbles: true, cancelable: true }), { clientY: -1 }));
      flushSync();
      over.dispatchEvent(new Event('drop', { bubbles: true, cancelable: true }));
      await settle();
    };
    const tile = (title: string) => cardButton(title).closest('li')!;
    await drag(tile('b'), tile('c'));
    expect(fake.layout(board.id)).toEqual({ Todo: ['a'], Doing: ['b', 'c'] });
    await drag(tile('a'), document.querySelectorAll<HTMLElement>('[data-testid=planner-column]')[1]);
    expect(fake.layout(board.id)).toEqual({ Todo: [], Doing: ['b', 'c', 'a'] });
    expect(shown()).toEqual(fake.layout(board.id));
  });
});

describe('board display', () => {
  it('flags only columns holding more cards than their limit', async () => {
    await showBoard([
      { name: 'At limit', wipLimit: 2, cards: ['a', 'b'] },
      { name: 'Over', wipLimit: 2, cards: ['c', 'd', 'e'] },
      { name: 'No limit', cards: ['f', 'g', 'h'] },
    ]);
    const flagged = [...document.querySelectorAll('[data-testid=planner-wip-flag]')].map((f) => f.closest('[data-testid=planner-column]')?.querySelector('h3')?.textContent);
    expect(flagged).toEqual(['Over']);
    const counts = [...document.querySelectorAll('[data-testid=planner-column-count]')].map((c) => c.textContent?.trim());
    expect(counts).toEqual(['2/2', '3/2', '3']);
  });

  it('shows hostile card, label and sender text as text', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
    const fake = plannerFake();
    const board = fake.seed([{ name: 'Inbox' }]);
    const columnId = board.columns[0].id;
    const card = fake.answers.CreateEmailCard({ columnId, messageId: 9 }) as { id: number };
    fake.db.cards[0].title = hostile;
    fake.db.cards[0].emailMeta = { subject: hostile, from: hostile, date: '', preview: hostile, isRead: false, starred: false };
    const label = fake.answers.CreateCardLabel({ boardId: board.id, name: hostile, color: 'red;background:url(//x)' }) as { id: number };
    fake.answers.AssignCardLabel({ cardId: card.id, labelId: label.id });
    fakeBackend(fake.answers);
    component = mount(PlannerModule, { target: document.body });
    await settle();
    const tile = document.querySelector<HTMLElement>('[data-testid=planner-card]')!;
    expect(tile.querySelector('.title')?.textContent).toContain(hostile);
    expect(tile.querySelector('.from')?.textContent).toContain(hostile);
    expect(tile.querySelector('.label')?.textContent).toBe(hostile);
    // A colour outside #rgb/#rrggbb never reaches a style.
    expect(tile.querySelector<HTMLElement>('.label')?.getAttribute('style') ?? '').not.toContain('url(');
    tile.querySelector<HTMLElement>('.main')!.click();
    await settle();
    expect(document.querySelector('[data-testid=planner-card-dialog] .preview')?.textContent).toBe(hostile);
    expect(document.querySelectorAll('img, b').length).toBe(0);
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it('a filter hides the cards it leaves out and says how many are shown', async () => {
    await showBoard([{ name: 'Todo', cards: [{ title: 'a', priority: 'high' }, 'b'] }]);
    const select = document.querySelector<HTMLSelectElement>('[aria-label=Priority]')!;
    select.value = 'high';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(shown()).toEqual({ Todo: ['a'] });
    expect(document.querySelector('[role=status]')?.textContent).toBe('Showing 1 of 2 cards');
  });
});

describe('card details', () => {
  it('saves only what changed and never sends an emptied due date', async () => {
    const { backend } = await showBoard([{ name: 'Todo', cards: [{ title: 'a', dueDate: '2026-12-20', priority: 'low' }] }]);
    cardButton('a').click();
    await settle();
    const dialog = document.querySelector<HTMLElement>('[data-testid=planner-card-dialog]')!;
    const set = (el: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement, value: string) => {
      el.value = value;
      el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
    };
    set(dialog.querySelector<HTMLInputElement>('[data-testid=planner-card-title]')!, '  a, renamed ');
    set(dialog.querySelector<HTMLInputElement>('input[type=date]')!, '');
    set(dialog.querySelector('textarea')!, 'notes');
    flushSync();
    document.querySelector<HTMLElement>('[data-testid=planner-card-save]')!.click();
    await settle();
    const update = backend.calls.filter((c) => c.method === 'UpdateCard');
    expect(update.map((c) => c.args)).toEqual([[expect.any(Number), { title: 'a, renamed', description: 'notes' }]]);
    expect(shown()).toEqual({ Todo: ['a, renamed'] });
  });
});

describe('add to planner from a message', () => {
  it('links to the card a message already has, else makes one in the chosen column', async () => {
    const fake = plannerFake();
    const board = fake.seed([{ name: 'Triage' }, { name: 'Reply' }]);
    fake.answers.CreateEmailCard({ columnId: board.columns[0].id, messageId: 5 });
    const backend = fakeBackend(fake.answers);

    component = mount(AddToPlanner, { target: document.body, props: { messageId: 5 } });
    await settle();
    expect(document.querySelector('[data-testid=planner-card-link]')?.textContent).toContain('In planner: Message 5');
    unmount(component);

    component = mount(AddToPlanner, { target: document.body, props: { messageId: 6 } });
    await settle();
    document.querySelector<HTMLElement>('[data-testid=add-to-planner]')!.click();
    await settle();
    await settle();
    const [, column] = document.querySelectorAll<HTMLSelectElement>('form select');
    column.value = String(board.columns[1].id);
    column.dispatchEvent(new Event('change', { bubbles: true }));
    document.querySelector<HTMLFormElement>('form')!.requestSubmit();
    await settle();
    expect(backend.calls.find((c) => c.method === 'CreateEmailCard')?.args).toEqual([{ columnId: board.columns[1].id, messageId: 6 }]);
    expect(fake.layout(board.id)).toEqual({ Triage: ['Message 5'], Reply: ['Message 6'] });
    expect(document.querySelector('[data-testid=planner-card-link]')?.textContent).toContain('Message 6');

    // The link opens the board that holds the card, with the card's details.
    document.querySelector<HTMLElement>('[data-testid=planner-card-link]')!.click();
    await settle();
    expect(shell.activeModule).toBe('planner');
    expect(planner.board?.id).toBe(board.id);
    expect(planner.openCardId).toBe(fake.db.cards.find((c) => c.messageId === 6)?.id);
  });

  it('stays hidden while the planner service is off', async () => {
    fakeBackend({});
    component = mount(AddToPlanner, { target: document.body, props: { messageId: 5 } });
    await settle();
    expect(document.body.textContent?.trim()).toBe('');
  });
});

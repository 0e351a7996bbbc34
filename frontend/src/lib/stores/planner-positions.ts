// Where a dropped card lands. Positions are fractional so that a card can go between two others
// without renumbering the column: the back end stores exactly what the page sends.
import type { CardDTO, ColumnDTO } from '../api/types';

const kStep = 1024;

/**
 * The position for a card dropped before the card at `index` of `others` (the target column's
 * cards without the moved one); an index past the end, or none, puts it last.
 */
export function dropPosition(others: readonly Pick<CardDTO, 'position'>[], index: number | null): number {
  if (index === null || index < 0 || index >= others.length) {
    return others.length === 0 ? kStep : others[others.length - 1].position + kStep;
  }
  if (index === 0) return others[0].position / 2;
  return (others[index - 1].position + others[index].position) / 2;
}

/** A column over its work-in-progress limit; 0 means no limit, and reaching it is still fine. */
export function overLimit(column: Pick<ColumnDTO, 'wipLimit' | 'cards'>): boolean {
  return column.wipLimit > 0 && column.cards.length > column.wipLimit;
}

/** The board's columns with one card taken out and put at `index` of another column. */
export function withCardMoved(columns: readonly ColumnDTO[], cardId: number, toColumnId: number, index: number, position?: number): ColumnDTO[] {
  let moved: CardDTO | undefined;
  const without = columns.map((c) => {
    const card = c.cards.find((k) => k.id === cardId);
    if (!card) return c;
    moved = card;
    const cards = c.cards.filter((k) => k.id !== cardId);
    return { ...c, cards, cardCount: cards.length };
  });
  if (!moved) return [...columns];
  const card: CardDTO = { ...moved, columnId: toColumnId, position: position ?? moved.position };
  return without.map((c) => {
    if (c.id !== toColumnId) return c;
    const cards = [...c.cards];
    cards.splice(Math.max(0, Math.min(index, cards.length)), 0, card);
    return { ...c, cards, cardCount: cards.length };
  });
}

/** The columns with one column put at `index`. */
export function withColumnMoved(columns: readonly ColumnDTO[], columnId: number, index: number): ColumnDTO[] {
  const from = columns.findIndex((c) => c.id === columnId);
  if (from < 0) return [...columns];
  const list = columns.filter((c) => c.id !== columnId);
  list.splice(Math.max(0, Math.min(index, list.length)), 0, columns[from]);
  return list;
}

import { describe, expect, it } from 'vitest';
import { PagedRows, pagesFor, visibleRange, type Page } from './list-window';

describe('visibleRange', () => {
  it.each([
    ['top of a long list', 0, 100_000, { start: 0, end: 11 + 8 }],
    ['middle of a long list', 72 * 50_000, 100_000, { start: 50_000 - 8, end: 50_000 + 11 + 8 }],
    ['scrolled past the end', 72 * 200_000, 100, { start: 99, end: 100 }],
    ['an empty list', 0, 0, { start: 0, end: 0 }],
    ['a short list', 0, 3, { start: 0, end: 3 }],
  ])('%s', (_name, scrollTop, total, expected) => {
    expect(visibleRange(scrollTop, 720, 72, total)).toEqual(expected);
  });

  it('maps rows to pages across a boundary', () => {
    expect(pagesFor(95, 105, 100)).toEqual([0, 1]);
    expect(pagesFor(100, 100, 100)).toEqual([]);
  });
});

type Row = { id: number };

function deferred() {
  let resolve!: (page: Page<Row>) => void;
  const promise = new Promise<Page<Row>>((r) => (resolve = r));
  return { promise, resolve };
}

describe('PagedRows', () => {
  it('drops an answer that arrives after the list moved elsewhere', async () => {
    const slow = deferred();
    const rows = new PagedRows<Row>(() => {}, 10);
    rows.reset(() => slow.promise);
    const first = rows.ensure(0, 10);
    rows.reset(async () => ({ items: [{ id: 100 }, { id: 101 }], total: 2 }));
    await rows.ensure(0, 10);
    slow.resolve({ items: [{ id: 1 }], total: 500 });
    await first;
    expect(rows.total).toBe(2);
    expect(rows.at(0)?.id).toBe(100);
  });

  it('asks once for a page wanted twice at the same time, and fetches the pages in view only', async () => {
    const asked: number[] = [];
    const rows = new PagedRows<Row>(() => {}, 10);
    rows.reset(async (offset, limit) => {
      asked.push(offset);
      return { items: Array.from({ length: limit }, (_, i) => ({ id: offset + i })), total: 1000 };
    });
    await Promise.all([rows.ensure(15, 25), rows.ensure(18, 22)]);
    expect(asked.sort((a, b) => a - b)).toEqual([10, 20]);
    expect(rows.at(24)?.id).toBe(24);
    expect(rows.indexOf(17)).toBe(17);
    rows.update(17, (r) => ({ ...r, id: 1700 }));
    expect(rows.at(17)?.id).toBe(1700);
  });
});

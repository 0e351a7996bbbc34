// The message list shows a window of rows over a list that may hold 100,000 messages: only the
// rows in view (plus a margin) exist in the page, and the rows come from the back end a page at
// a time.
import type { MessageListItemDTO } from '../api/types';

export const kPageSize = 100;

/** The rows [start, end) to draw for a viewport, with `overscan` rows of margin on each side. */
export function visibleRange(
  scrollTop: number,
  viewportHeight: number,
  rowHeight: number,
  total: number,
  overscan = 8,
): { start: number; end: number } {
  if (total <= 0 || rowHeight <= 0) return { start: 0, end: 0 };
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const count = Math.ceil(Math.max(0, viewportHeight) / rowHeight) + 1;
  const start = Math.max(0, Math.min(first - overscan, total - 1));
  const end = Math.min(total, first + count + overscan);
  return { start, end: Math.max(start, end) };
}

/** The pages that hold rows [start, end). */
export function pagesFor(start: number, end: number, pageSize = kPageSize): number[] {
  if (end <= start) return [];
  const pages: number[] = [];
  for (let p = Math.floor(start / pageSize); p <= Math.floor((end - 1) / pageSize); p++) pages.push(p);
  return pages;
}

export interface Page<T> {
  items: T[];
  total: number;
}

export type PageLoader<T> = (offset: number, limit: number) => Promise<Page<T>>;

/**
 * Rows loaded page by page. A reset (another folder, or the folder changed under us) drops the
 * pages and bumps the generation, so an answer to an older question is never stored.
 */
export class PagedRows<T extends { id: number } = MessageListItemDTO> {
  total = 0;
  private pages = new Map<number, T[]>();
  private inFlight = new Map<number, Promise<void>>();
  private generation = 0;
  private readonly onChange: () => void;
  private loader: PageLoader<T> | null = null;
  readonly pageSize: number;

  constructor(onChange: () => void, pageSize = kPageSize) {
    this.onChange = onChange;
    this.pageSize = pageSize;
  }

  reset(loader: PageLoader<T> | null): void {
    this.loader = loader;
    this.generation++;
    this.pages.clear();
    this.inFlight.clear();
    this.total = 0;
    this.onChange();
  }

  /** Forgets the loaded pages but keeps the total until fresh pages say otherwise. */
  invalidate(): void {
    this.generation++;
    this.pages.clear();
    this.inFlight.clear();
  }

  at(index: number): T | undefined {
    return this.pages.get(Math.floor(index / this.pageSize))?.[index % this.pageSize];
  }

  /** The index of a loaded row, or -1. */
  indexOf(id: number): number {
    for (const [page, items] of this.pages) {
      const i = items.findIndex((m) => m.id === id);
      if (i >= 0) return page * this.pageSize + i;
    }
    return -1;
  }

  /** Applies a change to every loaded copy of a row. */
  update(id: number, change: (row: T) => T): void {
    let changed = false;
    for (const items of this.pages.values()) {
      const i = items.findIndex((m) => m.id === id);
      if (i >= 0) {
        items[i] = change(items[i]);
        changed = true;
      }
    }
    if (changed) this.onChange();
  }

  async ensure(start: number, end: number): Promise<void> {
    const wanted = pagesFor(start, end, this.pageSize).filter((p) => !this.pages.has(p));
    await Promise.all(wanted.map((p) => this.load(p)));
  }

  private load(page: number): Promise<void> {
    const running = this.inFlight.get(page);
    if (running) return running;
    const loader = this.loader;
    if (!loader) return Promise.resolve();
    const generation = this.generation;
    const job = loader(page * this.pageSize, this.pageSize)
      .then(({ items, total }) => {
        if (generation !== this.generation) return;
        this.pages.set(page, items);
        this.total = total;
        this.onChange();
      })
      .finally(() => {
        if (this.inFlight.get(page) === job) this.inFlight.delete(page);
      });
    this.inFlight.set(page, job);
    return job;
  }
}

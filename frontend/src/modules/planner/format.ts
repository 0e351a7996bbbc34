// Small display helpers of the planner: due dates, checklist progress, colours.
import type { CardDTO } from '../../lib/api/types';

/** Today's local date as YYYY-MM-DD, the form due dates are stored in. */
export function localToday(now = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}`;
}

/** The date part of a stored due date (YYYY-MM-DD, or a full time from older records). */
export function dueDay(card: Pick<CardDTO, 'dueDate'>): string | null {
  const m = card.dueDate?.match(/^\d{4}-\d{2}-\d{2}/);
  return m ? m[0] : null;
}

export function isOverdue(card: Pick<CardDTO, 'dueDate' | 'isCompleted'>, today = localToday()): boolean {
  const day = dueDay(card);
  return day !== null && day < today && !card.isCompleted;
}

export function formatDue(day: string, locale?: string): string {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y, m - 1, d).toLocaleDateString(locale, { day: 'numeric', month: 'short' });
}

export function checklistProgress(card: Pick<CardDTO, 'checklists'>): { done: number; total: number } {
  let done = 0;
  let total = 0;
  for (const list of card.checklists ?? []) {
    for (const item of list.items ?? []) {
      total++;
      if (item.isChecked) done++;
    }
  }
  return { done, total };
}

/** A colour the page may put in a style: only #rgb / #rrggbb, so card text cannot inject CSS. */
export function safeColor(color: string | undefined | null): string | null {
  return color && /^#[0-9a-fA-F]{3}(?:[0-9a-fA-F]{3})?$/.test(color) ? color : null;
}

export const kSwatches = ['#94a3b8', '#3b82f6', '#8b5cf6', '#ec4899', '#ef4444', '#f59e0b', '#22c55e', '#06b6d4'];

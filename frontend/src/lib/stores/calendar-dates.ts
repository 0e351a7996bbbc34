// Local-calendar arithmetic for the calendar views. Days are counted on the local calendar
// (setDate), never by adding 24 hours, so a range that crosses a daylight-saving change still
// starts and ends at local midnight.

export const kViews = ['day', 'week', 'month', 'agenda'] as const;
export type CalendarView = (typeof kViews)[number];

export function startOfDay(d: Date): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
}

export function addDays(d: Date, days: number): Date {
  const r = new Date(d);
  r.setDate(r.getDate() + days);
  return r;
}

/** The Monday on or before `d`, at local midnight. */
export function mondayOf(d: Date): Date {
  const day = startOfDay(d);
  return addDays(day, -((day.getDay() + 6) % 7));
}

export function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** The range a view shows for the selected date: [start, end) in local time. */
export function viewRange(view: CalendarView, date: Date): { start: Date; end: Date } {
  const day = startOfDay(date);
  switch (view) {
    case 'day':
      return { start: day, end: addDays(day, 1) };
    case 'week': {
      const start = mondayOf(day);
      return { start, end: addDays(start, 7) };
    }
    case 'month': {
      const start = mondayOf(new Date(day.getFullYear(), day.getMonth(), 1));
      return { start, end: addDays(start, 42) };
    }
    case 'agenda':
      return { start: day, end: addDays(day, 30) };
  }
}

/** The selected date one view-length earlier or later. */
export function stepDate(view: CalendarView, date: Date, direction: 1 | -1): Date {
  switch (view) {
    case 'day':
      return addDays(date, direction);
    case 'week':
      return addDays(date, 7 * direction);
    case 'agenda':
      return addDays(date, 30 * direction);
    case 'month': {
      // The 31st of a month steps to the last day of a shorter one, not into the month after.
      const first = new Date(date.getFullYear(), date.getMonth() + direction, 1);
      const last = new Date(first.getFullYear(), first.getMonth() + 1, 0).getDate();
      return new Date(first.getFullYear(), first.getMonth(), Math.min(date.getDate(), last));
    }
  }
}

/** Local days from `start` (inclusive) to `end` (exclusive). */
export function daysOf(start: Date, end: Date): Date[] {
  const out: Date[] = [];
  for (let d = startOfDay(start); d < end; d = addDays(d, 1)) out.push(d);
  return out;
}

/** Minutes since local midnight of `d`'s day, measured on the wall clock. */
export function minutesIntoDay(d: Date): number {
  return d.getHours() * 60 + d.getMinutes();
}

/** RFC 3339 in UTC without fractional seconds, the form the back end is sent. */
export function toUtc(d: Date): string {
  return d.toISOString().replace(/\.\d{3}Z$/, 'Z');
}

const pad = (n: number) => String(n).padStart(2, '0');

/** The value of an <input type="date"> for a local date. */
export function dateInput(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The value of an <input type="datetime-local"> for a local time. */
export function dateTimeInput(d: Date): string {
  return `${dateInput(d)}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** Reads an <input type="date"> or "datetime-local" value as local time; null when empty or bad. */
export function parseLocalInput(value: string): Date | null {
  const m = value.match(/^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2}))?$/);
  if (!m) return null;
  const [, y, mo, d, h = '0', mi = '0'] = m;
  const r = new Date(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi));
  return Number.isNaN(r.getTime()) ? null : r;
}

/**
 * All-day events are kept as whole UTC days (midnight to midnight), as calendar files give them;
 * they are shown on those calendar dates wherever the user is. This turns such a day into the
 * local date with the same number, and back.
 */
export function allDayToLocal(iso: string): Date {
  const d = new Date(iso);
  return new Date(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate());
}

export function localToAllDay(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T00:00:00Z`;
}

/** The browser's time-zone name, "UTC" when it cannot say. */
export function browserTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

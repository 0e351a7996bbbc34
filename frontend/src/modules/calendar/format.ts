// How the calendar writes dates and times, in the interface's language.
import type { EventDTO } from '../../lib/api/types';
import { i18n } from '../../lib/i18n/i18n.svelte';
import { addDays, type CalendarView } from '../../lib/stores/calendar-dates';

export { safeColor } from '../planner/format';

/** The browser's own locale when it speaks the interface's language (its clock and date order), else the language. */
export function uiLocale(): string {
  const lang = i18n.language;
  const browser = typeof navigator === 'undefined' ? '' : navigator.language;
  return browser && browser.toLowerCase().split('-')[0] === lang ? browser : lang;
}

export function formatTime(d: Date, locale: string): string {
  return d.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
}

export function formatDay(d: Date, locale: string, style: 'long' | 'short' = 'long'): string {
  return style === 'long'
    ? d.toLocaleDateString(locale, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' })
    : d.toLocaleDateString(locale, { weekday: 'short', day: 'numeric', month: 'short' });
}

export function weekdayName(d: Date, locale: string, style: 'long' | 'short' = 'short'): string {
  return d.toLocaleDateString(locale, { weekday: style });
}

/** The heading of a view: the month, the days of the week, the day or the agenda's span. */
export function rangeTitle(view: CalendarView, date: Date, range: { start: Date; end: Date }, locale: string): string {
  if (view === 'month') return date.toLocaleDateString(locale, { month: 'long', year: 'numeric' });
  if (view === 'day') return formatDay(date, locale);
  const last = addDays(range.end, -1);
  const f = new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', year: 'numeric' });
  return f.formatRange(range.start, last);
}

/** "09:00 – 10:30", or the all-day text, for an event on one of its days. */
export function eventTimes(ev: Pick<EventDTO, 'startTime' | 'endTime' | 'isAllDay'>, locale: string, allDay: string, startOnly = false): string {
  if (ev.isAllDay) return allDay;
  if (startOnly) return formatTime(new Date(ev.startTime), locale);
  const f = new Intl.DateTimeFormat(locale, { hour: 'numeric', minute: '2-digit' });
  return f.formatRange(new Date(ev.startTime), new Date(ev.endTime));
}

/** A file name for an exported event: letters, digits, "-", "_" and spaces of the title. */
export function exportName(title: string): string {
  const safe = title.replace(/[^A-Za-z0-9 _-]/g, '').trim();
  return `${safe || 'event'}.ics`;
}

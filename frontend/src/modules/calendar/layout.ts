// Where events sit in the views: which local days an event covers, which go in the all-day row,
// and side-by-side columns for events that overlap in a day's time grid.
import type { EventDTO } from '../../lib/api/types';
import { addDays, allDayToLocal, localToAllDay, minutesIntoDay, startOfDay } from '../../lib/stores/calendar-dates';

/** The local days an event covers: [first, last] inclusive. */
export function eventDays(ev: Pick<EventDTO, 'startTime' | 'endTime' | 'isAllDay'>): { first: Date; last: Date } {
  if (ev.isAllDay) {
    const first = allDayToLocal(ev.startTime);
    const end = allDayToLocal(ev.endTime);
    return { first, last: end > first ? addDays(end, -1) : first };
  }
  const start = new Date(ev.startTime);
  const end = new Date(ev.endTime);
  const first = startOfDay(start);
  // An event that ends at midnight ends on the day before.
  const lastMoment = end > start ? new Date(end.getTime() - 1) : start;
  return { first, last: startOfDay(lastMoment) };
}

export function coversDay(ev: Pick<EventDTO, 'startTime' | 'endTime' | 'isAllDay'>, day: Date): boolean {
  const { first, last } = eventDays(ev);
  return first <= day && day <= last;
}

/**
 * All-day events and timed ones of a day or longer go in the all-day row; a shorter event over
 * midnight (a late flight) stays in the time grid, in part on each of its days.
 */
export function inAllDayRow(ev: Pick<EventDTO, 'startTime' | 'endTime' | 'isAllDay'>): boolean {
  return ev.isAllDay || Date.parse(ev.endTime) - Date.parse(ev.startTime) >= 86_400_000;
}

/** What the event dialog opens with: an event to change, or the times of a new one. */
export interface EventDraft {
  event?: EventDTO;
  start: Date;
  end: Date;
  allDay: boolean;
}

export interface Placed {
  event: EventDTO;
  /** Minutes after the day's midnight, clipped to the day. */
  top: number;
  bottom: number;
  column: number;
  columns: number;
  /** Columns it may use from its own rightwards, where nothing of its group overlaps it. */
  span: number;
}

const kMinMinutes = 15;

/**
 * Lays out one day's timed events: overlapping events share the width in columns, each in the
 * first column free at its start; a group of events linked by overlaps uses one column count.
 */
export function layoutDay(events: readonly EventDTO[], day: Date): Placed[] {
  const dayStart = startOfDay(day).getTime();
  const dayEnd = addDays(startOfDay(day), 1).getTime();
  const dayLength = (dayEnd - dayStart) / 60_000; // 23 or 25 hours on a clock change
  const items = events
    .filter((ev) => !inAllDayRow(ev) && coversDay(ev, startOfDay(day)))
    .map((event) => {
      const s = Math.max(Date.parse(event.startTime), dayStart);
      const e = Math.min(Math.max(Date.parse(event.endTime), s), dayEnd);
      const top = Math.round((s - dayStart) / 60_000);
      const bottom = Math.min(dayLength, Math.max(top + kMinMinutes, Math.round((e - dayStart) / 60_000)));
      return { event, top, bottom, column: 0, columns: 1, span: 1 };
    })
    .sort((a, b) => a.top - b.top || b.bottom - a.bottom || a.event.id - b.event.id);

  let group: Placed[] = [];
  let groupEnd = -1;
  const columnEnds: number[] = [];
  const close = () => {
    for (const p of group) {
      p.columns = columnEnds.length;
      const blocked = (column: number) => group.some((o) => o.column === column && o.top < p.bottom && o.bottom > p.top);
      while (p.column + p.span < p.columns && !blocked(p.column + p.span)) p.span++;
    }
    group = [];
    columnEnds.length = 0;
  };
  for (const item of items) {
    if (item.top >= groupEnd) close();
    let column = columnEnds.findIndex((end) => end <= item.top);
    if (column < 0) column = columnEnds.length;
    columnEnds[column] = item.bottom;
    item.column = column;
    group.push(item);
    groupEnd = Math.max(groupEnd, item.bottom);
  }
  close();
  return items;
}

/** Events of a day for lists (month cells, agenda): all-day first, then by start. */
export function eventsOfDay(events: readonly EventDTO[], day: Date): EventDTO[] {
  return events
    .filter((ev) => coversDay(ev, day))
    .sort((a, b) => Number(b.isAllDay) - Number(a.isAllDay) || Date.parse(a.startTime) - Date.parse(b.startTime) || a.id - b.id);
}

const kDay = 86_400_000;

/**
 * New times for an event put on another day (and, for a timed event, at `minutes` after that
 * day's midnight; else at its old clock time). The length is kept: whole days for an all-day
 * event, the exact duration for a timed one.
 */
export function movedTo(ev: Pick<EventDTO, 'startTime' | 'endTime' | 'isAllDay'>, day: Date, minutes?: number): { start: Date; end: Date } {
  if (ev.isAllDay) {
    const days = Math.max(1, Math.round((Date.parse(ev.endTime) - Date.parse(ev.startTime)) / kDay));
    const start = new Date(localToAllDay(day));
    return { start, end: new Date(start.getTime() + days * kDay) };
  }
  const old = new Date(ev.startTime);
  const duration = Math.max(0, Date.parse(ev.endTime) - old.getTime());
  const at = minutes ?? minutesIntoDay(old);
  const start = new Date(day.getFullYear(), day.getMonth(), day.getDate(), Math.floor(at / 60), at % 60);
  return { start, end: new Date(start.getTime() + duration) };
}

/** Shifts a timed event by `minutes` (keyboard moves in the time grid). */
export function shiftedBy(ev: Pick<EventDTO, 'startTime' | 'endTime'>, minutes: number): { start: Date; end: Date } {
  return { start: new Date(Date.parse(ev.startTime) + minutes * 60_000), end: new Date(Date.parse(ev.endTime) + minutes * 60_000) };
}

/** The local day an event starts on, as the views place it. */
export function firstDay(ev: Pick<EventDTO, 'startTime' | 'endTime' | 'isAllDay'>): Date {
  return eventDays(ev).first;
}

export interface Bar {
  event: EventDTO;
  /** Index of the first shown day it covers, and how many shown days it covers from there. */
  start: number;
  span: number;
  lane: number;
}

/**
 * The all-day row of a day or week: each event one bar over the days it covers, stacked in the
 * first lane free on all of them (longer events first, so they stay on top).
 */
export function allDayBars(events: readonly EventDTO[], days: readonly Date[]): { bars: Bar[]; lanes: number } {
  if (days.length === 0) return { bars: [], lanes: 0 };
  const bars: Bar[] = [];
  for (const event of events) {
    if (!inAllDayRow(event)) continue;
    const { first, last } = eventDays(event);
    const start = days.findIndex((d) => d >= first);
    if (start < 0 || days[start] > last) continue;
    let end = start;
    while (end + 1 < days.length && days[end + 1] <= last) end++;
    bars.push({ event, start, span: end - start + 1, lane: 0 });
  }
  bars.sort((a, b) => a.start - b.start || b.span - a.span || a.event.id - b.event.id);
  const laneEnds: number[] = [];
  for (const bar of bars) {
    let lane = laneEnds.findIndex((end) => end < bar.start);
    if (lane < 0) lane = laneEnds.length;
    laneEnds[lane] = bar.start + bar.span - 1;
    bar.lane = lane;
  }
  return { bars, lanes: laneEnds.length };
}

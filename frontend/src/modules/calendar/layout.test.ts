// Where events sit in a day's time grid and on which days they show, in Madrid's time zone.
process.env.TZ = 'Europe/Madrid';

import { describe, expect, it } from 'vitest';
import type { EventDTO } from '../../lib/api/types';
import { allDayBars, eventDays, layoutDay, movedTo } from './layout';

let id = 0;
const ev = (title: string, startTime: string, endTime: string, isAllDay = false) => ({ id: ++id, title, startTime, endTime, isAllDay }) as EventDTO;
const day = new Date(2026, 11, 15);
const at = (h: number, m = 0) => new Date(2026, 11, 15, h, m).toISOString();

describe('layoutDay', () => {
  it.each([
    {
      what: 'two overlapping events share the width; a later one after both has it all',
      events: [ev('a', at(9), at(10)), ev('b', at(9, 30), at(11)), ev('c', at(11), at(12))],
      want: { a: [0, 2, 1], b: [1, 2, 1], c: [0, 1, 1] },
    },
    {
      what: 'a chain of overlaps keeps one column count, and a freed column is reused',
      events: [ev('long', at(9), at(13)), ev('x', at(9), at(10)), ev('y', at(10), at(11)), ev('z', at(10, 30), at(12))],
      want: { long: [0, 3, 1], x: [1, 3, 2], y: [1, 3, 1], z: [2, 3, 1] },
    },
    {
      what: 'an event takes the free columns to its right',
      events: [ev('long', at(9), at(13)), ev('x', at(9), at(10)), ev('y', at(9), at(10)), ev('late', at(11), at(12))],
      want: { long: [0, 3, 1], x: [1, 3, 1], y: [2, 3, 1], late: [1, 3, 2] },
    },
    {
      what: 'events that only touch do not overlap',
      events: [ev('p', at(8), at(9)), ev('q', at(9), at(10))],
      want: { p: [0, 1, 1], q: [0, 1, 1] },
    },
  ])('$what', ({ events, want }) => {
    const placed = Object.fromEntries(layoutDay(events, day).map((p) => [p.event.title, [p.column, p.columns, p.span]]));
    expect(placed).toEqual(want);
  });

  it('clips an overnight event to the day, gives short ones a readable height and leaves all-day events out', () => {
    const placed = layoutDay(
      [ev('night', new Date(2026, 11, 14, 22).toISOString(), at(2)), ev('blink', at(12), at(12, 1)), ev('holiday', '2026-12-15T00:00:00Z', '2026-12-16T00:00:00Z', true)],
      day,
    );
    expect(placed.map((p) => [p.event.title, p.top, p.bottom])).toEqual([
      ['night', 0, 120],
      ['blink', 720, 735],
    ]);
  });
});

describe('days and moves', () => {
  it.each([
    // All-day events are whole UTC days and show on those dates wherever the user is.
    { what: 'an all-day day', e: ev('h', '2026-12-15T00:00:00Z', '2026-12-16T00:00:00Z', true), days: ['15', '15'] },
    { what: 'two all-day days', e: ev('h', '2026-12-15T00:00:00Z', '2026-12-17T00:00:00Z', true), days: ['15', '16'] },
    { what: 'a timed event that ends at midnight', e: ev('t', at(22), new Date(2026, 11, 16).toISOString()), days: ['15', '15'] },
  ])('$what', ({ e, days }) => {
    const { first, last } = eventDays(e);
    expect([first.getDate(), last.getDate()].map(String)).toEqual(days);
  });

  it('a timed event moved over the clock change keeps its clock time and its length', () => {
    const e = ev('m', new Date(2026, 2, 28, 9, 30).toISOString(), new Date(2026, 2, 28, 10, 15).toISOString());
    const { start, end } = movedTo(e, new Date(2026, 2, 29));
    expect([start.getDate(), start.getHours(), start.getMinutes()]).toEqual([29, 9, 30]);
    expect(end.getTime() - start.getTime()).toBe(45 * 60_000);
    expect(movedTo(e, new Date(2026, 2, 30), 14 * 60).start.toISOString()).toBe('2026-03-30T12:00:00.000Z');
  });
});

describe('allDayBars', () => {
  it('draws each event once over its shown days, clipped to the week, in the first free lane', () => {
    const week = Array.from({ length: 7 }, (_, i) => new Date(2026, 11, 14 + i));
    const { bars, lanes } = allDayBars(
      [
        ev('trip', '2026-12-12T00:00:00Z', '2026-12-16T00:00:00Z', true),
        ev('course', '2026-12-15T00:00:00Z', '2026-12-18T00:00:00Z', true),
        ev('party', '2026-12-17T00:00:00Z', '2026-12-18T00:00:00Z', true),
        ev('fair', '2026-12-16T09:00:00Z', '2026-12-18T09:00:00Z'),
        ev('next week', '2026-12-21T00:00:00Z', '2026-12-22T00:00:00Z', true),
        ev('meeting', at(9), at(10)),
      ],
      week,
    );
    expect(bars.map((b) => [b.event.title, b.start, b.span, b.lane])).toEqual([
      ['trip', 0, 2, 0],
      ['course', 1, 3, 1],
      ['fair', 2, 3, 0],
      ['party', 3, 1, 2],
    ]);
    expect(lanes).toBe(3);
  });
});

// The calendar store in Madrid's time zone, where the clocks change on 29 March and 25 October
// 2026: the ranges each view asks for, hidden calendars, which call a change to a repeating event
// makes, and refusals that the user sees and that leave the page as it was.
process.env.TZ = 'Europe/Madrid';

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setFetch } from '../api/client';
import type { EventRangeRequest } from '../api/types';
import { fakeBackend } from '../../test/fake-backend';
import { calendarFake } from '../../test/calendar-fake';
import { CalendarStore } from './calendar.svelte';
import { stepDate, type CalendarView } from './calendar-dates';
import { notices } from './notices.svelte';

let store: CalendarStore;

beforeEach(() => {
  store = new CalendarStore();
});

afterEach(() => {
  setFetch((...a) => fetch(...a));
  notices.list = [];
});

const rangeCalls = (backend: ReturnType<typeof fakeBackend>) => backend.calls.filter((c) => c.method === 'ListEventsInRange').map((c) => c.args[0] as EventRangeRequest);

describe('the range of each view', () => {
  it.each<{ view: CalendarView; date: [number, number, number]; start: string; end: string }>([
    // The day the clocks go forward has 23 hours.
    { view: 'day', date: [2026, 3, 29], start: '2026-03-28T23:00:00Z', end: '2026-03-29T22:00:00Z' },
    // A Sunday's week starts on the Monday before it, and ends after the change.
    { view: 'week', date: [2026, 3, 29], start: '2026-03-22T23:00:00Z', end: '2026-03-29T22:00:00Z' },
    { view: 'week', date: [2026, 3, 30], start: '2026-03-29T22:00:00Z', end: '2026-04-05T22:00:00Z' },
    // 42 days from the Monday on or before the 1st, crossing into the next months.
    { view: 'month', date: [2026, 4, 15], start: '2026-03-29T22:00:00Z', end: '2026-05-10T22:00:00Z' },
    { view: 'month', date: [2026, 2, 28], start: '2026-01-25T23:00:00Z', end: '2026-03-08T23:00:00Z' },
    { view: 'month', date: [2026, 6, 30], start: '2026-05-31T22:00:00Z', end: '2026-07-12T22:00:00Z' },
    // Thirty days over the change back to winter time.
    { view: 'agenda', date: [2026, 10, 10], start: '2026-10-09T22:00:00Z', end: '2026-11-08T23:00:00Z' },
  ])('$view of $date', async ({ view, date, start, end }) => {
    const fake = calendarFake();
    fake.addCalendar({ name: 'Home' });
    const backend = fakeBackend(fake.answers);
    store.view = view;
    store.date = new Date(date[0], date[1] - 1, date[2], 15, 30);
    await store.start();
    expect(rangeCalls(backend)).toEqual([{ calendarIds: [1], start, end }]);
  });

  it('steps by a month to the last day of a shorter month', () => {
    const days = (d: Date) => [d.getFullYear(), d.getMonth() + 1, d.getDate()];
    expect(days(stepDate('month', new Date(2026, 0, 31), 1))).toEqual([2026, 2, 28]);
    expect(days(stepDate('month', new Date(2026, 2, 31), -1))).toEqual([2026, 2, 28]);
    expect(days(stepDate('week', new Date(2026, 2, 26), 1))).toEqual([2026, 4, 2]);
  });

  it('an event that only touches the range is not shown, one that crosses it is', async () => {
    const fake = calendarFake();
    const cal = fake.addCalendar({ name: 'Home' });
    fake.addEvent({ calendarId: cal.id, title: 'ends at midnight', startTime: '2026-03-28T21:00:00Z', endTime: '2026-03-28T23:00:00Z' });
    fake.addEvent({ calendarId: cal.id, title: 'overnight', startTime: '2026-03-28T22:00:00Z', endTime: '2026-03-29T06:00:00Z' });
    fakeBackend(fake.answers);
    store.view = 'day';
    store.date = new Date(2026, 2, 29);
    await store.start();
    expect(store.events.map((e) => e.title)).toEqual(['overnight']);
  });
});

describe('visibility', () => {
  it('with every calendar hidden asks for nothing and shows nothing; showing one asks for it alone', async () => {
    const fake = calendarFake();
    const home = fake.addCalendar({ name: 'Home', isVisible: false });
    const work = fake.addCalendar({ name: 'Work' });
    fake.addEvent({ calendarId: work.id, title: 'standup', startTime: '2026-12-15T09:00:00Z', endTime: '2026-12-15T09:15:00Z' });
    const backend = fakeBackend(fake.answers);
    store.date = new Date(2026, 11, 15);
    await store.start();
    expect(rangeCalls(backend).map((r) => r.calendarIds)).toEqual([[work.id]]);
    expect(store.events).toHaveLength(1);

    await store.toggleShown(work.id);
    expect(rangeCalls(backend)).toHaveLength(1);
    expect(store.events).toEqual([]);
    expect(store.eventsState).toBe('ready');

    await store.toggleShown(home.id);
    expect(rangeCalls(backend).map((r) => r.calendarIds)).toEqual([[work.id], [home.id]]);
    // Reloading the list keeps the user's choices rather than the stored flags.
    await store.load();
    expect(store.visibleIds).toEqual([home.id]);
  });

  it('new events go to the default calendar, else the first', async () => {
    const fake = calendarFake();
    fake.addCalendar({ name: 'A' });
    const b = fake.addCalendar({ name: 'B' });
    fakeBackend(fake.answers);
    await store.load();
    expect(store.defaultCalendar?.name).toBe('A');
    fake.calendars[1].isDefault = true;
    await store.load();
    expect(store.defaultCalendar?.id).toBe(b.id);
  });
});

describe('changes to repeating events', () => {
  function series() {
    const fake = calendarFake();
    const cal = fake.addCalendar({ name: 'Work' });
    const master = fake.addEvent({ calendarId: cal.id, title: 'Weekly', rrule: 'FREQ=WEEKLY', isRecurring: true, startTime: '2026-12-01T09:00:00Z', endTime: '2026-12-01T10:00:00Z' });
    const occurrence = fake.addEvent({ calendarId: cal.id, title: 'Weekly', isRecurring: true, parentEventId: master.id, startTime: '2026-12-15T09:00:00Z', endTime: '2026-12-15T10:00:00Z' });
    const plain = fake.addEvent({ calendarId: cal.id, title: 'Lunch', startTime: '2026-12-15T12:00:00Z', endTime: '2026-12-15T13:00:00Z' });
    const backend = fakeBackend(fake.answers);
    return { fake, backend, master, occurrence, plain };
  }
  const writes = (backend: ReturnType<typeof fakeBackend>) => backend.calls.filter((c) => !['ListEventsInRange', 'ListCalendars', 'GetEvent'].includes(c.method));

  it.each([
    { what: 'one occurrence', target: 'occurrence', scope: 'one', want: (ids: Record<string, number>) => ['UpdateSingleInstance', ids.occurrence] },
    { what: 'the whole series from an occurrence', target: 'occurrence', scope: 'all', want: (ids: Record<string, number>) => ['UpdateEvent', ids.master] },
    { what: 'a plain event', target: 'plain', scope: 'one', want: (ids: Record<string, number>) => ['UpdateEvent', ids.plain] },
  ] as const)('a new title for $what', async ({ target, scope, want }) => {
    const s = series();
    const ids = { master: s.master.id, occurrence: s.occurrence.id, plain: s.plain.id };
    await store.start();
    await store.updateEvent(s[target], { title: 'Renamed' }, scope);
    expect(writes(s.backend).map((c) => c.args.slice(0, 2))).toEqual([[...want(ids).slice(1), { title: 'Renamed' }]]);
    expect(writes(s.backend).map((c) => c.method)).toEqual([want(ids)[0]]);
  });

  it('moving every event of the series from an occurrence shifts the series by the same amount', async () => {
    const { backend, master, occurrence } = series();
    await store.updateEvent(occurrence, { startTime: '2026-12-15T10:30:00Z', endTime: '2026-12-15T11:00:00Z' }, 'all');
    expect(writes(backend)).toEqual([{ method: 'UpdateEvent', args: [master.id, { startTime: '2026-12-01T10:30:00Z', endTime: '2026-12-01T11:00:00Z' }] }]);
  });

  it.each([
    { scope: 'one', deletes: 'occurrence', left: ['Weekly', 'Lunch'] },
    { scope: 'all', deletes: 'master', left: ['Lunch'] },
  ] as const)('deleting $scope from an occurrence removes the $deletes', async ({ scope, deletes, left }) => {
    const s = series();
    await store.deleteEvent(s.occurrence, scope);
    expect(writes(s.backend)).toEqual([{ method: 'DeleteEvent', args: [s[deletes].id] }]);
    expect(s.fake.events.map((e) => e.title)).toEqual(left);
  });
});

describe('refusals', () => {
  it('a refused move puts the event back and tells why', async () => {
    const fake = calendarFake();
    const cal = fake.addCalendar({ name: 'Home' });
    const ev = fake.addEvent({ calendarId: cal.id, title: 'Dentist', startTime: '2026-12-15T09:00:00Z', endTime: '2026-12-15T10:00:00Z' });
    fakeBackend(fake.answers);
    store.date = new Date(2026, 11, 15);
    await store.start();
    fake.fail('MoveEvent', new Error('update event: database is locked'));
    const moving = store.moveEvent(store.events[0], new Date('2026-12-16T09:00:00Z'), new Date('2026-12-16T10:00:00Z'));
    expect(store.events[0].startTime).toBe('2026-12-16T09:00:00Z');
    expect(await moving).toBe(false);
    expect(store.events[0].startTime).toBe(ev.startTime);
    expect(notices.list.map((n) => n.text)).toEqual(['The calendar could not do that: update event: database is locked']);
  });

  it('a failed listing leaves no stale events and says so; a missing service is quiet', async () => {
    const fake = calendarFake();
    const cal = fake.addCalendar({ name: 'Home' });
    fake.addEvent({ calendarId: cal.id, title: 'x', startTime: '2026-12-15T09:00:00Z', endTime: '2026-12-15T10:00:00Z' });
    fakeBackend(fake.answers);
    store.date = new Date(2026, 11, 15);
    await store.start();
    expect(store.events).toHaveLength(1);
    fake.fail('ListEventsInRange', new Error('list events: disk I/O error'));
    await store.step(1);
    expect([store.eventsState, store.events]).toEqual(['failed', []]);

    fakeBackend({});
    const fresh = new CalendarStore();
    await fresh.start();
    expect(fresh.state).toBe('unavailable');
  });
});

describe('reminders', () => {
  it('a reminder from the back end becomes a notice', () => {
    const backend = fakeBackend({});
    store.connect(backend.stream);
    backend.emit('calendar:reminder', { eventId: 4, eventTitle: 'Dentist', startTime: '2026-12-15T09:00:00Z' });
    expect(notices.list.map((n) => n.text)).toEqual(['Reminder: Dentist at 10:00 AM']);
  });
});

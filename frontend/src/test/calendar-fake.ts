// An in-memory calendar back end for store and component tests: calendars, events (series,
// their occurrences and plain events), range listing with the same overlap rule as the service
// (an event that only touches a bound is left out), moves and edits. Plug `answers` into
// `fakeBackend`; `fail(method, error)` makes one method refuse.
import type { CalendarDTO, CreateEventRequest, EventDTO, EventRangeRequest, MoveEventRequest, UpdateEventRequest } from '../lib/api/types';

export function calendarFake() {
  const calendars: CalendarDTO[] = [];
  const events: EventDTO[] = [];
  const failures = new Map<string, Error>();
  let nextId = 1;

  const notFound = () => Object.assign(new Error('get event: not found'), { code: 'not_found' });
  const find = (id: number) => {
    const ev = events.find((e) => e.id === id);
    if (!ev) throw notFound();
    return ev;
  };
  const guard =
    <A extends unknown[], R>(method: string, run: (...a: A) => R) =>
    (...a: A): R | Error => {
      // Returned, not thrown: the fake back end answers an Error as {"error", "code"}.
      const failure = failures.get(method);
      if (failure) return failure;
      try {
        return run(...a);
      } catch (err) {
        return err as Error;
      }
    };

  function addCalendar(c: Partial<CalendarDTO> & { name: string }): CalendarDTO {
    const cal: CalendarDTO = { id: nextId++, accountId: null, color: '#3b82f6', isVisible: true, isDefault: false, position: 0, createdAt: '', updatedAt: '', ...c };
    calendars.push(cal);
    return cal;
  }

  function addEvent(e: Partial<EventDTO> & { calendarId: number; title: string; startTime: string; endTime: string }): EventDTO {
    const cal = calendars.find((c) => c.id === e.calendarId);
    const ev: EventDTO = {
      id: nextId++,
      calendarName: cal?.name ?? '',
      calendarColor: cal?.color ?? '',
      uid: `uid-${nextId}`,
      description: '',
      location: '',
      isAllDay: false,
      timezone: 'UTC',
      status: 'confirmed',
      rrule: '',
      isRecurring: false,
      parentEventId: null,
      organizerName: '',
      organizerEmail: '',
      sourceMessageId: null,
      reminders: null,
      attendees: null,
      createdAt: '',
      updatedAt: '',
      ...e,
    };
    events.push(ev);
    return ev;
  }

  const apply = (ev: EventDTO, r: UpdateEventRequest) => {
    const { reminderMinutes, calendarId: _ignored, ...fields } = r;
    Object.assign(ev, fields);
    if (reminderMinutes) ev.reminders = reminderMinutes.map((m, i) => ({ id: i + 1, minutesBefore: m }));
    return { ...ev };
  };

  const answers = {
    ListCalendars: guard('ListCalendars', () => calendars.map((c) => ({ ...c }))),
    ListEventsInRange: guard('ListEventsInRange', (r: EventRangeRequest) =>
      events
        .filter((e) => r.calendarIds.includes(e.calendarId) && Date.parse(e.startTime) < Date.parse(r.end) && Date.parse(e.endTime) > Date.parse(r.start))
        .map((e) => ({ ...e, reminders: null, attendees: null })),
    ),
    GetEvent: guard('GetEvent', (id: number) => ({ ...find(id) })),
    CreateEvent: guard('CreateEvent', (r: CreateEventRequest) => {
      const { reminderMinutes, ...rest } = r;
      return { ...addEvent({ ...rest, reminders: reminderMinutes.map((m, i) => ({ id: i + 1, minutesBefore: m })) }) };
    }),
    UpdateEvent: guard('UpdateEvent', (id: number, r: UpdateEventRequest) => apply(find(id), r)),
    UpdateSingleInstance: guard('UpdateSingleInstance', (id: number, r: UpdateEventRequest) => {
      const ev = find(id);
      if (ev.parentEventId !== null) Object.assign(ev, { parentEventId: null, isRecurring: false });
      return apply(ev, r);
    }),
    MoveEvent: guard('MoveEvent', (r: MoveEventRequest) => apply(find(r.eventId), { startTime: r.startTime, endTime: r.endTime })),
    DeleteEvent: guard('DeleteEvent', (id: number) => {
      find(id);
      for (let i = events.length - 1; i >= 0; i--) if (events[i].id === id || events[i].parentEventId === id) events.splice(i, 1);
      return null;
    }),
  };

  return {
    answers,
    calendars,
    events,
    addCalendar,
    addEvent,
    fail: (method: string, error: Error) => failures.set(method, error),
    heal: () => failures.clear(),
  };
}

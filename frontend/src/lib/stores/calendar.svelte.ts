// Calendars, which of them are shown, the selected view and date, and the events of its range.
// Every change goes to the back end and then reads the range again; failures become notices.
import { call } from '../api/client';
import type { EventStream } from '../api/events';
import type { CalendarDTO, CreateCalendarRequest, CreateEventRequest, EventDTO, ICSParseResult, UpdateCalendarRequest, UpdateEventRequest } from '../api/types';
import { t } from '../i18n/i18n.svelte';
import { startOfDay, stepDate, toUtc, viewRange, type CalendarView } from './calendar-dates';
import { track, type LoadState } from './load-state';
import { notices } from './notices.svelte';

/** Whether a change to a recurring instance is for that occurrence or for the whole series. */
export type EditScope = 'one' | 'all';

export const kReminderChoices = [null, 5, 15, 30, 60, 1440] as const;
export const kDefaultReminder = 15;
export const kRecurrencePresets = ['', 'FREQ=DAILY', 'FREQ=WEEKLY', 'FREQ=MONTHLY', 'FREQ=YEARLY'] as const;

/** An occurrence materialised from a series (as opposed to the series itself or a plain event). */
export const isInstance = (ev: Pick<EventDTO, 'parentEventId'>) => ev.parentEventId !== null && ev.parentEventId !== undefined;

const message = (err: unknown) => (err instanceof Error ? err.message : String(err));

export class CalendarStore {
  calendars = $state.raw<CalendarDTO[]>([]);
  state = $state<LoadState>('idle');
  /** Shown or hidden per calendar id; kept in memory only, seeded from each calendar's flag. */
  shown = $state.raw<ReadonlyMap<number, boolean>>(new Map());
  view = $state<CalendarView>('week');
  date = $state.raw<Date>(startOfDay(new Date()));
  events = $state.raw<EventDTO[]>([]);
  eventsState = $state<LoadState>('idle');
  /** The last reminder that fired, for a notice. */
  lastReminder = $state<{ eventId: number; eventTitle: string; startTime: string } | null>(null);

  private generation = 0;

  get range(): { start: Date; end: Date } {
    return viewRange(this.view, this.date);
  }

  get visibleIds(): number[] {
    return this.calendars.filter((c) => this.shown.get(c.id) ?? c.isVisible).map((c) => c.id);
  }

  /** Where new events go: the default calendar, else the first. */
  get defaultCalendar(): CalendarDTO | undefined {
    return this.calendars.find((c) => c.isDefault) ?? this.calendars[0];
  }

  private fail(err: unknown): void {
    notices.push('error', t('calendar.errors.failed', { error: message(err) }));
  }

  private async attempt<T>(run: () => Promise<T>): Promise<T | undefined> {
    try {
      return await run();
    } catch (err) {
      this.fail(err);
      return undefined;
    }
  }

  async load(): Promise<void> {
    await track(
      () => call('ListCalendars'),
      (state, list) => {
        // A reload keeps the page as it is until the answer comes.
        if (!(state === 'loading' && this.state === 'ready')) this.state = state;
        if (list === undefined) return;
        this.calendars = list ?? [];
        const shown = new Map<number, boolean>();
        for (const c of this.calendars) shown.set(c.id, this.shown.get(c.id) ?? c.isVisible);
        this.shown = shown;
      },
    );
  }

  /** Calendars, then the events of the selected range. */
  async start(): Promise<void> {
    await this.load();
    if (this.state === 'ready') await this.loadEvents();
  }

  async loadEvents(): Promise<void> {
    const generation = ++this.generation;
    const calendarIds = this.visibleIds;
    if (calendarIds.length === 0) {
      this.events = [];
      this.eventsState = 'ready';
      return;
    }
    const { start, end } = this.range;
    await track(
      () => call('ListEventsInRange', { calendarIds, start: toUtc(start), end: toUtc(end) }),
      (state, list) => {
        // A slower answer for a range the user already left must not replace the current one.
        if (generation !== this.generation) return;
        if (!(state === 'loading' && this.eventsState === 'ready')) this.eventsState = state;
        if (list !== undefined) this.events = list ?? [];
        else if (state === 'failed' || state === 'unavailable') this.events = [];
      },
    );
  }

  setView(view: CalendarView): Promise<void> {
    this.view = view;
    return this.loadEvents();
  }

  goTo(date: Date): Promise<void> {
    this.date = startOfDay(date);
    return this.loadEvents();
  }

  today(): Promise<void> {
    return this.goTo(new Date());
  }

  step(direction: 1 | -1): Promise<void> {
    return this.goTo(stepDate(this.view, this.date, direction));
  }

  isShown(id: number): boolean {
    return this.shown.get(id) ?? this.calendars.find((c) => c.id === id)?.isVisible ?? false;
  }

  toggleShown(id: number): Promise<void> {
    const next = new Map(this.shown);
    next.set(id, !this.isShown(id));
    this.shown = next;
    return this.loadEvents();
  }

  // ---------------------------------------------------------------- calendars

  async createCalendar(request: CreateCalendarRequest): Promise<CalendarDTO | undefined> {
    const created = await this.attempt(() => call('CreateCalendar', request));
    if (created) await this.start();
    return created;
  }

  async updateCalendar(id: number, request: UpdateCalendarRequest): Promise<CalendarDTO | undefined> {
    const updated = await this.attempt(() => call('UpdateCalendar', id, request));
    if (updated) await this.start();
    return updated;
  }

  async deleteCalendar(id: number): Promise<boolean> {
    const done = await this.attempt(async () => (await call('DeleteCalendar', id), true));
    if (done) await this.start();
    return done === true;
  }

  // ---------------------------------------------------------------- events

  async createEvent(request: CreateEventRequest): Promise<EventDTO | undefined> {
    const created = await this.attempt(() => call('CreateEvent', request));
    if (created) await this.loadEvents();
    return created;
  }

  /**
   * Saves the changed fields of `ev`. For an occurrence of a series, 'one' turns it into an
   * exception and 'all' changes the series itself: the series is the parent row, and a new time
   * moves the series by the same amount the occurrence was moved.
   */
  async updateEvent(ev: EventDTO, changes: UpdateEventRequest, scope: EditScope = 'all'): Promise<EventDTO | undefined> {
    const updated = await this.attempt(async () => {
      if (!isInstance(ev)) return call('UpdateEvent', ev.id, changes);
      if (scope === 'one') return call('UpdateSingleInstance', ev.id, changes);
      const seriesId = ev.parentEventId as number;
      const request = { ...changes };
      if (changes.startTime !== undefined || changes.endTime !== undefined) {
        const series = await call('GetEvent', seriesId);
        const shift = (field: 'startTime' | 'endTime') => {
          const to = changes[field];
          if (to === undefined) return;
          const by = Date.parse(to) - Date.parse(ev[field]);
          request[field] = toUtc(new Date(Date.parse(series[field]) + by));
        };
        shift('startTime');
        shift('endTime');
      }
      return call('UpdateEvent', seriesId, request);
    });
    if (updated) await this.loadEvents();
    return updated;
  }

  /** The event with its reminders and attendees, which range listings leave out. */
  async details(ev: EventDTO): Promise<EventDTO> {
    try {
      return await call('GetEvent', ev.id);
    } catch {
      return ev;
    }
  }

  async deleteEvent(ev: EventDTO, scope: EditScope = 'one'): Promise<boolean> {
    const id = isInstance(ev) && scope === 'all' ? (ev.parentEventId as number) : ev.id;
    const done = await this.attempt(async () => (await call('DeleteEvent', id), true));
    if (done) await this.loadEvents();
    return done === true;
  }

  /** Moves an event to new times; shows it there at once and puts it back if refused. */
  async moveEvent(ev: EventDTO, start: Date, end: Date): Promise<boolean> {
    const startTime = toUtc(start);
    const endTime = toUtc(end);
    const before = this.events;
    this.events = this.events.map((e) => (e.id === ev.id ? { ...e, startTime, endTime } : e));
    const moved = await this.attempt(() => call('MoveEvent', { eventId: ev.id, startTime, endTime }));
    if (!moved) {
      this.events = before;
      return false;
    }
    await this.loadEvents();
    return true;
  }

  async importICS(calendarId: number, icsData: string): Promise<EventDTO[] | undefined> {
    const created = await this.attempt(() => call('ImportICS', { calendarId, icsData }));
    if (created) await this.loadEvents();
    return created ?? undefined;
  }

  async exportICS(ev: EventDTO): Promise<string | undefined> {
    return this.attempt(() => call('ExportEventICS', ev.id));
  }

  /** Files an invitation found in a message; the back end matches it by uid, so repeats are safe. */
  async processInvitation(messageId: number, attachmentId: number, accountId: number): Promise<ICSParseResult> {
    const text = await call('GetAttachmentContent', attachmentId);
    const result = await call('ProcessInvitation', messageId, text, accountId);
    // The invitation may have made the account's calendar, or added or cancelled an event.
    if (this.state === 'ready') void this.start();
    return result;
  }

  connect(stream: EventStream): () => void {
    return stream.on('calendar:reminder', (ev) => {
      this.lastReminder = ev;
      const when = new Date(ev.startTime).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
      notices.push('info', t('calendar.reminder.notice', { title: ev.eventTitle, when }));
    });
  }
}

export const calendar = new CalendarStore();

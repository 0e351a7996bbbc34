// Calendars and the events of the visible range; the calendar module fills in the views.
import { call } from '../api/client';
import type { EventStream } from '../api/events';
import type { CalendarDTO } from '../api/types';
import { track, type LoadState } from './load-state';

export class CalendarStore {
  calendars = $state.raw<CalendarDTO[]>([]);
  state = $state<LoadState>('idle');
  /** The last reminder that fired, for a notice. */
  lastReminder = $state<{ eventId: number; eventTitle: string; startTime: string } | null>(null);

  async load(): Promise<void> {
    await track(
      () => call('ListCalendars'),
      (state, list) => {
        this.state = state;
        if (list !== undefined) this.calendars = list ?? [];
      },
    );
  }

  connect(stream: EventStream): () => void {
    return stream.on('calendar:reminder', (ev) => {
      this.lastReminder = ev;
    });
  }
}

export const calendar = new CalendarStore();

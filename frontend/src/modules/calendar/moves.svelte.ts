// Moving events by keyboard and by mouse. Space picks up the focused event, the arrows carry it
// (left and right a day; up and down a quarter of an hour in the time grid, a week elsewhere),
// Space or Enter puts it down and Escape puts it back. Every step is said in a live region.
import { tick } from 'svelte';
import type { EventDTO } from '../../lib/api/types';
import { t } from '../../lib/i18n/i18n.svelte';
import { calendar } from '../../lib/stores/calendar.svelte';
import { addDays, toUtc } from '../../lib/stores/calendar-dates';
import { firstDay, movedTo, shiftedBy } from './layout';
import { eventTimes, formatDay, uiLocale } from './format';

export type Vertical = 'minutes' | 'week';

interface Lifted {
  id: number;
  event: EventDTO;
  start: Date;
  end: Date;
}

export const kStepMinutes = 15;

export class EventMoves {
  lifted = $state.raw<Lifted | null>(null);
  announcement = $state('');
  /** The event the mouse drags, and how far into it (minutes) it was grabbed. */
  dragging: { event: EventDTO; grabMinutes: number } | null = null;

  /** The events with the one being carried shown where it would land. */
  apply(events: readonly EventDTO[]): EventDTO[] {
    const l = this.lifted;
    if (!l) return events as EventDTO[];
    return events.map((e) => (e.id === l.id ? { ...e, startTime: toUtc(l.start), endTime: toUtc(l.end) } : e));
  }

  say(text: string): void {
    // The same text twice in a row must still be read out.
    this.announcement = this.announcement === text ? `${text}\u00a0` : text;
  }

  private when(ev: Pick<EventDTO, 'startTime' | 'endTime' | 'isAllDay'>): string {
    const locale = uiLocale();
    return `${formatDay(firstDay(ev), locale)}, ${eventTimes(ev, locale, t('calendar.event.allDay'))}`;
  }

  /** Handles a key on an event; true when the key was used. */
  key(e: KeyboardEvent, ev: EventDTO, vertical: Vertical): boolean {
    const held = this.lifted;
    if (!held) {
      if (e.key !== ' ') return false;
      e.preventDefault();
      this.lifted = { id: ev.id, event: ev, start: new Date(ev.startTime), end: new Date(ev.endTime) };
      this.say(t('calendar.move.lifted', { title: ev.title, when: this.when(ev) }));
      return true;
    }
    if (held.id !== ev.id) return false;
    const current = { ...held.event, startTime: toUtc(held.start), endTime: toUtc(held.end) };
    let next: { start: Date; end: Date } | null = null;
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      next = movedTo(current, addDays(firstDay(current), e.key === 'ArrowLeft' ? -1 : 1));
    } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      const down = e.key === 'ArrowDown' ? 1 : -1;
      next = vertical === 'minutes' && !current.isAllDay ? shiftedBy(current, down * kStepMinutes) : movedTo(current, addDays(firstDay(current), 7 * down));
    } else if (e.key === ' ' || e.key === 'Enter') {
      e.preventDefault();
      void this.drop();
      return true;
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      this.lifted = null;
      this.say(t('calendar.move.cancelled', { title: ev.title, when: this.when(held.event) }));
      void focusEvent(ev.id);
      return true;
    } else {
      return false;
    }
    e.preventDefault();
    // The view does not follow the event out of its dates: it would vanish with the focus.
    const { start: from, end: to } = calendar.range;
    const landing = firstDay({ ...current, startTime: toUtc(next.start), endTime: toUtc(next.end) });
    if (landing < from || landing >= to) return true;
    this.lifted = { ...held, ...next };
    this.say(t('calendar.move.moved', { title: ev.title, when: this.when({ ...current, startTime: toUtc(next.start), endTime: toUtc(next.end) }) }));
    void focusEvent(ev.id);
    return true;
  }

  cancel(): void {
    this.lifted = null;
  }

  async drop(): Promise<void> {
    const l = this.lifted;
    if (!l) return;
    const unchanged = l.start.getTime() === Date.parse(l.event.startTime) && l.end.getTime() === Date.parse(l.event.endTime);
    if (unchanged) {
      this.lifted = null;
      this.say(t('calendar.move.cancelled', { title: l.event.title, when: this.when(l.event) }));
      return;
    }
    await this.moveTo(l.event, l.start, l.end);
  }

  /** Stores a move (from the keyboard or a drop) and says how it went. */
  async moveTo(ev: EventDTO, start: Date, end: Date): Promise<void> {
    const moving = calendar.moveEvent(ev, start, end);
    // The store shows the event at its new place at once; the preview can go.
    this.lifted = null;
    const ok = await moving;
    this.say(ok ? t('calendar.move.dropped', { title: ev.title, when: this.when({ ...ev, startTime: toUtc(start), endTime: toUtc(end) }) }) : t('calendar.move.failed'));
    void focusEvent(ev.id);
  }
}

export async function focusEvent(id: number): Promise<void> {
  await tick();
  document.querySelector<HTMLElement>(`[data-event-id="${id}"]`)?.focus();
}

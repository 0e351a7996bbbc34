// The calendar module over the in-memory calendar, in Madrid's time zone: the week grid, the
// event dialog's request, one-or-all questions for repeating events, keyboard moves, refusals
// shown to the user, and text from invitations kept as text.
process.env.TZ = 'Europe/Madrid';

import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setFetch } from '../../lib/api/client';
import { calendar } from '../../lib/stores/calendar.svelte';
import { notices } from '../../lib/stores/notices.svelte';
import { fakeBackend } from '../../test/fake-backend';
import { calendarFake } from '../../test/calendar-fake';
import CalendarModule from './CalendarModule.svelte';

let component: ReturnType<typeof mount> | null = null;

beforeEach(() => {
  Object.assign(calendar, { calendars: [], events: [], shown: new Map(), view: 'week', date: new Date(2026, 11, 15), state: 'idle', eventsState: 'idle' });
});

afterEach(() => {
  if (component) unmount(component);
  component = null;
  document.body.replaceChildren();
  setFetch((...a) => fetch(...a));
  notices.list = [];
});

const settle = async () => {
  for (let i = 0; i < 8; i++) {
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  }
};

const local = (d: number, h: number, m = 0) => new Date(2026, 11, d, h, m).toISOString().replace('.000Z', 'Z');

async function show(seed: (fake: ReturnType<typeof calendarFake>, calId: number) => void = () => {}) {
  const fake = calendarFake();
  const cal = fake.addCalendar({ name: 'Work', color: '#22c55e', isDefault: true });
  seed(fake, cal.id);
  const backend = fakeBackend(fake.answers);
  component = mount(CalendarModule, { target: document.body });
  await settle();
  return { fake, backend, cal };
}

const chip = (title: string) => [...document.querySelectorAll<HTMLElement>('[data-testid=calendar-event]')].find((b) => b.querySelector('.title')?.textContent === title)!;
const dayOf = (el: HTMLElement) => el.closest<HTMLElement>('[data-testid=calendar-day]')?.dataset.day;
const button = (name: string) => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === name)!;
const norm = (s: string | null | undefined) => s?.replace(/[\u2009\u202f]/g, ' ');
const live = () => document.querySelector('[data-testid=calendar-live]')?.textContent?.trim();
const writes = (backend: ReturnType<typeof fakeBackend>) => backend.calls.filter((c) => !/^(List|Get)/.test(c.method));

function type(el: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement, value: string) {
  el.value = value;
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  flushSync();
}
const field = <T extends HTMLElement>(label: string) =>
  [...document.querySelectorAll('dialog label')].find((l) => l.querySelector('span')?.textContent === label)!.querySelector<T>('input, select, textarea')!;

async function press(target: () => HTMLElement, ...keys: string[]) {
  for (const key of keys) {
    target().dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    await settle();
  }
}

describe('week view', () => {
  it('places events by day and time, side by side when they overlap, and shows received text as text', async () => {
    await show((fake, calendarId) => {
      fake.addEvent({ calendarId, title: 'Review', startTime: local(14, 10), endTime: local(14, 11, 30) });
      fake.addEvent({ calendarId, title: 'Dentist', startTime: local(14, 10, 30), endTime: local(14, 11) });
      fake.addEvent({ calendarId, title: '<img src=x onerror="window.hacked=1">', location: '<b>Room</b>', startTime: local(16, 15), endTime: local(16, 16) });
      fake.addEvent({ calendarId, title: 'Holiday', isAllDay: true, startTime: '2026-12-18T00:00:00Z', endTime: '2026-12-19T00:00:00Z' });
      fake.addEvent({ calendarId, title: 'Next week', startTime: local(21, 9), endTime: local(21, 10) });
    });
    expect(norm(document.querySelector('#calendar-range')?.textContent)).toBe('Dec 14 – 20, 2026');
    const slot = (title: string) => chip(title).parentElement!.style;
    expect([slot('Review').top, slot('Review').width, slot('Dentist').left]).toEqual(['480px', 'calc(50% - 3px)', 'calc(50% + 1px)']);
    expect(dayOf(chip('Review'))).toBe('Mon Dec 14 2026');
    expect(chip('Holiday').closest('[role=gridcell]')?.getAttribute('aria-label')).toBe('All-day events of Friday, December 18, 2026');
    expect(chip('Next week')).toBeUndefined();
    const hostile = chip('<img src=x onerror="window.hacked=1">');
    expect(hostile.textContent).toContain('<b>Room</b>');
    expect(document.querySelector('img, b')).toBeNull();
  });

  it('with every calendar hidden shows no events and says why', async () => {
    const { backend } = await show((fake, calendarId) => fake.addEvent({ calendarId, title: 'Review', startTime: local(14, 10), endTime: local(14, 11) }));
    const box = document.querySelector<HTMLInputElement>('[data-testid=calendar-item] input')!;
    box.click();
    await settle();
    expect(document.querySelectorAll('[data-testid=calendar-event]')).toHaveLength(0);
    expect(document.querySelector('[data-testid=calendar-all-hidden]')).not.toBeNull();
    expect(backend.calls.filter((c) => c.method === 'ListEventsInRange')).toHaveLength(1);
  });
});

describe('event dialog', () => {
  it('sends a new event with UTC times, the browser zone, the reminder and the repeat rule', async () => {
    const { backend, cal } = await show();
    button('New event').click();
    await settle();
    type(field<HTMLInputElement>('Title'), 'Planning');
    type(field<HTMLInputElement>('Starts'), '2026-12-16T09:30');
    type(field<HTMLInputElement>('Ends'), '2026-12-16T10:45');
    type(field<HTMLSelectElement>('Repeats'), 'FREQ=WEEKLY');
    button('Save').click();
    await settle();
    expect(writes(backend)).toEqual([
      {
        method: 'CreateEvent',
        args: [{ calendarId: cal.id, title: 'Planning', description: '', location: '', startTime: '2026-12-16T08:30:00Z', endTime: '2026-12-16T09:45:00Z', isAllDay: false, timezone: 'Europe/Madrid', rrule: 'FREQ=WEEKLY', reminderMinutes: [15] }],
      },
    ]);
    expect(document.querySelector('dialog[open]')).toBeNull();
    expect(dayOf(chip('Planning'))).toBe('Wed Dec 16 2026');
  });

  it('an all-day event is sent as whole days', async () => {
    const { backend } = await show();
    button('New event').click();
    await settle();
    type(field<HTMLInputElement>('Title'), 'Offsite');
    const allDay = document.querySelector<HTMLInputElement>('dialog input[type=checkbox]')!;
    allDay.click();
    flushSync();
    type(field<HTMLInputElement>('Starts'), '2026-12-17');
    type(field<HTMLInputElement>('Ends'), '2026-12-18');
    type(field<HTMLSelectElement>('Reminder'), '');
    button('Save').click();
    await settle();
    expect(writes(backend)[0].args[0]).toMatchObject({ startTime: '2026-12-17T00:00:00Z', endTime: '2026-12-19T00:00:00Z', isAllDay: true, reminderMinutes: [] });
  });

  it('a refused save keeps the dialog open and shows the reason; an end before the start is caught first', async () => {
    const { backend, fake } = await show();
    fake.fail('CreateEvent', Object.assign(new Error('create event: disk full'), { code: 'internal' }));
    button('New event').click();
    await settle();
    type(field<HTMLInputElement>('Title'), 'Planning');
    type(field<HTMLInputElement>('Starts'), '2026-12-16T11:00');
    type(field<HTMLInputElement>('Ends'), '2026-12-16T10:00');
    button('Save').click();
    await settle();
    expect(document.querySelector('dialog [role=alert]')?.textContent).toBe('The end must come after the start.');
    expect(writes(backend)).toEqual([]);
    type(field<HTMLInputElement>('Ends'), '2026-12-16T12:00');
    button('Save').click();
    await settle();
    expect(notices.list.map((n) => n.text)).toEqual(['The calendar could not do that: create event: disk full']);
    expect(document.querySelector('dialog[open]')).not.toBeNull();
  });

  it('a change to one occurrence of a series asks, and sends only what changed', async () => {
    const { backend, fake } = await show((fake, calendarId) => {
      const master = fake.addEvent({ calendarId, title: 'Weekly', rrule: 'FREQ=WEEKLY', isRecurring: true, startTime: local(1, 9), endTime: local(1, 10) });
      fake.addEvent({ calendarId, title: 'Weekly', isRecurring: true, parentEventId: master.id, startTime: local(15, 9), endTime: local(15, 10) });
    });
    chip('Weekly').click();
    await settle();
    expect(field<HTMLSelectElement>('Repeats').disabled).toBe(true);
    type(field<HTMLInputElement>('Title'), 'Weekly (moved room)');
    button('Save').click();
    await settle();
    expect(writes(backend)).toEqual([]);
    button('This event').click();
    await settle();
    const occurrence = fake.events[1];
    expect(writes(backend)).toEqual([{ method: 'UpdateSingleInstance', args: [occurrence.id, { title: 'Weekly (moved room)' }] }]);
    expect(chip('Weekly (moved room)')).toBeDefined();
  });
});

describe('moving events', () => {
  it('carries an event by keyboard a day right and a quarter hour down, saying each step', async () => {
    const { fake } = await show((fake, calendarId) => fake.addEvent({ calendarId, title: 'Review', startTime: local(14, 10), endTime: local(14, 11) }));
    await press(() => chip('Review'), ' ');
    expect(norm(live())).toBe('Picked up Review, Monday, December 14, 2026, 10:00 – 11:00 AM.');
    await press(() => chip('Review'), 'ArrowRight', 'ArrowDown');
    expect(norm(live())).toBe('Review: Tuesday, December 15, 2026, 10:15 – 11:15 AM.');
    expect(dayOf(chip('Review'))).toBe('Tue Dec 15 2026');
    expect(fake.events[0].startTime).toBe(local(14, 10));
    await press(() => chip('Review'), ' ');
    expect([fake.events[0].startTime, fake.events[0].endTime]).toEqual([local(15, 10, 15), local(15, 11, 15)]);
    expect(norm(live())).toBe('Review moved to Tuesday, December 15, 2026, 10:15 – 11:15 AM.');
    expect(document.activeElement).toBe(chip('Review'));
  });

  it('Escape puts it back without a call; a refused move returns and is told', async () => {
    const { backend, fake } = await show((fake, calendarId) => fake.addEvent({ calendarId, title: 'Review', startTime: local(14, 10), endTime: local(14, 11) }));
    await press(() => chip('Review'), ' ', 'ArrowRight', 'Escape');
    expect(dayOf(chip('Review'))).toBe('Mon Dec 14 2026');
    expect(writes(backend)).toEqual([]);
    fake.fail('MoveEvent', new Error('update event: database is locked'));
    // Monday is the first day shown: the event does not leave the week.
    await press(() => chip('Review'), ' ', 'ArrowLeft');
    expect(dayOf(chip('Review'))).toBe('Mon Dec 14 2026');
    await press(() => chip('Review'), 'ArrowRight', 'Enter');
    expect(dayOf(chip('Review'))).toBe('Mon Dec 14 2026');
    expect(norm(live())).toBe('The move failed and was undone.');
    expect(notices.list).toHaveLength(1);
  });

  it('a drop on another day keeps the clock time', async () => {
    const { fake } = await show((fake, calendarId) => fake.addEvent({ calendarId, title: 'Review', startTime: local(14, 10), endTime: local(14, 11) }));
    calendar.view = 'month';
    await calendar.loadEvents();
    await settle();
    chip('Review').dispatchEvent(new Event('dragstart', { bubbles: true }));
    const target = document.querySelector<HTMLElement>('[data-day="Thu Dec 31 2026"]')!;
    target.dispatchEvent(new Event('dragover', { bubbles: true, cancelable: true }));
    target.dispatchEvent(new Event('drop', { bubbles: true, cancelable: true }));
    await settle();
    expect([fake.events[0].startTime, fake.events[0].endTime]).toEqual([local(31, 10), local(31, 11)]);
  });
});

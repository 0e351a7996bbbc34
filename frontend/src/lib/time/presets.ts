// The quick choices of the snooze, send-later and follow-up pickers, computed in local time
// when a picker opens. Labels are the i18n keys "<picker>.presets.<id>".

export interface TimePreset {
  id: string;
  at: Date;
  /** Follow-up only: the preset whose day count is the user's default. */
  isDefault?: boolean;
  /** Follow-up only: how many days ahead. */
  days?: number;
}

const kSaturday = 6;
const kMonday = 1;

function at(base: Date, dayOffset: number, hour: number): Date {
  const d = new Date(base);
  d.setDate(d.getDate() + dayOffset);
  d.setHours(hour, 0, 0, 0);
  return d;
}

/** Adds hours, then moves up to the next full hour: 10:20 plus one hour gives 12:00. */
export function hoursThenNextFullHour(now: Date, hours: number): Date {
  const d = new Date(now);
  d.setHours(d.getHours() + hours, 0, 0, 0);
  d.setHours(d.getHours() + 1);
  return d;
}

/** Days until the next given weekday, strictly after today (7 when today is that day). */
function daysUntil(now: Date, weekday: number): number {
  return ((weekday - now.getDay() + 6) % 7) + 1;
}

export function snoozePresets(now: Date): TimePreset[] {
  const presets: TimePreset[] = [];
  const hour = now.getHours();
  const day = now.getDay();
  if (hour < 18) presets.push({ id: 'laterToday', at: hoursThenNextFullHour(now, 3) });
  if (hour < 17) presets.push({ id: 'thisEvening', at: at(now, 0, 19) });
  presets.push({ id: 'tomorrowMorning', at: at(now, 1, 8) });
  presets.push({ id: 'inTwoDays', at: at(now, 2, 8) });
  if (day >= 1 && day <= 5) presets.push({ id: 'thisWeekend', at: at(now, daysUntil(now, kSaturday), 9) });
  presets.push({ id: 'nextWeek', at: at(now, daysUntil(now, kMonday), 8) });
  return presets;
}

export function sendLaterPresets(now: Date): TimePreset[] {
  const presets: TimePreset[] = [
    { id: 'inOneHour', at: hoursThenNextFullHour(now, 1) },
    { id: 'inTwoHours', at: hoursThenNextFullHour(now, 2) },
  ];
  const hour = now.getHours();
  const day = now.getDay();
  if (hour < 16) presets.push({ id: 'laterToday', at: at(now, 0, 18) });
  if (hour < 18) presets.push({ id: 'thisEvening', at: at(now, 0, 20) });
  presets.push({ id: 'tomorrowMorning', at: at(now, 1, 8) });
  if (day >= 2 && day <= 6) presets.push({ id: 'mondayMorning', at: at(now, daysUntil(now, kMonday), 8) });
  return presets;
}

const kFollowUpDays: readonly [string, number][] = [
  ['tomorrow', 1],
  ['in2Days', 2],
  ['in3Days', 3],
  ['in1Week', 7],
  ['in2Weeks', 14],
];

export function followUpPresets(now: Date, defaultDays: number): TimePreset[] {
  return kFollowUpDays.map(([id, days]) => ({ id, at: at(now, days, 8), isDefault: days === defaultDays, days }));
}

/** A custom date and time is accepted only when it lies in the future. */
export function isFutureChoice(choice: Date, now: Date): boolean {
  return !Number.isNaN(choice.getTime()) && choice.getTime() > now.getTime();
}

/** The follow-up reminder time for a day count: that many days ahead, 08:00 local time. */
export function followUpAt(now: Date, days: number): Date {
  return at(now, days, 8);
}

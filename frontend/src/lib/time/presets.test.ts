import { describe, expect, it } from 'vitest';
import { followUpPresets, hoursThenNextFullHour, isFutureChoice, sendLaterPresets, snoozePresets } from './presets';

// Local wall-clock times; 2026-03-02 is a Monday.
const local = (text: string) => {
  const [date, time = '00:00'] = text.split(' ');
  const [y, mo, d] = date.split('-').map(Number);
  const [h, mi] = time.split(':').map(Number);
  return new Date(y, mo - 1, d, h, mi, 0, 0);
};
const show = (d: Date) =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')} ` +
  `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
const table = (presets: { id: string; at: Date }[]) => Object.fromEntries(presets.map((p) => [p.id, show(p.at)]));

describe('hoursThenNextFullHour', () => {
  it.each([
    { now: '2026-03-02 10:20', hours: 1, want: '2026-03-02 12:00' },
    { now: '2026-03-02 10:00', hours: 1, want: '2026-03-02 12:00' },
    { now: '2026-03-02 22:59', hours: 2, want: '2026-03-03 01:00' },
  ])('$now plus $hours h → $want', ({ now, hours, want }) => {
    expect(show(hoursThenNextFullHour(local(now), hours))).toBe(want);
  });
});

describe('snoozePresets', () => {
  it.each([
    {
      now: '2026-03-02 10:20', // Monday morning: everything, next week a week ahead
      want: {
        laterToday: '2026-03-02 14:00', thisEvening: '2026-03-02 19:00', tomorrowMorning: '2026-03-03 08:00',
        inTwoDays: '2026-03-04 08:00', thisWeekend: '2026-03-07 09:00', nextWeek: '2026-03-09 08:00',
      },
    },
    {
      now: '2026-03-06 17:30', // Friday after five: no evening, later today still
      want: {
        laterToday: '2026-03-06 21:00', tomorrowMorning: '2026-03-07 08:00', inTwoDays: '2026-03-08 08:00',
        thisWeekend: '2026-03-07 09:00', nextWeek: '2026-03-09 08:00',
      },
    },
    {
      now: '2026-03-08 18:00', // Sunday at six: nothing for today, no weekend, Monday is tomorrow
      want: { tomorrowMorning: '2026-03-09 08:00', inTwoDays: '2026-03-10 08:00', nextWeek: '2026-03-09 08:00' },
    },
    {
      now: '2026-03-07 09:00', // Saturday: no weekend choice
      want: {
        laterToday: '2026-03-07 13:00', thisEvening: '2026-03-07 19:00', tomorrowMorning: '2026-03-08 08:00',
        inTwoDays: '2026-03-09 08:00', nextWeek: '2026-03-09 08:00',
      },
    },
  ])('at $now', ({ now, want }) => {
    expect(table(snoozePresets(local(now)))).toEqual(want);
  });
});

describe('sendLaterPresets', () => {
  it.each([
    {
      now: '2026-03-02 10:20', // Monday: no Monday morning
      want: {
        inOneHour: '2026-03-02 12:00', inTwoHours: '2026-03-02 13:00', laterToday: '2026-03-02 18:00',
        thisEvening: '2026-03-02 20:00', tomorrowMorning: '2026-03-03 08:00',
      },
    },
    {
      now: '2026-03-07 16:00', // Saturday at four: evening yes, later today no, Monday morning yes
      want: {
        inOneHour: '2026-03-07 18:00', inTwoHours: '2026-03-07 19:00', thisEvening: '2026-03-07 20:00',
        tomorrowMorning: '2026-03-08 08:00', mondayMorning: '2026-03-09 08:00',
      },
    },
    {
      now: '2026-03-03 23:30', // Tuesday night: the hour presets roll into tomorrow
      want: {
        inOneHour: '2026-03-04 01:00', inTwoHours: '2026-03-04 02:00', tomorrowMorning: '2026-03-04 08:00',
        mondayMorning: '2026-03-09 08:00',
      },
    },
  ])('at $now', ({ now, want }) => {
    expect(table(sendLaterPresets(local(now)))).toEqual(want);
  });
});

describe('followUpPresets', () => {
  it('offers 1, 2, 3, 7 and 14 days at 8:00 and marks the default', () => {
    const presets = followUpPresets(local('2026-03-30 15:45'), 7);
    expect(table(presets)).toEqual({
      tomorrow: '2026-03-31 08:00', in2Days: '2026-04-01 08:00', in3Days: '2026-04-02 08:00',
      in1Week: '2026-04-06 08:00', in2Weeks: '2026-04-13 08:00',
    });
    expect(presets.filter((p) => p.isDefault).map((p) => p.id)).toEqual(['in1Week']);
    expect(followUpPresets(local('2026-03-30 15:45'), 5).some((p) => p.isDefault)).toBe(false);
  });
});

describe('isFutureChoice', () => {
  const now = local('2026-03-02 10:20');
  it.each([
    { choice: local('2026-03-02 10:21'), want: true },
    { choice: local('2026-03-02 10:20'), want: false },
    { choice: local('2026-03-01 23:00'), want: false },
    { choice: new Date('not a date'), want: false },
  ])('$choice → $want', ({ choice, want }) => expect(isFutureChoice(choice, now)).toBe(want));
});

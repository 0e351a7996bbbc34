import type { ModuleDefinition } from '../../lib/modules/modules';

export const calendarModule: ModuleDefinition = {
  id: 'calendar',
  labelKey: 'navRail.calendar',
  icon: 'calendar',
  load: () => import('./CalendarModule.svelte'),
};

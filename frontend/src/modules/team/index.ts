import type { ModuleDefinition } from '../../lib/modules/modules';

export const teamModule: ModuleDefinition = {
  id: 'team',
  labelKey: 'navRail.team',
  icon: 'team',
  load: () => import('./TeamModule.svelte'),
};

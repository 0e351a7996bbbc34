import type { ModuleDefinition } from '../../lib/modules/modules';

export const plannerModule: ModuleDefinition = {
  id: 'planner',
  labelKey: 'navRail.planner',
  icon: 'planner',
  load: () => import('./PlannerModule.svelte'),
};

import type { ModuleDefinition } from '../../lib/modules/modules';

export const sharedAccountsModule: ModuleDefinition = {
  id: 'shared-accounts',
  labelKey: 'navRail.shared-accounts',
  icon: 'shared-accounts',
  load: () => import('./SharedAccountsModule.svelte'),
};

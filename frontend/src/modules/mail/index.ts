import type { ModuleDefinition } from '../../lib/modules/modules';

export const mailModule: ModuleDefinition = {
  id: 'mail',
  labelKey: 'navRail.mail',
  icon: 'mail',
  load: () => import('./MailModule.svelte'),
};

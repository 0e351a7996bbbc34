// The modules in rail order. A new module: a folder beside this file, its id in
// lib/modules/ids.ts, its label under "navRail" in the catalogues, and a line here.
import type { ModuleDefinition } from '../lib/modules/modules';
import { calendarModule } from './calendar';
import { mailModule } from './mail';
import { plannerModule } from './planner';
import { sharedAccountsModule } from './shared-accounts';
import { teamModule } from './team';

export const modules: readonly ModuleDefinition[] = [
  mailModule,
  calendarModule,
  plannerModule,
  sharedAccountsModule,
  teamModule,
];

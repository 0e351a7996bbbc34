// The modules of the navigation rail, in rail order. Kept apart from the module definitions so
// that stores can validate ids without loading any component.
export const moduleIds = ['mail', 'calendar', 'planner', 'shared-accounts', 'team'] as const;
export type ModuleId = (typeof moduleIds)[number];

export function isModuleId(v: unknown): v is ModuleId {
  return moduleIds.includes(v as ModuleId);
}

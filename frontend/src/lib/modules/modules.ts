// What the shell needs to know about a module. Each module lives in src/modules/<id>/ and
// exports its definition from index.ts; its screen is loaded only when first shown.
import type { Component } from 'svelte';
import type { IconName } from '../../components/ui/icons';
import type { CommandRegistry } from '../commands/registry.svelte';
import type { ShortcutLayer } from '../shortcuts/shortcuts';
import type { ShellStore } from '../stores/shell.svelte';
import type { ModuleId } from './ids';

export interface ShellContext {
  commands: CommandRegistry;
  shortcuts: ShortcutLayer;
  shell: ShellStore;
  t: (key: string, params?: Record<string, string | number>) => string;
}

export interface ModuleDefinition {
  id: ModuleId;
  /** i18n key of the rail label. */
  labelKey: string;
  icon: IconName;
  load: () => Promise<{ default: Component }>;
  /**
   * Runs once at start: register the commands and shortcuts that work from anywhere (go to a
   * board, new message). Ones that only make sense on the module's screen belong in its
   * component, registered on mount and removed on destroy. Returns a clean-up function.
   */
  setup?: (ctx: ShellContext) => (() => void) | void;
}

const loaded = new Map<string, Promise<{ default: Component }>>();

/** A module's screen; fetched the first time it is asked for and kept afterwards. */
export function loadModule(def: ModuleDefinition): Promise<{ default: Component }> {
  let p = loaded.get(def.id);
  if (!p) loaded.set(def.id, (p = def.load()));
  return p;
}

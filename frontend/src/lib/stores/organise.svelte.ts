// Which organising dialog is open (filter rules, the rule editor, splits and sender overrides,
// account settings) and for what. The dialogs load and save their own data.
import { call } from '../api/client';
import type { CreateFilterRuleRequest, FilterRuleDTO } from '../api/types';
import { emptyRule } from '../mail/filters';

export interface RuleEditing {
  rule: CreateFilterRuleRequest;
  /** The stored rule being changed; absent for a new one. */
  id?: number;
  enabled?: boolean;
}

export class OrganiseStore {
  editing = $state<RuleEditing | null>(null);
  /** The account whose filter rules are listed. */
  filtersFor = $state<number | null>(null);
  settingsFor = $state<number | null>(null);
  splitsOpen = $state(false);
  /** The message whose sender is being cleaned up, or whose similar messages are offered. */
  cleanupFor = $state<number | null>(null);
  similarFor = $state<number | null>(null);
  /** The snooze picker of the reading pane (H opens it). */
  snoozeOpen = $state(false);
  /** Bumped when a rule was saved, so lists read again. */
  rulesVersion = $state(0);

  /** Fills the editor from a message: its sender and subject. */
  async fromMessage(messageId: number): Promise<void> {
    const rule = await call('PrePopulateFilterFromMessage', messageId);
    this.editing = { rule: { ...rule, conditions: rule.conditions ?? [], actions: rule.actions ?? [], exceptions: rule.exceptions ?? [] } };
  }

  async fromSearch(query: string, accountId: number): Promise<void> {
    const rule = await call('PrePopulateFilterFromSearch', query, accountId);
    this.editing = { rule: { ...rule, conditions: rule.conditions ?? [], actions: rule.actions ?? [], exceptions: rule.exceptions ?? [] } };
  }

  newRule(accountId: number): void {
    this.editing = { rule: emptyRule(accountId) };
  }

  edit(r: FilterRuleDTO): void {
    this.editing = {
      id: r.id,
      enabled: r.isEnabled,
      rule: {
        accountId: r.accountId,
        name: r.name,
        matchMode: r.matchMode,
        conditions: r.conditions ?? [],
        actions: r.actions ?? [],
        exceptions: r.exceptions ?? [],
        stopProcessing: r.stopProcessing,
        applyTo: r.applyTo,
      },
    };
  }
}

export const organise = new OrganiseStore();

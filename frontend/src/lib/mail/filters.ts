// What the filter-rule editor offers: the fields a condition can test with their operators, the
// actions with the kind of value they take, and the check a rule must pass before it is saved.
import type { CreateFilterRuleRequest, FilterAction, FilterCondition } from '../api/types';

const kStringOperators = ['contains', 'not_contains', 'equals', 'not_equals', 'starts_with', 'ends_with', 'matches'] as const;

export const kConditionFields: Record<string, readonly string[]> = {
  from: kStringOperators,
  sender: kStringOperators,
  subject: kStringOperators,
  to: kStringOperators,
  cc: kStringOperators,
  bcc: kStringOperators,
  any_recipient: kStringOperators,
  date: ['equals', 'less_than', 'greater_than'],
  size: ['equals', 'not_equals', 'less_than', 'greater_than'],
  category: ['equals', 'not_equals'],
  has_attachments: ['is_true', 'is_false'],
};

export type ActionValue = 'none' | 'folder' | 'category';

export const kActionTypes: Record<string, ActionValue> = {
  mark_read: 'none',
  mark_unread: 'none',
  mark_starred: 'none',
  pin: 'none',
  move_to_folder: 'folder',
  move_to_spam: 'none',
  move_to_trash: 'none',
  set_category: 'category',
  keep_in_inbox: 'none',
};

/** What a condition's value input takes. */
export function conditionValueKind(field: string): 'text' | 'date' | 'number' | 'none' {
  if (field === 'date') return 'date';
  if (field === 'size' || field === 'category') return 'number';
  if (field === 'has_attachments') return 'none';
  return 'text';
}

/** A condition moved to another field keeps its operator only where that field has it. */
export function withField(c: FilterCondition, field: string): FilterCondition {
  const ops = kConditionFields[field] ?? kStringOperators;
  return { field, operator: ops.includes(c.operator) ? c.operator : ops[0], value: conditionValueKind(field) === 'none' ? '' : c.value };
}

export function emptyRule(accountId: number): CreateFilterRuleRequest {
  return {
    accountId,
    name: '',
    matchMode: 'all',
    conditions: [{ field: 'from', operator: 'contains', value: '' }],
    actions: [],
    exceptions: [],
    stopProcessing: false,
    applyTo: 'incoming',
  };
}

export type RuleProblem = 'noName' | 'noConditions' | 'noActions' | 'emptyValue' | 'badNumber' | 'noFolder';

function conditionProblem(c: FilterCondition): RuleProblem | null {
  const kind = conditionValueKind(c.field);
  if (kind === 'none') return null;
  if (c.value.trim() === '') return 'emptyValue';
  if (kind === 'number' && !/^\d+$/.test(c.value.trim())) return 'badNumber';
  return null;
}

function actionProblem(a: FilterAction): RuleProblem | null {
  const kind = kActionTypes[a.type];
  if (kind === 'folder' && !/^\d+$/.test(a.value)) return 'noFolder';
  if (kind === 'category' && !/^\d+$/.test(a.value.trim())) return 'badNumber';
  return null;
}

/** The first reason the rule cannot be saved, or null. Exceptions are optional but checked. */
export function ruleProblem(rule: CreateFilterRuleRequest): RuleProblem | null {
  if (rule.name.trim() === '') return 'noName';
  if (rule.conditions.length === 0) return 'noConditions';
  if (rule.actions.length === 0) return 'noActions';
  for (const c of [...rule.conditions, ...rule.exceptions]) {
    const p = conditionProblem(c);
    if (p) return p;
  }
  for (const a of rule.actions) {
    const p = actionProblem(a);
    if (p) return p;
  }
  return null;
}

/** Whether the conditions are complete enough to ask how many messages they match. */
export function previewable(rule: CreateFilterRuleRequest): boolean {
  return rule.conditions.length > 0 && [...rule.conditions, ...rule.exceptions].every((c) => conditionProblem(c) === null);
}

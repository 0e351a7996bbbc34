// Matching and grouping for the command palette, apart from any component so it can be tested.

export const commandGroups = [
  'navigation',
  'compose',
  'messageActions',
  'search',
  'sync',
  'appearance',
  'settings',
  'accounts',
  'filters',
  'window',
  'modules',
] as const;
export type CommandGroup = (typeof commandGroups)[number];

export interface Command {
  /** Unique; registering an id again replaces the earlier command. */
  id: string;
  group: CommandGroup;
  /** Shown text, already translated (a function so it follows the language). */
  title: () => string;
  /** Extra words that find the command, e.g. English and translated synonyms. */
  keywords?: () => readonly string[];
  /** Shortcut shown beside the title, in the notation of the shortcut layer ("ctrl+n"). */
  shortcut?: string;
  /** Marks the current choice among alternatives (the active theme, preset or font). */
  current?: () => boolean;
  /** Hidden while false (no account yet, no message selected...). */
  available?: () => boolean;
  run: () => void | Promise<void>;
}

export interface CommandSection {
  group: CommandGroup;
  commands: Command[];
}

/** Lower case without accents, so "creer" finds "Créer" and "Spam" finds "spam". */
export function normalize(text: string): string {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

/**
 * 0 when the title starts with the query, 1 when a word of it does, 2 for any other match;
 * null when some word of the query is found nowhere (title, group label, keywords).
 */
export function matchScore(command: Command, query: string, groupLabel: string): number | null {
  const q = normalize(query.trim());
  if (q === '') return 2;
  const title = normalize(command.title());
  const haystack = [title, normalize(groupLabel), ...(command.keywords?.() ?? []).map(normalize)].join('\n');
  for (const token of q.split(/\s+/)) {
    if (!haystack.includes(token)) return null;
  }
  if (title.startsWith(q)) return 0;
  if (title.split(/[\s\-–:/]+/).some((word) => word.startsWith(q.split(/\s+/)[0]))) return 1;
  return 2;
}

/**
 * The palette's list: available commands that match, in sections by group. Without a query
 * the groups keep their fixed order; with one, the section holding the best match comes first.
 */
export function searchCommands(
  commands: readonly Command[],
  query: string,
  groupLabel: (group: CommandGroup) => string,
): CommandSection[] {
  const scored = new Map<CommandGroup, { command: Command; score: number; order: number }[]>();
  commands.forEach((command, order) => {
    if (command.available && !command.available()) return;
    const score = matchScore(command, query, groupLabel(command.group));
    if (score === null) return;
    let list = scored.get(command.group);
    if (!list) scored.set(command.group, (list = []));
    list.push({ command, score, order });
  });
  const sections = commandGroups
    .filter((group) => scored.has(group))
    .map((group) => {
      const list = scored.get(group)!.sort((a, b) => a.score - b.score || a.order - b.order);
      return { group, best: list[0].score, commands: list.map((e) => e.command) };
    });
  if (query.trim() !== '') sections.sort((a, b) => a.best - b.best); // stable: ties keep group order
  return sections.map(({ group, commands }) => ({ group, commands }));
}

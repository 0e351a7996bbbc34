import { describe, expect, it } from 'vitest';
import { matchScore, searchCommands, type Command, type CommandGroup } from './search';

const cmd = (id: string, group: CommandGroup, title: string, extra: Partial<Command> = {}): Command => ({
  id,
  group,
  title: () => title,
  run: () => {},
  ...extra,
});

const label = (g: CommandGroup) => ({ appearance: 'Apariencia', modules: 'Módulos', window: 'Ventana', compose: 'Redactar' })[g as string] ?? g;

const all = [
  cmd('module.mail', 'modules', 'Ir a Correo'),
  cmd('module.calendar', 'modules', 'Ir a Calendario'),
  cmd('compose.new', 'compose', 'Mensaje nuevo', { keywords: () => ['new message', 'write'] }),
  cmd('theme.toggle', 'appearance', 'Cambiar a modo claro'),
  cmd('font.inter', 'appearance', 'Fuente: Inter'),
  cmd('window.quit', 'window', 'Salir'),
  cmd('sync.all', 'sync', 'Sincronizar todas las cuentas', { available: () => false }),
];
const ids = (sections: ReturnType<typeof searchCommands>) => sections.map((s) => [s.group, s.commands.map((c) => c.id)]);

describe('searchCommands', () => {
  it('without a query lists every available command in the fixed group order', () => {
    expect(ids(searchCommands(all, '  ', label))).toEqual([
      ['compose', ['compose.new']],
      ['appearance', ['theme.toggle', 'font.inter']],
      ['window', ['window.quit']],
      ['modules', ['module.mail', 'module.calendar']],
    ]);
  });

  it.each([
    { query: 'calend', want: [['modules', ['module.calendar']]] },
    { query: 'CALENDARIO ir', want: [['modules', ['module.calendar']]] },
    { query: 'modulos', want: [['modules', ['module.mail', 'module.calendar']]] },
    { query: 'write', want: [['compose', ['compose.new']]] },
    { query: 'sincron', want: [] },
    { query: 'zzz', want: [] },
  ])('"$query"', ({ query, want }) => {
    expect(ids(searchCommands(all, query, label))).toEqual(want);
  });

  it('puts the section with the best match first and the best match first in it', () => {
    const list = [
      cmd('a', 'compose', 'Reply with template'),
      cmd('b', 'modules', 'Planner'),
      cmd('c', 'modules', 'Open planner board'),
    ];
    expect(ids(searchCommands(list, 'plan', (g) => g))).toEqual([['modules', ['b', 'c']]]);
    expect(ids(searchCommands(list, 'temp', (g) => g))).toEqual([['compose', ['a']]]);
    const mixed = [cmd('x', 'compose', 'Use the inbox'), cmd('y', 'window', 'Inbox zero')];
    expect(ids(searchCommands(mixed, 'inbox', (g) => g))).toEqual([
      ['window', ['y']],
      ['compose', ['x']],
    ]);
  });
});

describe('matchScore', () => {
  it.each([
    { title: 'Fuente: Inter', query: 'fuente', want: 0 },
    { title: 'Fuente: Inter', query: 'inter', want: 1 },
    { title: 'Fuente: Inter', query: 'nte', want: 2 },
    { title: 'Fuente: Inter', query: 'arial', want: null },
  ])('$query in "$title" → $want', ({ title, query, want }) => {
    expect(matchScore(cmd('f', 'appearance', title), query, 'Apariencia')).toBe(want);
  });
});

import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { commands } from '../../lib/commands/registry.svelte';
import CommandPalette from './CommandPalette.svelte';

let cleanup: (() => void)[] = [];
afterEach(() => {
  cleanup.forEach((c) => c());
  cleanup = [];
  document.body.replaceChildren();
});

function setup() {
  const ran: string[] = [];
  let closed = 0;
  cleanup.push(
    commands.register(
      { id: 'go.mail', group: 'modules', title: () => 'Go to Mail', run: () => void ran.push('mail') },
      { id: 'go.calendar', group: 'modules', title: () => 'Go to Calendar', run: () => void ran.push('calendar') },
      { id: 'theme', group: 'appearance', title: () => 'Switch to light mode', run: () => void ran.push('theme') },
    ),
  );
  const component = mount(CommandPalette, {
    target: document.body,
    props: { open: true, onclose: () => void closed++ },
  });
  cleanup.push(() => unmount(component));
  flushSync();
  const input = document.querySelector<HTMLInputElement>('input[role="combobox"]')!;
  const type = (text: string) => {
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  };
  const key = (k: string) => {
    input.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    flushSync();
  };
  const options = () => [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent?.trim());
  const selected = () => document.querySelector('[role="option"][aria-selected="true"]')?.textContent?.trim();
  return { ran, closed: () => closed, input, type, key, options, selected };
}

describe('CommandPalette', () => {
  it('lists commands in groups and filters them as the user types', () => {
    const p = setup();
    expect(p.options()).toEqual(['Switch to light mode', 'Go to Mail', 'Go to Calendar']);
    const groups = [...document.querySelectorAll('[role="group"]')].map((g) => g.getAttribute('aria-labelledby'));
    expect(groups).toEqual(['palette-group-appearance', 'palette-group-modules']);
    p.type('cal');
    expect(p.options()).toEqual(['Go to Calendar']);
    p.type('nothing like it');
    expect(p.options()).toEqual([]);
    expect(document.body.textContent).toContain('No matching commands');
  });

  it('moves with the arrow keys, wraps around, and runs the chosen command on Enter', async () => {
    const p = setup();
    p.type('go');
    expect(p.selected()).toBe('Go to Mail');
    p.key('ArrowDown');
    expect(p.selected()).toBe('Go to Calendar');
    expect(p.input.getAttribute('aria-activedescendant')).toBe('cmd-go_calendar');
    p.key('ArrowDown');
    expect(p.selected()).toBe('Go to Mail');
    p.key('ArrowUp');
    p.key('Enter');
    await Promise.resolve();
    expect(p.closed()).toBe(1);
    expect(p.ran).toEqual(['calendar']);
  });
});

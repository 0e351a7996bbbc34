// The keyboard-shortcut layer: one keydown listener on the window, bindings registered by the
// shell and by modules. The newest binding for a key wins, so a module shown on top can take a
// key over and give it back by unregistering.

export interface Combo {
  key: string;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

/** "ctrl+shift+r", "?", "arrowdown", "1". Ctrl also matches the Command key. */
export function parseCombo(text: string): Combo {
  const parts = text.toLowerCase().split('+');
  // "ctrl++" would leave an empty last part: the key is "+".
  const key = parts.pop() || '+';
  return {
    key,
    ctrl: parts.includes('ctrl'),
    shift: parts.includes('shift'),
    alt: parts.includes('alt'),
  };
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export function matchesCombo(combo: Combo, ev: KeyLike): boolean {
  if (ev.key.toLowerCase() !== combo.key) return false;
  if ((ev.ctrlKey || ev.metaKey) !== combo.ctrl) return false;
  if (ev.altKey !== combo.alt) return false;
  // Printable symbols such as "?" need Shift on most layouts; the character is what counts.
  const symbol = combo.key.length === 1 && !/[a-z0-9]/.test(combo.key);
  return symbol || ev.shiftKey === combo.shift;
}

export interface Shortcut {
  combo: string;
  run: (ev: KeyboardEvent) => void;
  /** Ignored while false. */
  when?: () => boolean;
  /**
   * Whether the shortcut also works while typing in a text field. Defaults to true for
   * combinations with Ctrl and false for plain keys, which belong to the text.
   */
  inInputs?: boolean;
}

interface Binding extends Shortcut {
  parsed: Combo;
}

export function isEditable(target: EventTarget | null): boolean {
  if (!target || typeof (target as HTMLElement).tagName !== 'string') return false;
  const el = target as HTMLElement;
  if (el.isContentEditable) return true;
  const tag = el.tagName.toLowerCase();
  if (tag === 'textarea' || tag === 'select') return true;
  if (tag !== 'input') return false;
  const type = ((el as HTMLInputElement).type || 'text').toLowerCase();
  return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file'].includes(type);
}

export class ShortcutLayer {
  private bindings: Binding[] = [];

  register(...shortcuts: Shortcut[]): () => void {
    const added = shortcuts.map((s) => ({ ...s, parsed: parseCombo(s.combo) }));
    this.bindings.push(...added);
    return () => {
      this.bindings = this.bindings.filter((b) => !added.includes(b));
    };
  }

  /** Runs the newest matching binding; returns whether one ran. */
  handle(ev: KeyboardEvent): boolean {
    if (ev.defaultPrevented || ev.isComposing) return false;
    const editable = isEditable(ev.target);
    for (let i = this.bindings.length - 1; i >= 0; i--) {
      const b = this.bindings[i];
      if (!matchesCombo(b.parsed, ev)) continue;
      if (editable && !(b.inInputs ?? b.parsed.ctrl)) continue;
      if (b.when && !b.when()) continue;
      ev.preventDefault();
      b.run(ev);
      return true;
    }
    return false;
  }

  attach(target: Window = window): () => void {
    const listener = (ev: KeyboardEvent) => void this.handle(ev);
    target.addEventListener('keydown', listener);
    return () => target.removeEventListener('keydown', listener);
  }
}

export const shortcuts = new ShortcutLayer();

/** The documented keys, as the help lists them; modules bind the actions they own. */
export const shortcutTable: readonly { keys: readonly string[]; action: string }[] = [
  { keys: ['j', 'arrowdown'], action: 'shortcuts.nextMessage' },
  { keys: ['k', 'arrowup'], action: 'shortcuts.previousMessage' },
  { keys: ['enter'], action: 'shortcuts.openMessage' },
  { keys: ['1 – 9'], action: 'shortcuts.switchSplit' },
  { keys: ['escape'], action: 'shortcuts.clearOrClose' },
  { keys: ['s'], action: 'shortcuts.toggleStar' },
  { keys: ['delete'], action: 'shortcuts.deleteMessage' },
  { keys: ['ctrl+n'], action: 'shortcuts.newMessage' },
  { keys: ['ctrl+enter'], action: 'shortcuts.send' },
  { keys: ['ctrl+shift+r'], action: 'shortcuts.replyAll' },
  { keys: ['ctrl+shift+f'], action: 'shortcuts.filterFromMessage' },
  { keys: ['h'], action: 'shortcuts.snooze' },
  { keys: ['ctrl+f'], action: 'shortcuts.focusSearch' },
  { keys: ['ctrl+k'], action: 'shortcuts.commandPalette' },
  { keys: ['?'], action: 'shortcuts.showShortcuts' },
  { keys: ['ctrl+q'], action: 'shortcuts.quit' },
];

const keyNames: Record<string, string> = {
  ctrl: 'Ctrl',
  shift: 'Shift',
  alt: 'Alt',
  arrowdown: '↓',
  arrowup: '↑',
  enter: 'Enter',
  escape: 'Esc',
  delete: 'Delete',
};

/** "ctrl+shift+r" → ["Ctrl", "Shift", "R"], for <kbd> elements. */
export function comboLabels(combo: string): string[] {
  if (!combo.includes('+') || combo.length === 1) return [keyNames[combo] ?? combo.toUpperCase()];
  return combo.split('+').map((part) => keyNames[part] ?? part.toUpperCase());
}

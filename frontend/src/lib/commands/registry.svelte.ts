// Commands for the palette. The shell registers navigation, appearance and window commands;
// each module registers its own at start or while it is shown, and removes them again.
import type { Command } from './search';

export class CommandRegistry {
  commands = $state.raw<Command[]>([]);

  /** Adds commands (replacing any with the same id); returns the function that removes them. */
  register(...added: Command[]): () => void {
    const ids = new Set(added.map((c) => c.id));
    this.commands = [...this.commands.filter((c) => !ids.has(c.id)), ...added];
    return () => {
      this.commands = this.commands.filter((c) => !added.includes(c));
    };
  }

  find(id: string): Command | undefined {
    return this.commands.find((c) => c.id === id);
  }
}

export const commands = new CommandRegistry();

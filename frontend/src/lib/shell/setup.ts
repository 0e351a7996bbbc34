// The shell's own commands and shortcuts, and the start of every module's setup.
import { fontFamilies, themePresets } from '../appearance/appearance';
import type { CommandRegistry } from '../commands/registry.svelte';
import { languages, type I18n } from '../i18n/i18n.svelte';
import type { ModuleDefinition, ShellContext } from '../modules/modules';
import type { ShortcutLayer } from '../shortcuts/shortcuts';
import type { AccountsStore } from '../stores/accounts.svelte';
import type { ShellStore } from '../stores/shell.svelte';
import type { QuitFlow } from './quit.svelte';

export interface ShellDeps {
  shell: ShellStore;
  commands: CommandRegistry;
  shortcuts: ShortcutLayer;
  i18n: I18n;
  quit: QuitFlow;
  accounts: AccountsStore;
  modules: readonly ModuleDefinition[];
}

export function setupShell(d: ShellDeps): () => void {
  const { shell, commands, shortcuts, i18n, quit, accounts, modules } = d;
  const t = i18n.t;
  const cleanups: (() => void)[] = [];

  cleanups.push(
    commands.register(
      ...modules.map((m) => ({
        id: `module.${m.id}`,
        group: 'modules' as const,
        title: () => t('commandPalette.goTo', { module: t(m.labelKey) }),
        keywords: () => [m.id],
        current: () => shell.activeModule === m.id,
        run: () => shell.setActiveModule(m.id),
      })),
      {
        id: 'appearance.toggleTheme',
        group: 'appearance',
        title: () => t(shell.theme === 'dark' ? 'theme.switchToLight' : 'theme.switchToDark'),
        keywords: () => [t('theme.toggle'), t('theme.light'), t('theme.dark'), 'theme'],
        run: () => shell.toggleTheme(),
      },
      ...themePresets.map((preset) => ({
        id: `appearance.preset.${preset}`,
        group: 'appearance' as const,
        title: () => t('theme.preset', { name: t(`theme.presets.${preset}`) }),
        keywords: () => ['theme', 'color', 'colour'],
        current: () => shell.themePreset === preset,
        run: () => shell.setThemePreset(preset),
      })),
      ...fontFamilies.map((font) => ({
        id: `appearance.font.${font}`,
        group: 'appearance' as const,
        title: () => t('theme.font', { name: t(`theme.fonts.${font}`) }),
        keywords: () => ['font'],
        current: () => shell.fontFamily === font,
        run: () => shell.setFontFamily(font),
      })),
      ...languages.map((lang) => ({
        id: `settings.language.${lang}`,
        group: 'settings' as const,
        title: () => t('theme.language', { name: t(`theme.languages.${lang}`) }),
        keywords: () => ['language', 'idioma'],
        available: () => i18n.language !== lang,
        run: () => i18n.choose(lang),
      })),
      {
        id: 'settings.open',
        group: 'settings',
        title: () => t('generalSettings.open'),
        keywords: () => ['settings', 'preferences', 'ajustes'],
        run: () => {
          shell.settingsOpen = true;
        },
      },
      {
        id: 'sync.all',
        group: 'sync',
        title: () => t('sync.syncAll'),
        available: () => accounts.mail.length > 0,
        run: () => accounts.syncAll(),
      },
      {
        id: 'window.shortcuts',
        group: 'window',
        title: () => t('shortcuts.title'),
        shortcut: '?',
        run: () => {
          shell.shortcutsOpen = true;
        },
      },
      {
        id: 'window.quit',
        group: 'window',
        title: () => t('app.quit'),
        shortcut: 'ctrl+q',
        run: () => quit.request(),
      },
    ),
  );

  cleanups.push(
    shortcuts.register(
      { combo: 'ctrl+k', inInputs: true, run: () => (shell.paletteOpen = !shell.paletteOpen) },
      { combo: '?', run: () => (shell.shortcutsOpen = true) },
      { combo: 'ctrl+q', inInputs: true, run: () => void quit.request() },
    ),
  );

  const ctx: ShellContext = { commands, shortcuts, shell, t };
  for (const m of modules) {
    const cleanup = m.setup?.(ctx);
    if (cleanup) cleanups.push(cleanup);
  }
  return () => cleanups.reverse().forEach((c) => c());
}

// The shell's display preferences, the only client state that survives a restart. Stored as
// one JSON object under "nimbramail-ui"; change it through the methods so that it is applied
// to the page and saved at once.
import {
  applyFont,
  applyTheme,
  applyThemePreset,
  isFontFamily,
  isTheme,
  isThemePreset,
  type FontFamily,
  type Theme,
  type ThemePreset,
} from '../appearance/appearance';
import { isModuleId, type ModuleId } from '../modules/ids';
import { browserStorage, readItem, writeItem, type KeyValueStorage } from './storage';

export const kShellStorageKey = 'nimbramail-ui';

export interface ShellPrefs {
  theme: Theme;
  themePreset: ThemePreset;
  fontFamily: FontFamily;
  expandedAccounts: number[];
  lastAccountId: number | null;
  lastFolderId: number | null;
  lastUnifiedType: string | null;
  lastSplitId: number;
  activeModule: ModuleId;
  dismissedVersion: string | null;
  skipDeleteConfirm: boolean;
}

export function defaultShellPrefs(): ShellPrefs {
  return {
    theme: 'dark',
    themePreset: 'ocean',
    fontFamily: 'nunito',
    expandedAccounts: [],
    lastAccountId: null,
    lastFolderId: null,
    lastUnifiedType: null,
    lastSplitId: 0,
    activeModule: 'mail',
    dismissedVersion: null,
    skipDeleteConfirm: false,
  };
}

const isId = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v);
const idOrNull = (v: unknown): number | null => (isId(v) ? v : null);
const textOrNull = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

/**
 * Reads stored preferences. Anything missing, malformed or of the wrong type falls back to
 * its default, one key at a time, so one bad value never costs the others.
 */
export function parseShellPrefs(text: string | null): ShellPrefs {
  const prefs = defaultShellPrefs();
  if (!text) return prefs;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return prefs;
  }
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return prefs;
  const r = raw as Record<string, unknown>;

  if (isTheme(r.theme)) prefs.theme = r.theme;
  if (isThemePreset(r.themePreset)) prefs.themePreset = r.themePreset;
  if (isFontFamily(r.fontFamily)) prefs.fontFamily = r.fontFamily;
  if (Array.isArray(r.expandedAccounts)) prefs.expandedAccounts = r.expandedAccounts.filter(isId);
  prefs.lastAccountId = idOrNull(r.lastAccountId);
  prefs.lastFolderId = idOrNull(r.lastFolderId);
  prefs.lastUnifiedType = textOrNull(r.lastUnifiedType);
  // The promotions view was folded into the inbox; its users land there.
  if (prefs.lastUnifiedType === 'promotions') prefs.lastUnifiedType = 'inbox';
  if (isId(r.lastSplitId)) prefs.lastSplitId = r.lastSplitId;
  // A module that no longer exists (renamed or removed) must not leave the window blank.
  prefs.activeModule = isModuleId(r.activeModule) ? r.activeModule : 'mail';
  prefs.dismissedVersion = textOrNull(r.dismissedVersion);
  prefs.skipDeleteConfirm = r.skipDeleteConfirm === true;
  return prefs;
}

export interface MailLocation {
  accountId: number | null;
  folderId: number | null;
  unifiedType: string | null;
  splitId: number;
}

export class ShellStore {
  theme = $state<Theme>('dark');
  themePreset = $state<ThemePreset>('ocean');
  fontFamily = $state<FontFamily>('nunito');
  expandedAccounts = $state<number[]>([]);
  lastAccountId = $state<number | null>(null);
  lastFolderId = $state<number | null>(null);
  lastUnifiedType = $state<string | null>(null);
  lastSplitId = $state(0);
  activeModule = $state<ModuleId>('mail');
  dismissedVersion = $state<string | null>(null);
  skipDeleteConfirm = $state(false);

  // Transient: which overlay is open. Never stored.
  paletteOpen = $state(false);
  shortcutsOpen = $state(false);
  settingsOpen = $state(false);

  private readonly storage: KeyValueStorage;
  private readonly root: HTMLElement | null;

  constructor(storage: KeyValueStorage = browserStorage(), root: HTMLElement | null = document.documentElement) {
    this.storage = storage;
    this.root = root;
    this.load();
  }

  /** Reads the stored state and applies theme, preset and font at once. */
  load(): void {
    const prefs = parseShellPrefs(readItem(this.storage, kShellStorageKey));
    Object.assign(this, prefs);
    this.applyAppearance();
  }

  prefs(): ShellPrefs {
    return {
      theme: this.theme,
      themePreset: this.themePreset,
      fontFamily: this.fontFamily,
      expandedAccounts: [...this.expandedAccounts],
      lastAccountId: this.lastAccountId,
      lastFolderId: this.lastFolderId,
      lastUnifiedType: this.lastUnifiedType,
      lastSplitId: this.lastSplitId,
      activeModule: this.activeModule,
      dismissedVersion: this.dismissedVersion,
      skipDeleteConfirm: this.skipDeleteConfirm,
    };
  }

  save(): void {
    writeItem(this.storage, kShellStorageKey, JSON.stringify(this.prefs()));
  }

  setTheme(theme: Theme): void {
    this.theme = theme;
    this.applyAppearance();
    this.save();
  }

  toggleTheme(): void {
    this.setTheme(this.theme === 'dark' ? 'light' : 'dark');
  }

  setThemePreset(preset: ThemePreset): void {
    this.themePreset = preset;
    this.applyAppearance();
    this.save();
  }

  setFontFamily(font: FontFamily): void {
    this.fontFamily = font;
    this.applyAppearance();
    this.save();
  }

  setActiveModule(id: ModuleId): void {
    this.activeModule = id;
    this.save();
  }

  rememberMailLocation(loc: MailLocation): void {
    this.lastAccountId = loc.accountId;
    this.lastFolderId = loc.folderId;
    this.lastUnifiedType = loc.unifiedType;
    this.lastSplitId = loc.splitId;
    this.save();
  }

  setAccountExpanded(accountId: number, expanded: boolean): void {
    const rest = this.expandedAccounts.filter((id) => id !== accountId);
    this.expandedAccounts = expanded ? [...rest, accountId] : rest;
    this.save();
  }

  dismissVersion(version: string | null): void {
    this.dismissedVersion = version;
    this.save();
  }

  setSkipDeleteConfirm(skip: boolean): void {
    this.skipDeleteConfirm = skip;
    this.save();
  }

  private applyAppearance(): void {
    if (!this.root) return;
    applyTheme(this.theme, this.root);
    applyThemePreset(this.themePreset, this.root);
    applyFont(this.fontFamily, this.root);
  }
}

/** The page's shell store; created on first import, so theme and font apply before mounting. */
export const shell = new ShellStore();

import { describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../../test/memory-storage';
import { defaultShellPrefs, kShellStorageKey, parseShellPrefs, ShellStore, type ShellPrefs } from './shell.svelte';

describe('parseShellPrefs', () => {
  const cases: { name: string; stored: string | null; want: Partial<ShellPrefs> }[] = [
    { name: 'nothing stored', stored: null, want: defaultShellPrefs() },
    { name: 'not JSON', stored: '{theme: dark', want: defaultShellPrefs() },
    { name: 'JSON but not an object', stored: '[1,2]', want: defaultShellPrefs() },
    { name: 'unknown module opens mail', stored: '{"activeModule":"contacts"}', want: { activeModule: 'mail' } },
    { name: 'known module kept', stored: '{"activeModule":"planner"}', want: { activeModule: 'planner' } },
    { name: 'promotions becomes inbox', stored: '{"lastUnifiedType":"promotions"}', want: { lastUnifiedType: 'inbox' } },
    { name: 'other unified type kept', stored: '{"lastUnifiedType":"sent"}', want: { lastUnifiedType: 'sent' } },
    {
      name: 'bad values fall back one by one',
      stored: '{"theme":"blue","themePreset":"neon","fontFamily":"comic","lastSplitId":"x","skipDeleteConfirm":"yes","theme2":1,"lastFolderId":7}',
      want: { theme: 'dark', themePreset: 'ocean', fontFamily: 'nunito', lastSplitId: 0, skipDeleteConfirm: false, lastFolderId: 7 },
    },
    {
      name: 'everything valid kept',
      stored: JSON.stringify({
        theme: 'light', themePreset: 'rose', fontFamily: 'plus-jakarta-sans', expandedAccounts: [3, 'x', 5],
        lastAccountId: 2, lastFolderId: 9, lastUnifiedType: null, lastSplitId: -1, activeModule: 'team',
        dismissedVersion: '2.1.0', skipDeleteConfirm: true,
      }),
      want: {
        theme: 'light', themePreset: 'rose', fontFamily: 'plus-jakarta-sans', expandedAccounts: [3, 5],
        lastAccountId: 2, lastFolderId: 9, lastUnifiedType: null, lastSplitId: -1, activeModule: 'team',
        dismissedVersion: '2.1.0', skipDeleteConfirm: true,
      },
    },
  ];
  it.each(cases)('$name', ({ stored, want }) => {
    expect(parseShellPrefs(stored)).toMatchObject(want);
  });

  it('defaults are those of a first start', () => {
    expect(defaultShellPrefs()).toEqual({
      theme: 'dark', themePreset: 'ocean', fontFamily: 'nunito', expandedAccounts: [], lastAccountId: null,
      lastFolderId: null, lastUnifiedType: null, lastSplitId: 0, activeModule: 'mail', dismissedVersion: null,
      skipDeleteConfirm: false,
    });
  });
});

describe('ShellStore', () => {
  it('applies theme, preset and font as soon as it loads', () => {
    const storage = new MemoryStorage();
    storage.setItem(kShellStorageKey, '{"theme":"light","themePreset":"emerald","fontFamily":"inter"}');
    const root = document.createElement('html');
    root.classList.add('dark');
    new ShellStore(storage, root);
    expect(root.classList.contains('dark')).toBe(false);
    expect(root.dataset.themePreset).toBe('emerald');
    expect(root.style.getPropertyValue('--font-family')).toContain('Inter Variable');
  });

  it('saves every change and reads it back in a new store', () => {
    const storage = new MemoryStorage();
    const root = document.createElement('html');
    const a = new ShellStore(storage, root);
    a.setTheme('light');
    a.setThemePreset('graphite');
    a.setFontFamily('system');
    a.setActiveModule('calendar');
    a.setAccountExpanded(4, true);
    a.setAccountExpanded(8, true);
    a.setAccountExpanded(4, false);
    a.rememberMailLocation({ accountId: 1, folderId: 2, unifiedType: null, splitId: 5 });

    const b = new ShellStore(storage, document.createElement('html'));
    expect(b.prefs()).toMatchObject({
      theme: 'light', themePreset: 'graphite', fontFamily: 'system', activeModule: 'calendar',
      expandedAccounts: [8], lastAccountId: 1, lastFolderId: 2, lastSplitId: 5,
    });
    expect(root.style.getPropertyValue('--font-family')).toBe('system-ui, -apple-system, sans-serif');
  });

  it('dark mode is the "dark" class on the root and nothing else', () => {
    const root = document.createElement('html');
    const store = new ShellStore(new MemoryStorage(), root);
    expect(root.classList.contains('dark')).toBe(true);
    store.toggleTheme();
    expect(root.classList.contains('dark')).toBe(false);
    store.toggleTheme();
    expect(root.classList.contains('dark')).toBe(true);
  });

  it('keeps working when storage throws', () => {
    const broken = {
      getItem: () => { throw new Error('denied'); },
      setItem: () => { throw new Error('quota'); },
      removeItem: () => {},
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = new ShellStore(broken, document.createElement('html'));
    expect(store.activeModule).toBe('mail');
    expect(() => store.setTheme('light')).not.toThrow();
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
    expect(store.theme).toBe('light');
  });
});

// Theme, colour preset and font: what the shell store applies to the document root.
// The palettes themselves live in styles/themes.css, keyed by data-theme-preset and .dark.

export type Theme = 'light' | 'dark';
export const themes: readonly Theme[] = ['light', 'dark'];

export const themePresets = ['default', 'ocean', 'emerald', 'violet', 'amber', 'rose', 'graphite'] as const;
export type ThemePreset = (typeof themePresets)[number];

/** Each preset's accent, for the swatches of the settings (the same as in themes.css). */
export const presetSwatches: Record<ThemePreset, string> = {
  default: '#2563eb',
  ocean: '#0369a1',
  emerald: '#047857',
  violet: '#6d28d9',
  amber: '#b45309',
  rose: '#be123c',
  graphite: '#374151',
};

export const fontStacks = {
  nunito: "'Nunito Variable', system-ui, -apple-system, sans-serif",
  inter: "'Inter Variable', system-ui, -apple-system, sans-serif",
  'plus-jakarta-sans': "'Plus Jakarta Sans Variable', system-ui, -apple-system, sans-serif",
  system: 'system-ui, -apple-system, sans-serif',
} as const;
export type FontFamily = keyof typeof fontStacks;
export const fontFamilies = Object.keys(fontStacks) as FontFamily[];

export function isTheme(v: unknown): v is Theme {
  return themes.includes(v as Theme);
}
export function isThemePreset(v: unknown): v is ThemePreset {
  return themePresets.includes(v as ThemePreset);
}
export function isFontFamily(v: unknown): v is FontFamily {
  return typeof v === 'string' && Object.hasOwn(fontStacks, v);
}

export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  root.classList.toggle('dark', theme === 'dark');
  root.style.colorScheme = theme;
}

export function applyThemePreset(preset: ThemePreset, root: HTMLElement = document.documentElement): void {
  root.dataset.themePreset = preset;
}

export function applyFont(font: FontFamily, root: HTMLElement = document.documentElement): void {
  root.style.setProperty('--font-family', fontStacks[font]);
}

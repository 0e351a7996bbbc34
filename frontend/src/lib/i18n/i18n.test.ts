import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { MemoryStorage } from '../../test/memory-storage';
import en from './catalogues/en.json';
import es from './catalogues/es.json';
import { I18n, kLanguageStorageKey, pickLanguage } from './i18n.svelte';
import { flattenKeys, lookup, translate, type Catalogue, type Params } from './translate';

describe('pickLanguage', () => {
  it.each([
    { stored: 'es', browser: ['en-US'], want: 'es' },
    { stored: 'en', browser: ['es-ES'], want: 'en' },
    { stored: null, browser: ['es-MX', 'en'], want: 'es' },
    { stored: null, browser: ['ES'], want: 'es' },
    { stored: 'fr', browser: ['fr-FR', 'es-AR'], want: 'es' },
    { stored: null, browser: ['de-DE'], want: 'en' },
    { stored: null, browser: [], want: 'en' },
  ])('stored $stored, browser $browser → $want', ({ stored, browser, want }) => {
    expect(pickLanguage(stored, browser)).toBe(want);
  });
});

describe('translate', () => {
  const english: Catalogue = {
    a: { hello: 'Hello {name}', onlyEnglish: 'English only', files_one: '{count} file', files_other: '{count} files' },
  };
  const spanish: Catalogue = { a: { hello: 'Hola {name}', files_one: '{count} archivo', files_other: '{count} archivos' } };

  it.each([
    { locale: 'es', key: 'a.hello', params: { name: 'Ana' }, want: 'Hola Ana' },
    { locale: 'es', key: 'a.onlyEnglish', params: undefined, want: 'English only' },
    { locale: 'es', key: 'a.nowhere', params: undefined, want: 'a.nowhere' },
    { locale: 'es', key: 'a.files', params: { count: 1 }, want: '1 archivo' },
    { locale: 'es', key: 'a.files', params: { count: 0 }, want: '0 archivos' },
    { locale: 'es', key: 'a.files', params: { count: 1000000 }, want: '1000000 archivos' },
    { locale: 'en', key: 'a.files', params: { count: 1 }, want: '1 file' },
    { locale: 'en', key: 'a.files', params: { count: 2 }, want: '2 files' },
    { locale: 'en', key: 'a.hello', params: {}, want: 'Hello {name}' },
  ])('$locale $key $params → $want', ({ locale, key, params, want }) => {
    const catalogues = locale === 'es' ? [spanish, english] : [english];
    expect(translate(catalogues, locale, key, params as Params | undefined)).toBe(want);
  });

  it('a plural missing in Spanish comes from English', () => {
    expect(translate([{}, english], 'es', 'a.files', { count: 3 })).toBe('3 files');
  });
});

describe('I18n', () => {
  it('uses the stored language, falls back to English per key, and stores a choice', async () => {
    const storage = new MemoryStorage();
    storage.setItem(kLanguageStorageKey, 'es');
    const partial: Catalogue = { navRail: { mail: 'Correo' } };
    const i18n = new I18n(storage, async () => partial);
    await i18n.init(['en-US']);
    expect(i18n.language).toBe('es');
    expect(i18n.t('navRail.mail')).toBe('Correo');
    expect(i18n.t('navRail.calendar')).toBe('Calendar');

    await i18n.choose('en');
    expect(i18n.t('navRail.mail')).toBe('Mail');
    expect(storage.getItem(kLanguageStorageKey)).toBe('en');
  });

  it('starting does not store the browser language as a choice', async () => {
    const storage = new MemoryStorage();
    const i18n = new I18n(storage, async () => es as Catalogue);
    await i18n.init(['es-ES']);
    expect(i18n.t('navRail.calendar')).toBe('Calendario');
    expect(storage.getItem(kLanguageStorageKey)).toBeNull();
  });

  it('shows English when a catalogue cannot be loaded', async () => {
    const i18n = new I18n(new MemoryStorage(), async () => {
      throw new Error('404');
    });
    const error = console.error;
    console.error = () => {};
    try {
      await i18n.choose('es');
    } finally {
      console.error = error;
    }
    expect(i18n.language).toBe('es');
    expect(i18n.t('navRail.mail')).toBe('Mail');
  });
});

describe('catalogues', () => {
  it('English and Spanish have the same keys', () => {
    const enKeys = flattenKeys(en as Catalogue).sort();
    const esKeys = flattenKeys(es as Catalogue).sort();
    expect(esKeys.filter((k) => !enKeys.includes(k))).toEqual([]);
    expect(enKeys.filter((k) => !esKeys.includes(k))).toEqual([]);
  });

  it('every literal key the code asks for exists in English', () => {
    const src = join(__dirname, '..', '..');
    const missing: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (/\.(ts|svelte)$/.test(name) && !name.endsWith('.test.ts')) {
          const text = readFileSync(path, 'utf8');
          for (const m of text.matchAll(/\bt\('([a-zA-Z][\w.-]*)'(, *\{[^}]*count)?/g)) {
            const key = m[1];
            const plural = m[2] !== undefined;
            const found = plural
              ? lookup(en as Catalogue, `${key}_one`) && lookup(en as Catalogue, `${key}_other`)
              : lookup(en as Catalogue, key);
            if (!found) missing.push(`${path.slice(src.length)}: ${key}`);
          }
        }
      }
    };
    walk(src);
    expect(missing).toEqual([]);
  });
});

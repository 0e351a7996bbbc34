// The translation layer: the chosen language, its catalogue, and `t`. English is bundled and
// is the fallback for every key; other catalogues are separate files fetched when chosen.
import en from './catalogues/en.json';
import esUrl from './catalogues/es.json?url';
import { browserStorage, readItem, writeItem, type KeyValueStorage } from '../stores/storage';
import { translate, type Catalogue, type Params } from './translate';

export const languages = ['en', 'es'] as const;
export type Language = (typeof languages)[number];
export const kLanguageStorageKey = 'nimbramail-language';

const catalogueUrls: Record<Exclude<Language, 'en'>, string> = { es: esUrl };

export function isLanguage(v: unknown): v is Language {
  return languages.includes(v as Language);
}

/** The stored choice, else the first of the browser's languages we have, else English. */
export function pickLanguage(stored: string | null, browserLanguages: readonly string[]): Language {
  if (isLanguage(stored)) return stored;
  for (const tag of browserLanguages) {
    const base = tag.toLowerCase().split('-')[0];
    if (isLanguage(base)) return base;
  }
  return 'en';
}

export type CatalogueLoader = (lang: Exclude<Language, 'en'>) => Promise<Catalogue>;

// The page waits for the catalogue before it first renders; a stuck request must not keep it blank.
const kCatalogueTimeoutMs = 5000;

async function fetchCatalogue(lang: Exclude<Language, 'en'>): Promise<Catalogue> {
  const response = await fetch(catalogueUrls[lang], {
    credentials: 'same-origin',
    signal: AbortSignal.timeout(kCatalogueTimeoutMs),
  });
  if (!response.ok) throw new Error(`catalogue ${lang}: ${response.status}`);
  return (await response.json()) as Catalogue;
}

export class I18n {
  language = $state<Language>('en');
  private catalogue = $state.raw<Catalogue | null>(null);
  private readonly storage: KeyValueStorage;
  private readonly loadCatalogue: CatalogueLoader;

  constructor(storage: KeyValueStorage = browserStorage(), loadCatalogue: CatalogueLoader = fetchCatalogue) {
    this.storage = storage;
    this.loadCatalogue = loadCatalogue;
  }

  /** Picks the language at start (stored, else the browser's) without storing it. */
  async init(browserLanguages: readonly string[] = navigatorLanguages()): Promise<void> {
    await this.use(pickLanguage(readItem(this.storage, kLanguageStorageKey), browserLanguages));
  }

  /** The user's choice: applied and remembered. */
  async choose(language: Language): Promise<void> {
    await this.use(language);
    writeItem(this.storage, kLanguageStorageKey, language);
  }

  t = (key: string, params?: Params): string =>
    translate([this.catalogue, en as Catalogue], this.language, key, params);

  private async use(language: Language): Promise<void> {
    let catalogue: Catalogue | null = null;
    if (language !== 'en') {
      try {
        catalogue = await this.loadCatalogue(language);
      } catch (err) {
        // English still covers every key; a missing file must not leave the page blank.
        console.error(`could not load the ${language} catalogue`, err);
      }
    }
    this.catalogue = catalogue;
    this.language = language;
    if (typeof document !== 'undefined') document.documentElement.lang = language;
  }
}

function navigatorLanguages(): readonly string[] {
  if (typeof navigator === 'undefined') return [];
  return navigator.languages?.length ? navigator.languages : [navigator.language];
}

export const i18n = new I18n();
export const t = i18n.t;

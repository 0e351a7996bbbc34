// Pure lookup and formatting over nested catalogues; the reactive layer is in i18n.svelte.ts.

export interface Catalogue {
  [key: string]: string | Catalogue;
}

export type Params = Record<string, string | number>;

export function lookup(catalogue: Catalogue | null | undefined, key: string): string | undefined {
  let node: string | Catalogue | undefined = catalogue ?? undefined;
  for (const part of key.split('.')) {
    if (node === undefined || typeof node === 'string') return undefined;
    node = node[part];
  }
  return typeof node === 'string' ? node : undefined;
}

export function interpolate(text: string, params?: Params): string {
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.hasOwn(params, name) ? String(params[name]) : whole,
  );
}

const pluralRules = new Map<string, Intl.PluralRules>();
function pluralCategory(locale: string, count: number): string {
  let rules = pluralRules.get(locale);
  if (!rules) {
    rules = new Intl.PluralRules(locale);
    pluralRules.set(locale, rules);
  }
  return rules.select(count);
}

/**
 * Translates `key`. With a numeric `count` parameter the plural forms `key_one` / `key_other`
 * are tried first (other languages' extra categories fall back to `_other`). A key missing
 * from the chosen catalogue comes from the fallback; one missing everywhere shows the key.
 */
export function translate(
  catalogues: readonly (Catalogue | null | undefined)[],
  locale: string,
  key: string,
  params?: Params,
): string {
  const count = params?.count;
  const candidates: string[] = [];
  if (typeof count === 'number') {
    const category = pluralCategory(locale, count);
    candidates.push(`${key}_${category}`);
    if (category !== 'other') candidates.push(`${key}_other`);
  }
  candidates.push(key);
  for (const catalogue of catalogues) {
    for (const candidate of candidates) {
      const text = lookup(catalogue, candidate);
      if (text !== undefined) return interpolate(text, params);
    }
  }
  return key;
}

/** Every dotted key of a catalogue, for comparing catalogues. */
export function flattenKeys(catalogue: Catalogue, prefix = ''): string[] {
  const keys: string[] = [];
  for (const [name, value] of Object.entries(catalogue)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'string') keys.push(key);
    else keys.push(...flattenKeys(value, key));
  }
  return keys;
}

// Text lookup without state: the tables, the current language and the parameters come in, the
// finished text goes out.
import { keyHint } from '../keys/keyHint';

export type Lang = 'en' | 'cs';
export type TextTable = Record<string, string>;
export type TextParams = Record<string, string | number>;

/** "en" and "cs" stay; anything else (unknown, misspelt, not a string) is English. */
export function normalizeLang(value: unknown): Lang {
	return value === 'cs' ? 'cs' : 'en';
}

/** The key's text in `lang`, else the English text, else the key itself. */
export function lookupText(tables: Record<Lang, TextTable>, lang: Lang, key: string): string {
	const own = tables[lang];
	if (Object.hasOwn(own, key)) return own[key];
	if (Object.hasOwn(tables.en, key)) return tables.en[key];
	return key;
}

const PLACEHOLDER = /\{([A-Za-z][A-Za-z0-9]*)\}/g;

/**
 * Fills "{name}" placeholders in one pass. Values go in literally: a value holding "{x}" or "$&"
 * is never substituted again, and a placeholder without a value stays as written.
 */
export function fillText(template: string, params?: TextParams): string {
	if (!params) return template;
	return template.replace(PLACEHOLDER, (whole, name: string) => (Object.hasOwn(params, name) ? String(params[name]) : whole));
}

/** The placeholder names of a text, sorted, for comparing the tables. */
export function placeholders(template: string): string[] {
	return [...new Set([...template.matchAll(PLACEHOLDER)].map((m) => m[1]))].sort();
}

/** Which of the three keys a count takes: one for 1, few for 2 to 4 in Czech, many otherwise. */
export function pluralKey(lang: Lang, count: number, one: string, few: string, many: string): string {
	if (count === 1) return one;
	if (lang === 'cs' && Number.isInteger(count) && count >= 2 && count <= 4) return few;
	return many;
}

/** A looked-up text with its shortcut hints in the platform's notation and its parameters. */
export function renderText(tables: Record<Lang, TextTable>, lang: Lang, key: string, params?: TextParams): string {
	return fillText(keyHint(lookupText(tables, lang, key)), params);
}

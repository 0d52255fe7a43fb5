// The page-wide language and the lookups every component uses. Reading `translate` inside markup
// subscribes it to the language, so a change redraws every text at once.
import { cs } from './cs';
import { en, type TextKey } from './en';
import { normalizeLang, pluralKey, renderText, type Lang, type TextParams } from './text';

export type { Lang, TextKey, TextParams };
export { normalizeLang };

const tables = { en, cs };

let current = $state<Lang>('en');

export function setLang(code: Lang): void {
	current = normalizeLang(code);
}

export function currentLang(): Lang {
	return current;
}

export function translate(key: TextKey | (string & {}), params?: TextParams): string {
	return renderText(tables, current, key, params);
}

export function plural(count: number, one: TextKey | (string & {}), few: string, many: string): string {
	return translate(pluralKey(current, count, one, few, many), { n: count });
}

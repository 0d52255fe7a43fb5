import { afterEach, describe, expect, test } from 'vitest';
import { cs } from './cs';
import { en } from './en';
import { currentLang, plural, setLang, translate } from './i18n.svelte';
import { fillText, lookupText, normalizeLang, placeholders, pluralKey, type Lang, type TextParams } from './text';

afterEach(() => setLang('en'));

describe('tables', () => {
	test('both languages hold the same keys', () => {
		expect(Object.keys(cs).sort()).toEqual(Object.keys(en).sort());
	});

	test.each(Object.keys(en))('%s has the same placeholders in both languages', (key) => {
		const k = key as keyof typeof en;
		expect(placeholders(cs[k])).toEqual(placeholders(en[k]));
	});

	test('no text is empty', () => {
		for (const table of [en, cs]) for (const text of Object.values(table)) expect(text.trim()).not.toBe('');
	});

	test('the file manager stands where the other system names its own', () => {
		expect(en.ctxRevealFinder).toBe('Show in Files');
		expect(cs.ctxRevealFinder).toBe('Zobrazit ve Správci souborů');
	});
});

describe('fillText', () => {
	const rows: { name: string; text: string; params: TextParams; want: string }[] = [
		{ name: 'fills a placeholder', text: 'Operation failed: {reason}', params: { reason: 'exists' }, want: 'Operation failed: exists' },
		{
			name: 'keeps a placeholder without value',
			text: 'Could not save {name}: {reason}',
			params: { name: 'a.txt' },
			want: 'Could not save a.txt: {reason}'
		},
		{
			name: 'inserts "$&" literally',
			text: 'Operation failed: {reason}',
			params: { reason: 'cost $& more $1 $$' },
			want: 'Operation failed: cost $& more $1 $$'
		},
		{
			name: 'never fills a placeholder that a value brings in',
			text: 'Could not save {name}: {reason}',
			params: { name: '{reason}', reason: 'x' },
			want: 'Could not save {reason}: x'
		},
		{ name: 'a value naming itself stays', text: '{n} {n}', params: { n: '{n}' }, want: '{n} {n}' },
		{ name: 'numbers become text', text: '{n} steps', params: { n: 3 }, want: '3 steps' },
		{ name: 'markup stays text', text: '{name}', params: { name: '<b>x</b>' }, want: '<b>x</b>' },
		{ name: 'inherited names are no parameters', text: '{toString}', params: {}, want: '{toString}' }
	];
	test.each(rows)('$name', ({ text, params, want }) => {
		expect(fillText(text, params)).toBe(want);
	});
});

describe('plural', () => {
	const rows: { lang: Lang; count: number; want: 'one' | 'few' | 'many' }[] = [
		{ lang: 'cs', count: 0, want: 'many' },
		{ lang: 'cs', count: 1, want: 'one' },
		{ lang: 'cs', count: 2, want: 'few' },
		{ lang: 'cs', count: 3, want: 'few' },
		{ lang: 'cs', count: 4, want: 'few' },
		{ lang: 'cs', count: 5, want: 'many' },
		{ lang: 'cs', count: 21, want: 'many' },
		{ lang: 'cs', count: 22, want: 'many' },
		{ lang: 'cs', count: 2.5, want: 'many' },
		{ lang: 'en', count: 0, want: 'many' },
		{ lang: 'en', count: 1, want: 'one' },
		{ lang: 'en', count: 2, want: 'many' },
		{ lang: 'en', count: 4, want: 'many' },
		{ lang: 'en', count: 5, want: 'many' },
		{ lang: 'en', count: 21, want: 'many' },
		{ lang: 'en', count: 22, want: 'many' }
	];
	test.each(rows)('$lang $count takes the $want form', ({ lang, count, want }) => {
		expect(pluralKey(lang, count, 'one', 'few', 'many')).toBe(want);
	});

	test('fills {n} with the count from the chosen key', () => {
		setLang('cs');
		// Keys missing from both tables come back as themselves, with {n} filled where present.
		expect(plural(3, 'x{n}One', 'x{n}Few', 'x{n}Many')).toBe('x3Few');
		expect(plural(22, 'x{n}One', 'x{n}Few', 'x{n}Many')).toBe('x22Many');
	});
});

describe('translate', () => {
	test('uses the current language', () => {
		expect(translate('cancel')).toBe('Cancel');
		setLang('cs');
		expect(currentLang()).toBe('cs');
		expect(translate('cancel')).toBe('Zrušit');
	});

	test('without parameters placeholders stay', () => {
		expect(translate('opFailed')).toBe('Operation failed: {reason}');
		expect(translate('opFailed', { reason: 'exists' })).toBe('Operation failed: exists');
	});

	test('a key in neither table is shown as itself', () => {
		expect(translate('noSuchKey')).toBe('noSuchKey');
	});

	test('a key missing in Czech falls back to English', () => {
		const tables = { en: { only: 'English' }, cs: {} };
		expect(lookupText(tables, 'cs', 'only')).toBe('English');
	});

	test('shortcut hints come out in Linux notation, values stay literal', () => {
		expect(translate('expandEditorTip')).toBe('Expand editor (Ctrl+E)');
		expect(translate('opFailed', { reason: '⌘E' })).toBe('Operation failed: ⌘E');
	});

	test('keeps line breaks before a list', () => {
		expect(translate('unsavedBody', { list: '• a\n• b' })).toBe('These files have unsaved changes:\n• a\n• b');
	});

	test('other language codes mean English', () => {
		expect(normalizeLang('de')).toBe('en');
		expect(normalizeLang('CS')).toBe('en');
		expect(normalizeLang(null)).toBe('en');
		expect(normalizeLang('cs')).toBe('cs');
	});
});

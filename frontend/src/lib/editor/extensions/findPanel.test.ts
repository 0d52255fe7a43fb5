import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { EditorState } from '@codemirror/state';
import { afterEach, expect, test } from 'vitest';
import { cs } from '../../i18n/cs';
import { en } from '../../i18n/en';
import { setLang } from '../../i18n/i18n.svelte';
import { FIND_PHRASES, findPanel } from './findPanel.svelte';

afterEach(() => setLang('en'));

/** Every phrase the installed search package asks for: its panel, its go-to-line dialog and their announcements. */
function libraryPhrases(): string[] {
	const source = readFileSync(createRequire(import.meta.url).resolve('@codemirror/search'), 'utf8');
	const found = [...source.matchAll(/phrase\((?:[\w.]+,\s*)?"([^"]+)"/g)].map((m) => m[1]);
	return [...new Set(found)].sort();
}

test('every phrase of the find panel has a text', () => {
	const asked = libraryPhrases();
	// The search field, the three buttons and the three options at least: the scan reads the package.
	expect(asked).toEqual(expect.arrayContaining(['Find', 'next', 'previous', 'all', 'match case', 'regexp', 'by word', 'replace all']));
	expect(Object.keys(FIND_PHRASES).sort()).toEqual(asked);
});

test.each(Object.entries(FIND_PHRASES))('"%s" is translated in both tables', (phrase, key) => {
	expect(en[key]).toBeTruthy();
	expect(cs[key]).toBeTruthy();
	expect(cs[key]).not.toBe(en[key]);
	// "$" is where the library puts a number: both languages keep as many as the phrase has.
	const dollars = (text: string) => text.split('$').length - 1;
	expect(dollars(en[key])).toBe(dollars(phrase));
	expect(dollars(cs[key])).toBe(dollars(phrase));
});

test('a document speaks the language of the moment, without being made again', () => {
	const state = EditorState.create({ extensions: findPanel() });
	expect(state.phrase('next')).toBe('Next');
	expect(state.phrase('replaced $ matches', 3)).toBe('replaced 3 matches');
	setLang('cs');
	expect(state.phrase('next')).toBe('Další');
	expect(state.phrase('match case')).toBe('Velikost písmen');
	expect(state.phrase('replaced $ matches', 3)).toBe('nahrazeno shod: 3');
	// A phrase the panel does not use stays the library's own.
	expect(state.phrase('Completions')).toBe('Completions');
});

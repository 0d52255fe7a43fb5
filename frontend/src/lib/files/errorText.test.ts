import { afterEach, describe, expect, it } from 'vitest';
import { setLang } from '../i18n/i18n.svelte';
import { errorText } from './errorText';

afterEach(() => setLang('en'));

describe('errorText', () => {
	it.each([
		['exists', 'a file with that name already exists', 'soubor s tímto názvem už existuje'],
		['outside-workspace', 'the path leaves the project folder', 'cesta opouští složku projektu'],
		['dangling-symlink', 'the symbolic link has no valid target', 'symbolický odkaz nemá platný cíl'],
		['not-regular', 'only regular files can be read or copied', 'číst a kopírovat lze jen běžné soubory'],
		['name-exhausted', 'no free copy name is available', 'není dostupný volný název kopie'],
		['copy-limit', 'the copy contains too many files or nested folders', 'kopie obsahuje příliš mnoho souborů nebo vnořených složek'],
		[
			'copy failed: copy-limit reached',
			'the copy contains too many files or nested folders',
			'kopie obsahuje příliš mnoho souborů nebo vnořených složek'
		],
		[
			'trash-failed:  no trash can ',
			'Could not move to Trash — nothing was deleted. (no trash can)',
			'Přesun do koše se nepovedl — nic nebylo smazáno. (no trash can)'
		],
		['trash-failed:', 'Could not move to Trash — nothing was deleted. (—)', 'Přesun do koše se nepovedl — nic nebylo smazáno. (—)'],
		['read-only', 'the file is read-only', 'soubor je jen pro čtení'],
		['read-only-folder', 'the folder it is in cannot be written', 'do složky, ve které je, nelze zapisovat'],
		['name-not-utf8', 'Kivo cannot use names that are not valid UTF-8', 'Kivo neumí pracovat s názvy, které nejsou platné UTF-8'],
		[
			'incomplete-save:/p/.notes.md.42-7.kivo-bak',
			'the file may be incomplete; its previous text is kept in /p/.notes.md.42-7.kivo-bak',
			'soubor může být neúplný; jeho předchozí text je uložen v /p/.notes.md.42-7.kivo-bak'
		],
		['binary', 'binary', 'binary'],
		// codes are matched whole: a longer text is shown as it came
		['exists already', 'exists already', 'exists already'],
		['toString', 'toString', 'toString']
	])('%j reads %j / %j', (code, english, czech) => {
		setLang('en');
		expect(errorText(code)).toBe(english);
		setLang('cs');
		expect(errorText(code)).toBe(czech);
	});

	it('never inserts markup: a reason with tags comes back as literal text', () => {
		expect(errorText('trash-failed: <b>x</b>')).toContain('(<b>x</b>)');
	});
});

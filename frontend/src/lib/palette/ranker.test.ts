import { describe, expect, test } from 'vitest';
import { Ranker } from './ranker';
import { paletteResults, prepareFiles, type NoteKind, type PaletteCommand } from './results';

const ROOT = '/p/app';
const commands: PaletteCommand[] = [
	{ id: 'save', label: 'Save', hint: 'Ctrl+S' },
	{ id: 'close-tab', label: 'Close tab', hint: 'Ctrl+W' },
	{ id: 'toggle-wrap', label: 'Toggle line wrapping', hint: '' }
];
const paths = [
	...Array.from({ length: 3000 }, (_, i) => `${ROOT}/src/pkg${i % 40}/Mod${i % 7}/component${i}.ts`),
	...Array.from({ length: 500 }, (_, i) => `/p/other/lib/comp_${i}/index.ts`),
	`${ROOT}/.kivo-context/Plan.MD`,
	`${ROOT}/docs/ΑΣ notes.md`,
	'/home/u/private-notes/comp secret.md'
];
const notes = new Map<string, NoteKind>([['/home/u/private-notes/comp secret.md', 'private']]);
const prepared = prepareFiles(paths, notes, ROOT);

describe('Ranker', () => {
	// Each sequence is typed into one ranker, the way keys reach the palette; every answer must
	// be exactly the full ranking's.
	const sequences: { name: string; queries: string[] }[] = [
		{ name: 'typing then deleting', queries: ['c', 'co', 'com', 'comp', 'comp4', 'comp42', 'comp4', 'comp', 'com', 'co', 'c', ''] },
		{ name: 'a term that stops matching and matches again', queries: ['m', 'mo', 'moz', 'mo', 'mod', 'mod3', 'mod3c'] },
		{ name: 'a term replaced by an unrelated one', queries: ['pkg1', 'pkg12', 'index', 'ind', 'pkg', 'pkg1'] },
		{ name: 'capitals, slashes and spaces around the term', queries: ['M', 'MO', '/mo', '//mod6', ' mod6 ', 'mod6/'] },
		{ name: 'commands only and back', queries: ['>', '>c', '>cl', 'cl', 'c', '>'] },
		{ name: 'notes by their names', queries: ['p', 'pl', 'plan', 'se', 'sec', 'secret'] },
		{ name: 'a final sigma lowers differently once more follows', queries: ['ασ', 'ΑΣ', 'ΑΣ ', 'ΑΣ n', 'ΑΣ no'] }
	];
	test.each(sequences)('$name', ({ queries }) => {
		const ranker = new Ranker(prepared, commands);
		for (const q of queries) expect(ranker.results(q), q).toEqual(paletteResults(q, prepared, commands));
	});

	test('a query asked again answers the kept list, also after many others', () => {
		const ranker = new Ranker(prepared, commands);
		const first = ranker.results('comp42');
		for (let i = 0; i < 40; i++) ranker.results(`pkg${i}`);
		expect(ranker.results('comp42')).toEqual(first);
		expect(ranker.results('comp42')).toBe(ranker.results('comp42'));
	});

	test('the limit holds for every answer', () => {
		const ranker = new Ranker(prepared, commands, 5);
		for (const q of ['', 'c', 'co', 'cx']) expect(ranker.results(q)).toEqual(paletteResults(q, prepared, commands, 5));
	});
});

import { describe, expect, test } from 'vitest';
import { fuzzyScore } from './fuzzy';
import { noteKinds, paletteResults, prepareFiles, type NoteKind, type PaletteCommand } from './results';

const ROOT = '/p/app';
const commands: PaletteCommand[] = [
	{ id: 'save', label: 'Save', hint: 'Ctrl+S' },
	{ id: 'new-file', label: 'New file', hint: 'Ctrl+N' },
	{ id: 'toggle-wrap', label: 'Toggle line wrapping', hint: '' }
];
const files = [
	`${ROOT}/src/main.ts`,
	`${ROOT}/src/lib/save.ts`,
	`${ROOT}/.kivo-context/Plan.MD`,
	`${ROOT}/.kivo-context/data.csv`,
	'/p/other/src/main.ts',
	'/home/u/.local/share/com.brenhol.kivo/private-notes/x/secret.md'
];
const notes = new Map<string, NoteKind>([['/home/u/.local/share/com.brenhol.kivo/private-notes/x/secret.md', 'private']]);
const prepared = prepareFiles(files, notes, ROOT);
const ids = (query: string, limit?: number) => paletteResults(query, prepared, commands, limit).map((i) => i.id);

describe('paletteResults', () => {
	const rows: { name: string; query: string; want: string[]; limit?: number }[] = [
		{ name: '">" lists every command in table order', query: '>', want: ['save', 'new-file', 'toggle-wrap'] },
		{ name: 'a command term ranks by score', query: '> wrap', want: ['toggle-wrap'] },
		{ name: 'command mode lists no files', query: '>main', want: [] },
		{
			name: 'an empty query lists the commands, then the files in list order',
			query: '',
			want: ['save', 'new-file', 'toggle-wrap', ...files]
		},
		{ name: 'the limit cuts the list', query: '', limit: 4, want: ['save', 'new-file', 'toggle-wrap', files[0]] },
		{ name: 'leading slashes are dropped from a file term', query: '//main', want: [files[0], files[4]] },
		{ name: 'the active project comes first at equal scores', query: 'main', want: [files[0], files[4]] },
		{ name: 'a context note matches on its file name', query: 'plan', want: [files[2]] },
		{ name: 'a private note outside the root matches on its name', query: 'secret', want: [files[5]] },
		{ name: 'a better match ranks above list order', query: 'save', want: ['save', files[1]] },
		{ name: 'nothing matches', query: 'qqq', want: [] }
	];
	test.each(rows)('$name', ({ query, want, limit }) => expect(ids(query, limit)).toEqual(want));

	test('files are labelled by name with their path as hint; notes by title with a chip', () => {
		const items = paletteResults('', prepared, []);
		expect(items.map((i) => [i.label, i.hint, i.note])).toEqual([
			['main.ts', 'src/main.ts', undefined],
			['save.ts', 'src/lib/save.ts', undefined],
			['Plan', '', 'agents'],
			['data.csv', '.kivo-context/data.csv', undefined],
			['main.ts', '/p/other/src/main.ts', undefined],
			['secret', '', 'private']
		]);
	});

	test('a root that is only a prefix of another folder does not cut its paths', () => {
		const [item] = paletteResults('', prepareFiles(['/p/app-2/x.ts'], new Map(), '/p/app'), []);
		expect(item.hint).toBe('/p/app-2/x.ts');
	});

	test('over 20,000 files the bounded selection equals a full stable sort', () => {
		const paths = Array.from({ length: 20_000 }, (_, i) => `${ROOT}/pkg${i % 100}/module${i}.ts`);
		const items = paletteResults('mod49', prepareFiles(paths, new Map(), ROOT), []);
		const full = paths
			.map((p, i) => ({ p, i, m: fuzzyScore('mod49', p.slice(ROOT.length + 1)) }))
			.filter((r) => r.m !== null)
			.sort((a, b) => b.m!.score - a.m!.score || a.i - b.i)
			.slice(0, 50)
			.map((r) => r.p);
		expect(items.map((i) => i.id)).toEqual(full);
	}, 20_000);
});

describe('noteKinds', () => {
	test('notes of every project, private or for agents; other items are no notes', () => {
		const kinds = noteKinds([
			[
				{ path: '/a/n.md', kind: 'note' },
				{ path: '/a/i.png', kind: 'image' }
			],
			[{ path: '/priv/m.md', kind: 'note', private: true }]
		]);
		expect([...kinds]).toEqual([
			['/a/n.md', 'agents'],
			['/priv/m.md', 'private']
		]);
	});
});

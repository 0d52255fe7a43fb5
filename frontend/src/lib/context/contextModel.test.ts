import { describe, expect, it } from 'vitest';
import {
	fitsBase,
	isPrivateNote,
	isSharedNote,
	isUntitledName,
	itemKindOf,
	noteFileStem,
	noteTitle,
	presentItems,
	restoreItems,
	storedItem,
	uniqueNoteName
} from './contextModel';

const ROOT = '/p';
const PRIV = '/data/private-notes/p-0123456789abcdef';
const file = (name: string) => ({ name, path: ROOT + '/' + name, is_dir: false });

describe('kinds and path rules', () => {
	it.each([
		['/p/.kivo-context/a.md', 'note'],
		['/p/.kivo-context/A.MD', 'note'],
		['/p/.kivo-context/.md', null],
		['/p/notes.md', null],
		['/p/shot.PNG', 'image'],
		['/p/data.tsv', 'table'],
		['/p/report.pdf', 'document'],
		['/p/archive.zip', null],
		['/p/.png', null],
		['/p/png.', null]
	])('%s is %s', (path, kind) => expect(itemKindOf(ROOT, path)).toBe(kind));

	it('knows shared and private notes only directly in their folder', () => {
		expect(isSharedNote(ROOT, '/p/.kivo-context/sub/a.md')).toBe(false);
		expect(isPrivateNote(PRIV, PRIV + '/a.md')).toBe(true);
		expect(isPrivateNote(PRIV, PRIV + '/x/a.md')).toBe(false);
		expect(isPrivateNote(null, PRIV + '/a.md')).toBe(false);
		expect(isPrivateNote(PRIV, PRIV + 'x/a.md')).toBe(false);
	});
});

describe('note names', () => {
	it.each([
		['\n# Shopping list\nmilk', 'Shopping list'],
		['   ###   spaced  \n', 'spaced'],
		['#######x', '#x'],
		['\n  \n', null],
		['x'.repeat(150), 'x'.repeat(119) + '…']
	])('title of %j is %j', (text, title) => expect(noteTitle(text)).toBe(title));

	it.each([
		['a/b: c', 'a b c'],
		['...hidden', 'hidden'],
		['...', null],
		['name...', 'name'],
		['  a\\b\0c  ', 'a b c'],
		['y'.repeat(70), 'y'.repeat(64)],
		[null, null]
	])('file stem of %j is %j', (title, stem) => expect(noteFileStem(title)).toBe(stem));

	it('finds a free name without regard to case', () => {
		expect(uniqueNoteName([], 'untitled')).toBe('untitled.md');
		expect(uniqueNoteName(['Shopping List.md'], 'Shopping list')).toBe('Shopping list 2.md');
		expect(uniqueNoteName(['a.md', 'a 2.md', 'A 3.md'], 'a')).toBe('a 4.md');
		const all = ['a.md', ...Array.from({ length: 999 }, (_, i) => `a ${i + 2}.md`)];
		expect(uniqueNoteName(all, 'a', 42)).toBe('a 42.md');
	});

	it.each([
		['untitled.md', true],
		['Untitled 12.MD', true],
		['untitled2.md', false],
		['untitled .md', false]
	])('%s untitled: %s', (name, yes) => expect(isUntitledName(name)).toBe(yes));

	it.each([
		['Shopping list.md', 'Shopping list', true],
		['shopping LIST 3.md', 'Shopping list', true],
		['Shopping list x.md', 'Shopping list', false],
		['Shopping.md', 'Shopping list', false]
	])('%s fits %s: %s', (name, base, yes) => expect(fitsBase(name, base)).toBe(yes));
});

describe('the stored list', () => {
	it('round-trips items inside the project and private notes', () => {
		const items = [
			{ path: PRIV + '/secret.md', name: 'Secret', addedAt: 3, kind: 'note' as const, private: true },
			{ path: '/p/.kivo-context/todo.md', name: 'Todo list', addedAt: 2, kind: 'note' as const },
			{ path: '/p/shot.png', name: 'shot.png', addedAt: 1, kind: 'image' as const }
		];
		const stored = items.map((i) => storedItem(ROOT, i));
		expect(stored.map((s) => s.relative)).toEqual(['kivo-private:secret.md', '.kivo-context/todo.md', 'shot.png']);
		const back = restoreItems({
			root: ROOT,
			stored: [...stored].reverse(),
			entries: [file('shot.png')],
			privateDir: PRIV,
			privateNames: new Set(['secret.md'])
		});
		expect(back).toEqual([{ ...items[0], name: 'secret' }, { ...items[1], name: 'todo' }, items[2]]);
	});

	it('skips what no longer fits', () => {
		const back = restoreItems({
			root: ROOT,
			stored: [
				{ relative: 'gone.png', addedAt: 5 },
				{ relative: 'kivo-private:lost.md', addedAt: 4 },
				{ relative: '../escape.png', addedAt: 3 },
				{ relative: 'dir.png', addedAt: 2 },
				{ relative: 'a.zip', addedAt: 2 },
				{ relative: 7 },
				{ relative: '.kivo-context/kept.pdf', addedAt: 'x' },
				{ relative: '.kivo-context/kept.pdf', addedAt: 9 }
			],
			entries: [{ name: 'dir.png', path: '/p/dir.png', is_dir: true }, file('a.zip')],
			privateDir: PRIV,
			privateNames: new Set()
		});
		expect(back).toEqual([{ path: '/p/.kivo-context/kept.pdf', name: 'kept.pdf', addedAt: 0, kind: 'document' }]);
		expect(restoreItems({ root: ROOT, stored: 'junk', entries: [], privateDir: null, privateNames: new Set() })).toEqual([]);
	});

	it('keeps after a refresh only the items whose file is still there', () => {
		const items = [
			{ path: PRIV + '/s.md', name: 's', addedAt: 5, kind: 'note' as const, private: true },
			{ path: '/p/.kivo-context/here.pdf', name: 'here.pdf', addedAt: 4, kind: 'document' as const },
			{ path: '/p/.kivo-context/gone.pdf', name: 'gone.pdf', addedAt: 3, kind: 'document' as const },
			{ path: '/p/root.png', name: 'root.png', addedAt: 2, kind: 'image' as const },
			{ path: '/p/away.png', name: 'away.png', addedAt: 1, kind: 'image' as const }
		];
		const kept = presentItems(ROOT, items, [file('root.png')], new Set(['here.pdf']));
		expect(kept.map((i) => i.name)).toEqual(['s', 'here.pdf', 'root.png']);
		expect(presentItems(ROOT, items, [], null).map((i) => i.name)).toEqual(['s', 'here.pdf', 'gone.pdf']);
	});
});

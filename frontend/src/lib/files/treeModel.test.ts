import { describe, expect, it, test } from 'vitest';
import type { DirEntry } from '../projects/types';
import {
	duplicateName,
	flattenRows,
	iconFor,
	keyMove,
	needsReload,
	revealFolders,
	sameListing,
	shownName,
	type Listing,
	type RowCache
} from './treeModel';

const dir = (path: string): DirEntry => ({ name: path.slice(path.lastIndexOf('/') + 1), path, is_dir: true });
const file = (path: string): DirEntry => ({ name: path.slice(path.lastIndexOf('/') + 1), path, is_dir: false });

describe('flattenRows', () => {
	const top = [dir('/p/a'), dir('/p/b'), file('/p/z.txt')];
	const listings = new Map<string, Listing>([
		['/p/a', { entries: [dir('/p/a/c'), file('/p/a/x.ts')] }],
		['/p/a/c', { entries: [file('/p/a/c/deep.md')] }],
		['/p/b', { error: 'EACCES' }]
	]);
	const paths = (open: string[]) => flattenRows(top, new Set(open), listings).map((r) => `${r.depth}:${r.error ?? r.entry.path}`);

	it('keeps the listing order and shows children only below open, listed folders', () => {
		expect(paths([])).toEqual(['1:/p/a', '1:/p/b', '1:/p/z.txt']);
		expect(paths(['/p/a', '/p/a/c'])).toEqual(['1:/p/a', '2:/p/a/c', '3:/p/a/c/deep.md', '2:/p/a/x.ts', '1:/p/b', '1:/p/z.txt']);
		// a child folder open under a closed parent stays hidden
		expect(paths(['/p/a/c'])).toEqual(['1:/p/a', '1:/p/b', '1:/p/z.txt']);
	});

	it('shows a failed listing as one error row in place', () => {
		expect(paths(['/p/b'])).toEqual(['1:/p/a', '1:/p/b', '2:EACCES', '1:/p/z.txt']);
	});

	it('with a row cache answers the same rows, and the same objects for rows that stay', () => {
		const made: RowCache = new WeakMap();
		const steps = [[], ['/p/a'], ['/p/a', '/p/a/c'], ['/p/b'], ['/p/a']];
		let before = new Map<string, object>();
		for (const open of steps) {
			const rows = flattenRows(top, new Set(open), listings, 1, made);
			expect(rows.map((r) => `${r.depth}:${r.error ?? r.entry.path}`)).toEqual(paths(open));
			for (const r of rows) if (!r.error && before.has(r.entry.path)) expect(r).toBe(before.get(r.entry.path));
			before = new Map(rows.filter((r) => !r.error).map((r) => [r.entry.path, r]));
		}
		// the same entry at another depth is a new row
		const deeper = flattenRows(top, new Set(), listings, 2, made);
		expect(deeper[0]).toMatchObject({ depth: 2 });
		expect(deeper[0]).not.toBe(before.get('/p/a'));
	});
});

describe('sameListing', () => {
	const held: Listing = { entries: [dir('/p/a'), file('/p/b')] };
	it.each<[string, Listing | undefined, Listing, boolean]>([
		['equal entries', held, { entries: [dir('/p/a'), file('/p/b')] }, true],
		['nothing held', undefined, held, false],
		['another order', held, { entries: [file('/p/b'), dir('/p/a')] }, false],
		['a file became a folder', held, { entries: [dir('/p/a'), dir('/p/b')] }, false],
		['one entry more', held, { entries: [dir('/p/a'), file('/p/b'), file('/p/c')] }, false],
		['a renamed entry', held, { entries: [dir('/p/a'), file('/p/c')] }, false],
		['an error after entries', held, { error: 'EACCES' }, false],
		['entries after an error', { error: 'EACCES' }, held, false],
		['the same error', { error: 'EACCES' }, { error: 'EACCES' }, true],
		['another error', { error: 'EACCES' }, { error: 'ENOENT' }, false]
	])('%s', (_, a, b, expected) => {
		expect(sameListing(a, b)).toBe(expected);
	});
});

describe('needsReload', () => {
	it.each([
		[false, null, true],
		[false, new Set(['/x']), true],
		[true, null, true],
		[true, new Set(['/p/a']), true],
		[true, new Set(['/p/ab']), false]
	])('loaded %s, dirty %j → %s', (loaded, dirty, expected) => {
		expect(needsReload('/p/a', loaded, dirty)).toBe(expected);
	});
});

describe('revealFolders', () => {
	it('opens each ancestor, not a sibling sharing a prefix', () => {
		expect(revealFolders('/p', '/p/a/b/c.txt')).toEqual(['/p/a', '/p/a/b']);
		expect(revealFolders('/p', '/pa/x.txt')).toEqual([]);
		expect(revealFolders('/p', '/p/top.txt')).toEqual([]);
	});
});

describe('shownName', () => {
	it('writes control and direction characters out instead of obeying them', () => {
		expect(shownName('a\nb\x1b[31m')).toBe('a\\x0ab\\x1b[31m');
		expect(shownName('evil\u202egnp.exe')).toBe('evil\\u{202e}gnp.exe');
		expect(shownName('<img src=x onerror=alert(1)>')).toBe('<img src=x onerror=alert(1)>');
		expect(shownName('bad\ufffdname')).toBe('bad\ufffdname');
	});
});

describe('iconFor', () => {
	it.each([
		['.gitignore', 'git'],
		['deps.lock', '{}'],
		['README', 'page'],
		['main.TS', 'TS'],
		['notes.md', 'book'],
		['logo.PNG', 'picture'],
		['App.svelte', 'S']
	])('%s → %s', (name, look) => {
		const icon = iconFor(name, false);
		expect(icon.kind === 'badge' ? icon.text : icon.kind).toBe(look);
	});
	it('a folder is a folder whatever its name', () => expect(iconFor('x.ts', true).kind).toBe('folder'));
});

describe('keyMove', () => {
	const rows = flattenRows([dir('/p/a'), file('/p/b.txt')], new Set(['/p/a']), new Map([['/p/a', { entries: [file('/p/a/x')] }]]));
	const open = new Set(['/p/a']);
	it.each([
		[null, 'ArrowDown', { select: '/p/a' }],
		['/p/a', 'ArrowDown', { select: '/p/a/x' }],
		['/p/b.txt', 'ArrowDown', { select: '/p/b.txt' }],
		['/p/a/x', 'ArrowUp', { select: '/p/a' }],
		['/p/a/x', 'ArrowLeft', { select: '/p/a' }],
		['/p/a', 'ArrowLeft', { close: '/p/a' }],
		['/p/a', 'ArrowRight', { select: '/p/a/x' }],
		['/p/a', 'End', { select: '/p/b.txt' }],
		['/p/b.txt', 'ArrowRight', null]
	] as const)('from %s, %s', (from, key, expected) => {
		expect(keyMove(rows, from, key, open)).toEqual(expected);
	});
	it('Right on a closed folder opens it', () => {
		expect(keyMove(rows, '/p/a', 'ArrowRight', new Set())).toEqual({ open: '/p/a' });
	});
});

describe('duplicateName', () => {
	test.each([
		{ name: 'report.pdf', expected: 'report copy.pdf' },
		{ name: 'report.final.pdf', expected: 'report.final copy.pdf' },
		// a leading dot is no extension
		{ name: '.env', expected: '.env copy' },
		{ name: 'README', expected: 'README copy' },
		{ name: 'src', expected: 'src copy' }
	])('$name gives $expected', ({ name, expected }) => {
		expect(duplicateName(name)).toBe(expected);
	});
});

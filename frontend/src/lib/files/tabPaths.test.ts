import { describe, expect, it } from 'vitest';
import { TabList, type TabPlace } from '../editor/tabList.svelte';
import type { TabRecord } from '../projects/types';
import { movedPath, moveTabPaths } from './tabPaths';

const tab = (path: string | null, id = path ?? 'untitled:1'): TabRecord => ({
	id,
	path,
	name: path?.split('/').pop() ?? 'untitled 1',
	dirty: false,
	conflict: false,
	preview: null
});

/** A real tab list holding `list`, recording what followed each moved tab. */
function tabsOf(list: TabRecord[], activeId: string | null) {
	const followed: [TabPlace, string][] = [];
	const tabs = new TabList((t, from) => void followed.push([from, t.id]));
	for (const t of list) tabs.add(t);
	tabs.setActive(activeId);
	return { tabs, followed };
}

describe('tabs follow a move', () => {
	it.each([
		['/p/a.txt', '/p/a.txt', '/p/b.txt', '/p/b.txt'],
		['/p/d/x.ts', '/p/d', '/p/e', '/p/e/x.ts'],
		['/p/dd/x.ts', '/p/d', '/p/e', null],
		['/p/d', '/p/d/x', '/p/y', null]
	])('%s after %s → %s is %s', (path, from, to, next) => expect(movedPath(path, from, to)).toBe(next));

	it('moves the file, the files inside a folder and the active place; leaves the rest', () => {
		const { tabs, followed } = tabsOf([tab('/p/d/x.ts'), tab('/p/d/sub/y.md'), tab('/p/dd/z.ts'), tab(null)], '/p/d/sub/y.md');
		expect(moveTabPaths(tabs, '/p/d', '/p/e')).toEqual([
			['/p/d/x.ts', '/p/e/x.ts'],
			['/p/d/sub/y.md', '/p/e/sub/y.md']
		]);
		expect(tabs.list.map((t) => [t.id, t.path, t.name])).toEqual([
			['/p/e/x.ts', '/p/e/x.ts', 'x.ts'],
			['/p/e/sub/y.md', '/p/e/sub/y.md', 'y.md'],
			['/p/dd/z.ts', '/p/dd/z.ts', 'z.ts'],
			['untitled:1', null, 'untitled 1']
		]);
		expect(tabs.activeId).toBe('/p/e/sub/y.md');
		expect(followed).toEqual([
			[{ id: '/p/d/x.ts', path: '/p/d/x.ts', origin: undefined }, '/p/e/x.ts'],
			[{ id: '/p/d/sub/y.md', path: '/p/d/sub/y.md', origin: undefined }, '/p/e/sub/y.md']
		]);
	});

	it('does not take over a tab already open at the target', () => {
		const { tabs, followed } = tabsOf([tab('/p/a'), tab('/p/b')], '/p/a');
		expect(moveTabPaths(tabs, '/p/a', '/p/b')).toEqual([]);
		expect(tabs.list.map((t) => t.id)).toEqual(['/p/a', '/p/b']);
		expect(followed).toEqual([]);
	});
});

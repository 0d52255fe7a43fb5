import { describe, expect, it } from 'vitest';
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

function tabsOf(list: TabRecord[], activeId: string | null) {
	const renamed: [string, string][] = [];
	let saved = 0;
	return {
		list,
		activeId,
		docs: { renameDoc: (a: string, b: string) => void renamed.push([a, b]) },
		saveList: () => void saved++,
		idChanged(oldId: string, newId: string) {
			if (this.activeId === oldId) this.activeId = newId;
		},
		get renamed() {
			return renamed;
		},
		get saved() {
			return saved;
		}
	};
}

describe('tabs follow a move', () => {
	it.each([
		['/p/a.txt', '/p/a.txt', '/p/b.txt', '/p/b.txt'],
		['/p/d/x.ts', '/p/d', '/p/e', '/p/e/x.ts'],
		['/p/dd/x.ts', '/p/d', '/p/e', null],
		['/p/d', '/p/d/x', '/p/y', null]
	])('%s after %s → %s is %s', (path, from, to, next) => expect(movedPath(path, from, to)).toBe(next));

	it('moves the file, the files inside a folder and the active place; leaves the rest', () => {
		const tabs = tabsOf([tab('/p/d/x.ts'), tab('/p/d/sub/y.md'), tab('/p/dd/z.ts'), tab(null)], '/p/d/sub/y.md');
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
		expect(tabs.renamed).toHaveLength(2);
		expect(tabs.saved).toBe(1);
	});

	it('does not take over a tab already open at the target', () => {
		const tabs = tabsOf([tab('/p/a'), tab('/p/b')], '/p/a');
		expect(moveTabPaths(tabs, '/p/a', '/p/b')).toEqual([]);
		expect(tabs.list.map((t) => t.id)).toEqual(['/p/a', '/p/b']);
		expect(tabs.saved).toBe(0);
	});
});

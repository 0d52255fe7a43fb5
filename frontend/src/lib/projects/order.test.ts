import { describe, expect, test } from 'vitest';
import { loadProjectOrder, orderProjects, pruneProjectOrder, togglePinned, touchProject, type ProjectOrder } from './order';
import { projectName, projectOf, rootFor } from './paths';

describe('project order', () => {
	test('the loader drops repeats, relative roots and odd times', () => {
		const text = JSON.stringify({ pinned: ['/b', '/b', 'rel'], workAt: { '/a': 5, '/c': -1, d: 9, '/e': 'x' } });
		expect(loadProjectOrder(text)).toEqual({ pinned: ['/b'], workAt: { '/a': 5 } });
		for (const bad of [null, '{', '[1]', '"x"']) expect(loadProjectOrder(bad)).toEqual({ pinned: [], workAt: {} });
	});

	test('pinned first, then the newest work, then the order they were added', () => {
		const projects = [{ root: '/A' }, { root: '/B' }, { root: '/C' }, { root: '/D' }];
		let order: ProjectOrder = { pinned: ['/B'], workAt: { '/A': 10, '/C': 20 } };
		expect(orderProjects(projects, order).map((p) => p.root)).toEqual(['/B', '/C', '/A', '/D']);
		order = togglePinned(order, '/A');
		expect(orderProjects(projects, order).map((p) => p.root)).toEqual(['/B', '/A', '/C', '/D']);
		expect(togglePinned(order, '/B').pinned).toEqual(['/A']);
	});

	test('pruning keeps open or pinned projects, newest first, at most 64', () => {
		const workAt: Record<string, number> = { '/closed': 99, '/pinned': 1 };
		for (let i = 0; i < 70; i++) workAt[`/p${i}`] = 100 + i;
		const open = Object.keys(workAt).filter((r) => r.startsWith('/p') && r !== '/pinned');
		const pruned = pruneProjectOrder({ pinned: ['/pinned'], workAt }, open);
		const roots = Object.keys(pruned.workAt);
		expect(roots).toHaveLength(64);
		expect(roots[0]).toBe('/p69');
		expect(roots).not.toContain('/closed');
		expect(touchProject(pruned, '/x', Number.NaN)).toBe(pruned);
	});
});

describe('paths', () => {
	test.each([
		{ path: '/a/b/c', roots: ['/a', '/a/b'], want: '/a/b' },
		{ path: '/a/bc', roots: ['/a/b'], want: null },
		{ path: '/a/bc', roots: ['/a/b', '/a'], want: '/a' },
		{ path: '/a/b', roots: ['/a/b'], want: '/a/b' }
	])('projectOf $path in $roots', ({ path, roots, want }) => expect(projectOf(path, roots)).toBe(want));

	// Outside every project the root is the parent folder, "/" itself for a file right under it:
	// a root that is the file confines its reads and writes to nothing.
	test.each([
		{ path: '/x/y.txt', roots: [], want: '/x' },
		{ path: '/y.txt', roots: [], want: '/' },
		{ path: '/y.txt', roots: ['/x'], want: '/' },
		{ path: '/.hidden', roots: [], want: '/' },
		{ path: '/', roots: [], want: '/' },
		{ path: '/p/src/a.ts', roots: ['/p'], want: '/p' },
		{ path: '/y.txt', roots: ['/'], want: '/' }
	])('rootFor $path in $roots', ({ path, roots, want }) => expect(rootFor(path, roots)).toBe(want));

	test('a project is named after its last folder', () => {
		expect(projectName('/home/u/demo')).toBe('demo');
		expect(projectName('/home/u/demo/')).toBe('demo');
		expect(projectName('/')).toBe('/');
	});
});

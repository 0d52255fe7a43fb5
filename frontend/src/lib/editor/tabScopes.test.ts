import { expect, test } from 'vitest';
import { tabScopes } from './tabScopes';

const tab = (path: string) => ({ id: path, path, name: path.slice(path.lastIndexOf('/') + 1) });

const express = { root: '/w/express', name: 'express' };

const rows: {
	name: string;
	tabs: { id: string; path: string | null; name: string }[];
	projects: { root: string; name: string }[];
	want: Record<string, string>;
}[] = [
	{
		name: 'one name twice in one project: the folders that differ',
		tabs: [tab('/w/express/lib/middleware/auth.js'), tab('/w/express/test/acceptance/auth.js'), tab('/w/express/index.js')],
		projects: [express],
		want: { '/w/express/lib/middleware/auth.js': 'middleware', '/w/express/test/acceptance/auth.js': 'acceptance' }
	},
	{
		name: 'one name in two projects: the projects',
		tabs: [tab('/w/express/lib/auth.js'), tab('/w/koa/lib/auth.js')],
		projects: [express, { root: '/w/koa', name: 'koa' }],
		want: { '/w/express/lib/auth.js': 'express', '/w/koa/lib/auth.js': 'koa' }
	},
	{
		name: 'three deep: as much of the folders as it takes',
		tabs: [tab('/p/a/x/y/index.ts'), tab('/p/b/x/y/index.ts')],
		projects: [{ root: '/p', name: 'p' }],
		want: { '/p/a/x/y/index.ts': 'a/x/y', '/p/b/x/y/index.ts': 'b/x/y' }
	},
	{
		name: 'a name that occurs once has no label',
		tabs: [tab('/p/src/main.ts'), tab('/p/README.md')],
		projects: [{ root: '/p', name: 'p' }],
		want: {}
	},
	{
		name: 'three of one name: the lone project by its name, the two of the other by their folders',
		tabs: [tab('/w/express/lib/router/index.js'), tab('/w/express/lib/view/index.js'), tab('/w/koa/index.js')],
		projects: [express, { root: '/w/koa', name: 'koa' }],
		want: { '/w/express/lib/router/index.js': 'router', '/w/express/lib/view/index.js': 'view', '/w/koa/index.js': 'koa' }
	},
	{
		name: 'a file at the project top is named by the project',
		tabs: [tab('/p/index.ts'), tab('/p/lib/index.ts')],
		projects: [{ root: '/p', name: 'p' }],
		want: { '/p/index.ts': 'p', '/p/lib/index.ts': 'lib' }
	},
	{
		// "lib" is the end of "test/lib" too: the shallower one is named by its whole folder.
		name: 'a folder that ends a deeper one',
		tabs: [tab('/p/lib/x.ts'), tab('/p/test/lib/x.ts')],
		projects: [{ root: '/p', name: 'p' }],
		want: { '/p/lib/x.ts': 'lib', '/p/test/lib/x.ts': 'test/lib' }
	},
	{
		name: 'two clones of one name, the same file in each: their folders from the top',
		tabs: [tab('/a/express/lib/x.js'), tab('/b/express/lib/x.js')],
		projects: [
			{ root: '/a/express', name: 'express' },
			{ root: '/b/express', name: 'express' }
		],
		want: { '/a/express/lib/x.js': 'a/express/lib', '/b/express/lib/x.js': 'b/express/lib' }
	},
	{
		name: 'outside every project: the folders',
		tabs: [tab('/q/lib/index.ts'), tab('/r/lib/index.ts'), tab('/p/index.ts')],
		projects: [{ root: '/p', name: 'p' }],
		want: { '/q/lib/index.ts': 'q/lib', '/r/lib/index.ts': 'r/lib', '/p/index.ts': 'p' }
	},
	{
		// The untitled tab counts for the name but has no path to be labelled by.
		name: 'a project beside a folder outside, and an untitled tab of the name',
		tabs: [tab('/p/a/index.ts'), tab('/q/lib/index.ts'), tab('/p/main.ts'), { id: 'untitled:1', path: null, name: 'index.ts' }],
		projects: [{ root: '/p', name: 'p' }],
		want: { '/p/a/index.ts': 'p', '/q/lib/index.ts': 'lib' }
	},
	{
		// Notes are named after their titles: two of one title may share a folder.
		name: 'two notes of one title in one folder: their files',
		tabs: [
			{ id: '/p/.kivo-context/plan.md', path: '/p/.kivo-context/plan.md', name: 'Plan' },
			{ id: '/p/.kivo-context/plan-2.md', path: '/p/.kivo-context/plan-2.md', name: 'Plan' }
		],
		projects: [{ root: '/p', name: 'p' }],
		want: { '/p/.kivo-context/plan.md': 'plan.md', '/p/.kivo-context/plan-2.md': 'plan-2.md' }
	},
	{
		// A project's root is a whole folder: /w/express-old is not inside /w/express.
		name: 'a root that begins another folder name',
		tabs: [tab('/w/express/auth.js'), tab('/w/express-old/auth.js')],
		projects: [express],
		want: { '/w/express/auth.js': 'express', '/w/express-old/auth.js': 'express-old' }
	}
];

test.each(rows)('$name', ({ tabs, projects, want }) => {
	expect(Object.fromEntries(tabScopes(tabs, projects))).toEqual(want);
});

test('every label tells the tabs of one name apart', () => {
	for (const { tabs, projects } of rows) {
		const scopes = tabScopes(tabs, projects);
		const seen = new Map<string, string>();
		for (const t of tabs) {
			const scope = scopes.get(t.id);
			if (scope === undefined) continue;
			const key = `${t.name} ${scope}`;
			expect(seen.get(key), key).toBeUndefined();
			seen.set(key, t.id);
		}
	}
});

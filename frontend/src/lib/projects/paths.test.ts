import { expect, test } from 'vitest';
import { namedAsOpened } from './paths';

const roots = [
	{ root: '/home/u/proj', real: '/data/src/proj' },
	{ root: '/home/u/plain', real: '/home/u/plain' },
	// A second project inside the real folder of the first, by a link of its own.
	{ root: '/home/u/inner', real: '/data/src/proj/packages/inner' }
];

test.each([
	{ name: 'a file by the real path', path: '/data/src/proj/a.ts', want: '/home/u/proj/a.ts' },
	{ name: 'the real root itself', path: '/data/src/proj', want: '/home/u/proj' },
	{ name: 'already under the root as opened', path: '/home/u/proj/a.ts', want: '/home/u/proj/a.ts' },
	{ name: 'the longest real root wins', path: '/data/src/proj/packages/inner/x.ts', want: '/home/u/inner/x.ts' },
	{ name: 'a name that only starts alike', path: '/data/src/project/a.ts', want: '/data/src/project/a.ts' },
	{ name: 'under no project', path: '/tmp/a.ts', want: '/tmp/a.ts' },
	{ name: 'a root without another name', path: '/home/u/plain/a.ts', want: '/home/u/plain/a.ts' }
])('$name', ({ path, want }) => {
	expect(namedAsOpened(path, roots)).toBe(want);
});

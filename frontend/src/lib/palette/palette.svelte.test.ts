import { describe, expect, test } from 'vitest';
import { Palette } from './palette.svelte';

function setup(lists: Record<string, string[] | Error>) {
	const calls: string[] = [];
	let now = 1_000;
	let roots = Object.keys(lists);
	const palette = new Palette({
		roots: () => roots,
		privateNotes: () => ['/notes/private.md'],
		listFiles: async (root, max) => {
			calls.push(`${root}:${max}`);
			const answer = lists[root];
			if (answer instanceof Error) throw answer;
			return answer;
		},
		now: () => now
	});
	return {
		palette,
		calls,
		advance: (ms: number) => (now += ms),
		setRoots: (r: string[]) => (roots = r)
	};
}

describe('Palette', () => {
	test('opens with the roots in order and the private notes last', async () => {
		const { palette } = setup({ '/a': ['/a/1'], '/b': ['/b/2'] });
		await palette.show('');
		expect(palette.open).toBe(true);
		expect(palette.query).toBe('');
		expect(palette.files).toEqual(['/a/1', '/b/2', '/notes/private.md']);
	});

	test('a second opening within 20 s lists nothing again; a change on disk or the age does', async () => {
		const { palette, calls, advance } = setup({ '/a': ['/a/1'] });
		await palette.show('');
		await palette.show('>');
		expect(calls).toEqual(['/a:20000']);
		expect(palette.query).toBe('>');
		palette.rootChanged('/a');
		await palette.show('');
		expect(calls).toHaveLength(2);
		advance(20_000);
		await palette.show('');
		expect(calls).toHaveLength(3);
	});

	test('a root that fails lists no files, the others still do', async () => {
		const { palette, calls } = setup({ '/bad': new Error('gone'), '/a': ['/a/1'] });
		await palette.show('');
		expect(palette.files).toEqual(['/a/1', '/notes/private.md']);
		await palette.show('');
		expect(calls).toHaveLength(2);
	});

	test('without projects there are no files', async () => {
		const { palette, setRoots } = setup({ '/a': ['/a/1'] });
		await palette.show('');
		setRoots([]);
		await palette.show('');
		expect(palette.files).toEqual([]);
	});

	test('lists that answer after the palette closed change nothing', async () => {
		const { palette } = setup({ '/a': ['/a/1'] });
		const shown = palette.show('');
		palette.close();
		await shown;
		expect(palette.files).toEqual([]);
	});
});

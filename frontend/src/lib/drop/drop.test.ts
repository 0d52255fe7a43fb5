import { describe, expect, test } from 'vitest';
import { dropHandler, type DropDeps } from './dropHandler';
import { dropTargetDir, isContextKind, NO_PLACE, pagePosition, placesAt } from './dropPlaces';
import { parseDropEvent } from './dragDrop';

describe('pagePosition', () => {
	const view = { innerWidth: 1500, innerHeight: 900, devicePixelRatio: 2 };
	test.each([
		{ name: 'inside the window as it is', x: 700, y: 300, want: { x: 700, y: 300 } },
		{ name: 'beyond it in device pixels', x: 3000, y: 1800, want: { x: 1500, y: 900 } },
		{ name: 'on the edge as it is', x: 1500, y: 900, want: { x: 1500, y: 900 } }
	])('$name', ({ x, y, want }) => expect(pagePosition(x, y, view)).toEqual(want));
	test('no ratio counts as 1', () => expect(pagePosition(3000, 10, { innerWidth: 10, innerHeight: 10 })).toEqual({ x: 3000, y: 10 }));
});

/** An element inside the given selectors, with the attributes of the innermost marked one. */
const at = (inside: string[], dropDir?: string) => ({
	closest: (sel: string) =>
		inside.some((s) => sel.includes(s)) || (sel === '[data-drop-dir]' && dropDir)
			? ({ getAttribute: () => dropDir ?? null } as unknown as Element)
			: null
});

describe('places', () => {
	test.each([
		{ name: 'the project column', el: at(['.right-col']), places: { ...NO_PLACE, projects: true }, dir: null },
		{ name: 'the context pane', el: at(['[data-context-drop]', '.sidebar']), places: { ...NO_PLACE, context: true }, dir: '/p' },
		{ name: 'the conversation', el: at(['.conv-wrap']), places: { ...NO_PLACE, conversation: true }, dir: null },
		{ name: 'a tree folder', el: at(['.sidebar'], '/p/src'), places: NO_PLACE, dir: '/p/src' },
		{ name: 'the sidebar’s empty space', el: at(['.sidebar']), places: NO_PLACE, dir: '/p' },
		{ name: 'the editor', el: at(['.editor-card']), places: NO_PLACE, dir: null },
		{ name: 'nothing', el: null, places: NO_PLACE, dir: null }
	])('$name', ({ el, places, dir }) => {
		expect(placesAt(el)).toEqual(places);
		expect(dropTargetDir(el, '/p')).toBe(dir);
	});

	test.each([
		['/a/shot.PNG', true],
		['/a/table.csv', true],
		['/a/report.pdf', true],
		['/a/main.ts', false],
		['/a/.png', false],
		['/a/archive.zip', false]
	])('%s is of a context kind: %s', (path, want) => expect(isContextKind(path)).toBe(want));
});

function deps(over: Partial<DropDeps> = {}) {
	const log: string[] = [];
	const d: DropDeps = {
		openProject: async (p) => log.push(`open ${p}`),
		activeRoot: () => '/p',
		hasActiveSession: () => true,
		addContextFiles: async (paths) => {
			log.push(`context ${paths.join(',')}`);
			return paths.map((p) => `/p/.kivo-context/${p.slice(p.lastIndexOf('/') + 1)}`);
		},
		referToConversation: (paths) => log.push(`refer ${paths.join(',')}`),
		projectOf: (path) => (path.startsWith('/p') ? '/p' : null),
		copyInto: async (sources, dir, root) => {
			log.push(`copy ${sources.join(',')} -> ${dir} in ${root}`);
			return sources.map((s) => `${dir}/${s.slice(s.lastIndexOf('/') + 1)}`);
		},
		copied: (created, dir) => log.push(`copied ${created.length} into ${dir}`),
		copyFailed: (error) => log.push(`failed ${error}`),
		...over
	};
	return { d, log };
}

describe('dropHandler', () => {
	test('folders dropped on the project column open in turn', async () => {
		const { d, log } = deps();
		await dropHandler(['/x/one', '/x/two'], { ...NO_PLACE, projects: true }, null, d);
		expect(log).toEqual(['open /x/one', 'open /x/two']);
	});

	test('the conversation mentions the image’s context copy, then the project file; outside files are left out', async () => {
		const { d, log } = deps();
		await dropHandler(['/desk/pic.png', '/p/src/a.ts', '/desk/notes.sh'], { ...NO_PLACE, conversation: true }, null, d);
		expect(log).toEqual(['context /desk/pic.png', 'refer /p/.kivo-context/pic.png,/p/src/a.ts']);
	});

	test('the conversation without an active session takes nothing', async () => {
		const { d, log } = deps({ hasActiveSession: () => false });
		await dropHandler(['/p/a.ts'], { ...NO_PLACE, conversation: true }, null, d);
		expect(log).toEqual([]);
	});

	test('the context pane adds the files', async () => {
		const { d, log } = deps();
		await dropHandler(['/desk/a.pdf'], { ...NO_PLACE, context: true }, '/p', d);
		expect(log).toEqual(['context /desk/a.pdf']);
	});

	test('a folder receives a copy', async () => {
		const { d, log } = deps();
		await dropHandler(['/desk/a.txt', '/desk/b'], NO_PLACE, '/p/src', d);
		expect(log).toEqual(['copy /desk/a.txt,/desk/b -> /p/src in /p', 'copied 2 into /p/src']);
	});

	test.each([
		{ name: 'no folder', dir: null },
		{ name: 'a folder of no open project', dir: '/elsewhere' }
	])('$name: nothing', async ({ dir }) => {
		const { d, log } = deps();
		await dropHandler(['/desk/a.txt'], NO_PLACE, dir, d);
		expect(log).toEqual([]);
	});

	test('a failed copy says why', async () => {
		const { d, log } = deps({
			copyInto: async () => {
				throw 'into-itself';
			}
		});
		await dropHandler(['/p/src'], NO_PLACE, '/p/src/lib', d);
		expect(log).toEqual(['failed into-itself']);
	});

	test('no paths do nothing', async () => {
		const { d, log } = deps();
		await dropHandler([], { ...NO_PLACE, projects: true }, null, d);
		expect(log).toEqual([]);
	});
});

describe('parseDropEvent', () => {
	test.each([
		{ name: 'a drop', payload: { phase: 'drop', paths: ['/a', 'rel', 3], x: 5, y: 6 }, want: { phase: 'drop', paths: ['/a'], x: 5, y: 6 } },
		{ name: 'an unknown phase', payload: { phase: 'hover' }, want: null },
		{ name: 'nothing', payload: null, want: null }
	])('$name', ({ payload, want }) => expect(parseDropEvent(payload)).toEqual(want));
});

import { afterEach, beforeAll, beforeEach, expect, test } from 'vitest';
import { documentsChunk } from '../editor/documentsChunk';
import { Tabs } from '../editor/tabs.svelte';
import { RecentWrites } from '../files/recentWrites';
import { fileAnswer, installFakeBridge, type FakeBridge } from '../ipc/fake';
import { Projects } from './projects.svelte';

// A project added through a symbolic link: its tree names files under the link, while an agent's
// working folder or a file chooser may name the same file by its real path. Either way the file
// has one tab, named under the project as the user opened it.

const LINK = '/home/u/proj';
const REAL = '/data/src/proj';

let bridge: FakeBridge;
let restore: () => void;

beforeAll(() => documentsChunk.load());

beforeEach(() => {
	({ bridge, restore } = installFakeBridge());
	for (const cmd of ['frontend_log', 'git_branch']) bridge.resolve(cmd, null);
	bridge.resolve('list_dir', []);
	bridge.answer('canonical_path', ({ path }) => (path === LINK ? REAL : path));
	bridge.answer('read_file', (args) => fileAnswer('text\n', args));
});

afterEach(() => restore());

async function openLinkedProject() {
	const noop = () => {};
	const projects = new Projects({
		store: null,
		isRestoring: () => false,
		hideTerminal: noop,
		sessionCount: () => 0,
		events: { opened: noop, refreshing: noop, switching: noop, activated: noop, closing: noop, topListed: noop }
	});
	await projects.openProject(LINK, false);
	// The real path is asked for once the project is added.
	await new Promise((resolve) => setTimeout(resolve, 0));
	const tabs = new Tabs({
		expandEditor: noop,
		writer: { recentWrites: new RecentWrites(), rootFor: (path) => projects.rootFor(path) },
		asOpened: (path) => projects.asOpened(path)
	});
	return { projects, tabs };
}

test.each([
	{ name: 'the tree, then an agent by the real path', first: `${LINK}/src/a.ts`, second: `${REAL}/src/a.ts` },
	{ name: 'the real path first, then the tree', first: `${REAL}/src/a.ts`, second: `${LINK}/src/a.ts` }
])('$name: one tab, named under the link', async ({ first, second }) => {
	const { tabs } = await openLinkedProject();
	await tabs.openFile(first);
	await tabs.openFile(second);
	expect(tabs.list.map((t) => t.id)).toEqual([`${LINK}/src/a.ts`]);
	expect(tabs.activeId).toBe(`${LINK}/src/a.ts`);
	expect(bridge.callsOf('read_file')).toEqual([expect.objectContaining({ path: `${LINK}/src/a.ts`, root: LINK })]);
});

test('a path outside the project keeps its name, and a closed project names nothing', async () => {
	const { projects, tabs } = await openLinkedProject();
	expect(projects.asOpened('/data/src/other/b.ts')).toBe('/data/src/other/b.ts');
	expect(projects.asOpened(`${REAL}x/b.ts`)).toBe(`${REAL}x/b.ts`);
	await projects.closeProject(projects.list[0].id);
	await tabs.openFile(`${REAL}/src/a.ts`);
	expect(tabs.list.map((t) => t.id)).toEqual([`${REAL}/src/a.ts`]);
});

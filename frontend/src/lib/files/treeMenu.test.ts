import { afterEach, beforeEach, expect, test, vi, type MockInstance } from 'vitest';
import { prompt, question } from '../dialogs/dialogs.svelte';
import { setLang } from '../i18n/i18n.svelte';
import { installFakeBridge, type FakeBridge } from '../ipc/fake';
import type { DirEntry } from '../projects/types';
import { toasts } from '../toast/toasts.svelte';
import { RecentWrites } from './recentWrites';
import { refuseShownPath, runTreeAction, treeMenuItems, type TreeMenuDeps } from './treeMenu';

// An entry whose name on disk is not UTF-8 is listed by a shown name that leads to no file: every
// action on it says so in words, before any command is called with that name.

let bridge: FakeBridge;
let restore: () => void;
let opened: string[];
let shown: MockInstance<typeof toasts.show>;

const deps = (): TreeMenuDeps => ({
	projectOf: () => '/p',
	openFile: (path) => void opened.push(path),
	refreshTree: () => {},
	renamedPath: () => {},
	trashedPath: () => {},
	recentWrites: new RecentWrites()
});

const file: DirEntry = { name: 'caf\uFFFD.txt', path: '/p/caf\uFFFD.txt', is_dir: false, name_not_utf8: true };
const folder: DirEntry = { name: 'd\uFFFD', path: '/p/d\uFFFD', is_dir: true, name_not_utf8: true };
const SENTENCE = 'Operation failed: Kivo cannot use names that are not valid UTF-8';

beforeEach(() => {
	({ bridge, restore } = installFakeBridge());
	opened = [];
	shown = vi.spyOn(toasts, 'show');
});

afterEach(() => {
	prompt.cancel();
	shown.mockRestore();
	toasts.dispose();
	setLang('en');
	restore();
});

const shownToasts = () => shown.mock.calls.map(([message]) => message);

const rows = [
	...treeMenuItems(file).map((item) => ({ entry: file, id: item.id })),
	...treeMenuItems(folder).map((item) => ({ entry: folder, id: item.id }))
].filter(({ entry, id }) => entry.is_dir || (id !== 'new-file' && id !== 'new-folder'));

test.each(rows)('$id on $entry.name says why and calls nothing', ({ entry, id }) => {
	runTreeAction(deps(), id, entry);
	expect(shownToasts()).toEqual([SENTENCE]);
	expect(bridge.calls).toEqual([]);
	expect(prompt.open).toBe(false);
	expect(question.open).toBe(false);
	expect(opened).toEqual([]);
});

test('a new file beside such a file goes into its folder, whose path is real', async () => {
	bridge.resolve('create_entry', null);
	runTreeAction(deps(), 'new-file', file);
	expect(prompt.open).toBe(true);
	prompt.confirm('fresh.txt');
	await new Promise((resolve) => setTimeout(resolve, 0));
	expect(bridge.callsOf('create_entry')).toEqual([{ path: '/p/fresh.txt', root: '/p', isDir: false }]);
	expect(shownToasts()).toEqual([]);
});

test("the row's copy button says why instead of copying the shown path, in Czech too", () => {
	setLang('cs');
	expect(refuseShownPath(file)).toBe(true);
	expect(shownToasts()).toEqual(['Operace selhala: Kivo neumí pracovat s názvy, které nejsou platné UTF-8']);
	expect(bridge.calls).toEqual([]);
});

test('an ordinary entry is left to the quiet copy', () => {
	expect(refuseShownPath({ name: 'a.txt', path: '/p/a.txt', is_dir: false })).toBe(false);
	expect(shownToasts()).toEqual([]);
	expect(bridge.calls).toEqual([]);
});

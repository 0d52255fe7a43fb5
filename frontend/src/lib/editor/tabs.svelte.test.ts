import { undoDepth } from '@codemirror/commands';
import { mapStore } from '../prefs/mapStore';
import { language } from '@codemirror/language';
import { EditorView } from '@codemirror/view';
import { afterEach, beforeAll, beforeEach, expect, test, vi } from 'vitest';
import { openErrorReason } from '../files/openError';
import { RecentWrites } from '../files/recentWrites';
import { translate } from '../i18n/i18n.svelte';
import { fileAnswer, installFakeBridge, type FakeBridge } from '../ipc/fake';
import { toasts } from '../toast/toasts.svelte';
import { LARGE_DOCUMENT } from './extensions/windowHighlight';
import { documentsChunk } from './documentsChunk';
import { languageFor } from './languages';
import { HEAD_BYTES, Tabs } from './tabs.svelte';

// A long file shows its first part while the whole is read; only the whole may be edited or
// saved, and a whole read that fails leaves nothing of the file to edit.

const PATH = '/p/big.ts';
const line = (i: number) => `export const v${i} = ${i};\n`;
const LONG = Array.from({ length: 8000 }, (_, i) => line(i)).join('');

let bridge: FakeBridge;
let restore: () => void;
let disk: Map<string, string>;
/** Whole reads wait here until the test lets them answer. */
let held: { path: string; release: () => void }[];
let tabs: Tabs;

// The editor as the page has it once a file opens: loaded in a pause after the first paint.
beforeAll(() => documentsChunk.load());

beforeEach(() => {
	({ bridge, restore } = installFakeBridge());
	bridge.resolve('frontend_log', null);
	disk = new Map([
		[PATH, LONG],
		['/p/small.ts', 'small\n']
	]);
	held = [];
	bridge.answer('read_file', async (args) => {
		const path = args.path as string;
		if (args.head === undefined) await new Promise<void>((release) => held.push({ path, release }));
		const text = disk.get(path);
		if (text === undefined) throw 'No such file or directory (os error 2)';
		if (text.includes('\xff')) throw 'not-utf8';
		return fileAnswer(text, args);
	});
	bridge.answer('write_file', ({ path, contents }) => void disk.set(path as string, contents as string));
	tabs = new Tabs({ expandEditor: () => {}, writer: { recentWrites: new RecentWrites(), rootFor: () => '/p' } });
});

afterEach(() => {
	toasts.dispose();
	restore();
});

/** Lets the held whole reads answer and the open finish. */
async function answerWhole(opening: Promise<void>): Promise<void> {
	await until(() => held.length > 0);
	for (const h of held.splice(0)) h.release();
	await opening;
}

/** Waits for `ok` on the clock, not a count of turns: a cold import of the editor's chunk on a
 * loaded machine takes far longer than a few hundred timer turns. */
async function until(ok: () => boolean): Promise<void> {
	await vi.waitFor(() => expect(ok()).toBe(true), { timeout: 10_000, interval: 1 });
}

const state = () => tabs.docs.state(PATH)!;
const head = LONG.slice(0, LONG.lastIndexOf('\n', HEAD_BYTES - 1) + 1);

test('a long file shows its head unable to be edited or saved, then the whole, editable and clean', async () => {
	const opening = tabs.openFile(PATH);
	await until(() => tabs.byId(PATH) !== undefined && held.length > 0);
	expect(tabs.activeId).toBe(PATH);
	expect(tabs.docs.textOf(tabs.byId(PATH)!.id)).toBe(head);
	expect(state().readOnly).toBe(true);
	expect(state().facet(EditorView.editable)).toBe(false);
	expect(await tabs.saving.saveActive()).toBe(false);
	expect(bridge.callsOf('write_file')).toEqual([]);

	await answerWhole(opening);
	const tab = tabs.byId(PATH)!;
	expect(tabs.docs.textOf(tab.id)).toBe(LONG);
	expect(tab.dirty).toBe(false);
	expect(state().readOnly).toBe(false);
	expect(state().facet(EditorView.editable)).toBe(true);
	expect(state().selection.main.head).toBe(0);
	// Nothing to undo: the history starts from the whole text.
	expect(undoDepth(state())).toBe(0);
	expect(await tabs.saving.saveActive()).toBe(true);
	expect(disk.get(PATH)).toBe(LONG);
});

test('a file that changed between the two reads takes the whole read', async () => {
	const opening = tabs.openFile(PATH);
	await until(() => held.length > 0);
	const changed = 'rewritten\n' + LONG.slice(20);
	disk.set(PATH, changed);
	await answerWhole(opening);
	expect(tabs.docs.textOf(tabs.byId(PATH)!.id)).toBe(changed);
	expect(tabs.byId(PATH)!.dirty).toBe(false);
	expect(undoDepth(state())).toBe(0);
});

test.each([
	{ name: 'ill-formed text past the head', spoil: () => disk.set(PATH, LONG + '\xff'), error: 'not-utf8' },
	{ name: 'the file deleted', spoil: () => disk.delete(PATH), error: 'No such file or directory (os error 2)' }
])('a whole read that fails after the head closes the tab with the error: $name', async ({ spoil, error }) => {
	const opening = tabs.openFile('/p/small.ts').then(() => tabs.openFile(PATH));
	await until(() => held.length > 0);
	spoil();
	await answerWhole(opening);
	expect(tabs.byId(PATH)).toBeUndefined();
	expect(tabs.docs.has(PATH)).toBe(false);
	expect(tabs.activeId).toBe('/p/small.ts');
	// The message an open of the whole file alone gives.
	const messages = [toasts.current, ...toasts.waiting].map((t) => t?.message);
	expect(messages.at(-1)).toBe(translate('openFailed', { name: 'big.ts', reason: openErrorReason(error) }));
});

test('a tab closed while the whole is read stays closed, and opens again afresh', async () => {
	const first = tabs.openFile(PATH);
	await until(() => held.length > 0);
	await tabs.closing.close(PATH);
	const release = held.splice(0);
	// Opening it again is not swallowed by the read still on its way.
	const second = tabs.openFile(PATH);
	await until(() => held.length > 0);
	for (const h of release) h.release();
	await first;
	expect(tabs.docs.isHead(PATH)).toBe(true);
	disk.set(PATH, LONG + line(8000));
	await answerWhole(second);
	expect(tabs.docs.textOf(tabs.byId(PATH)!.id)).toBe(LONG + line(8000));
});

test('a very large file is coloured as the whole will be even when its grammar loads while the head shows', async () => {
	const huge = LONG.repeat(6);
	expect(huge.length).toBeGreaterThan(LARGE_DOCUMENT);
	disk.set('/p/huge.ts', huge);
	const opening = tabs.openFile('/p/huge.ts');
	await until(() => held.length > 0);
	await languageFor('/p/huge.ts')!.load();
	await new Promise((r) => setTimeout(r, 0));
	await answerWhole(opening);
	// By the lines in view, not a parse of all of it: the grammar is no language of the state.
	expect(tabs.docs.state('/p/huge.ts')!.facet(language)).toBe(null);
});

test('a small file is read once, whole', async () => {
	await tabs.openFile('/p/small.ts');
	expect(bridge.callsOf('read_file')).toEqual([{ path: '/p/small.ts', root: '/p', head: HEAD_BYTES, fingerprint: true }]);
	expect(tabs.docs.textOf(tabs.byId('/p/small.ts')!.id)).toBe('small\n');
	expect(tabs.docs.state('/p/small.ts')!.readOnly).toBe(false);
});

test('a tab knows what its file held when last read whole or written, until the tab closes', async () => {
	await tabs.openFile('/p/small.ts');
	expect(tabs.onDisk.get('/p/small.ts')).toBe('small\n');

	// A long file's head is not what the file holds: only the whole read counts.
	const opening = tabs.openFile(PATH);
	await until(() => held.length > 0);
	expect(tabs.onDisk.get(PATH)).toBeUndefined();
	await answerWhole(opening);
	expect(tabs.onDisk.get(PATH)).toBe(LONG);

	const small = tabs.byId('/p/small.ts')!;
	tabs.activateTab(small.id);
	tabs.saving.takeDiskText(small, { text: 'from disk\n', base: null });
	expect(tabs.onDisk.get('/p/small.ts')).toBe('from disk\n');
	expect(tabs.docs.textOf(small.id)).toBe('from disk\n');

	disk.set('/p/small.ts', 'theirs\n');
	const loading = tabs.saving.loadFromDisk(small.id);
	await until(() => held.length > 0);
	for (const h of held.splice(0)) h.release();
	await loading;
	expect(tabs.onDisk.get('/p/small.ts')).toBe('theirs\n');

	await tabs.closing.close(PATH);
	expect(tabs.onDisk.get(PATH)).toBeUndefined();
});

test('the start without a session reopens the first thirty stored tabs that are not stale', async () => {
	const now = Date.now();
	// Forty files: every other one of the first twenty was last seen eight days ago, one opens
	// in another application; neither counts towards the thirty.
	const paths = Array.from({ length: 40 }, (_, i) => `/p/f${i}.ts`);
	paths.splice(3, 0, '/p/sheet.xlsx');
	for (const p of paths) disk.set(p, 'text\n');
	const seen = Object.fromEntries(paths.slice(0, 20).map((p, i) => [p, i % 2 ? now - 8 * 86_400_000 : now]));
	const map = new Map([
		['kivo:tabs', JSON.stringify({ paths, active: null })],
		['kivo:tabSeen', JSON.stringify(seen)]
	]);
	bridge.answer('read_file', (args) => fileAnswer(disk.get(args.path as string)!, args));
	const store = mapStore(map);
	const reopening = new Tabs({ expandEditor: () => {}, writer: { recentWrites: new RecentWrites(), rootFor: () => '/p' }, store });
	await reopening.restoring.reopenStored();
	const fresh = paths.filter((p, i) => !p.endsWith('.xlsx') && !(i < 20 && seen[p] !== now));
	expect(reopening.list.map((t) => t.path)).toEqual(fresh.slice(0, 30));
	expect(bridge.callsOf('open_with_default')).toEqual([]);
});

test.each([
	{ name: 'its file renamed', from: '/p/sub/a.ts', to: '/p/sub/b.ts' },
	{ name: 'its folder moved', from: '/p/sub', to: '/p/other/sub2' }
])('a tab follows $name with its text, its file’s text, its stored draft and the active place', async ({ from, to }) => {
	const moves: [string, string][] = [];
	const map = new Map<string, string>();
	tabs = new Tabs({
		expandEditor: () => {},
		writer: { recentWrites: new RecentWrites(), rootFor: () => '/p' },
		store: mapStore(map),
		draftMoved: (a, b) => moves.push([a, b])
	});
	tabs.storage.allow();
	disk.set('/p/sub/a.ts', 'on disk\n');
	disk.set('/p/sub/c.ts', 'c\n');
	await tabs.openFile('/p/sub/c.ts');
	await tabs.openFile('/p/sub/a.ts');
	const tab = tabs.byId('/p/sub/a.ts')!;
	tabs.docs.setDraft(tab.id, 'edited\n');
	tabs.marks.markDirty(tab);

	const next = to.endsWith('.ts') ? to : `${to}/a.ts`;
	const moved = tabs.movePath(from, to);
	expect(moved).toContainEqual(['/p/sub/a.ts', next]);
	expect([tab.id, tab.path, tab.name, tab.dirty]).toEqual([next, next, next.slice(next.lastIndexOf('/') + 1), true]);
	expect(tabs.activeId).toBe(next);
	expect(tabs.docs.textOf(next)).toBe('edited\n');
	// What the file held goes with it: the file under its new name holds the same text.
	expect(tabs.onDisk.get(next)).toBe('on disk\n');
	expect(tabs.onDisk.get('/p/sub/a.ts')).toBeUndefined();
	expect(moves).toContainEqual(['/p/sub/a.ts', next]);
	// The folder's other tab went along; a file's rename took only its own tab.
	expect(tabs.byId('/p/sub/c.ts') === undefined).toBe(from === '/p/sub');
	expect(JSON.parse(map.get('kivo:tabs')!).paths).toContain(next);
});

test('an untitled tab holding a gone file’s draft takes a path with its stored draft, and is that file’s no more', () => {
	const moves: [string, string][] = [];
	tabs = new Tabs({
		expandEditor: () => {},
		writer: { recentWrites: new RecentWrites(), rootFor: () => '/p' },
		draftMoved: (a, b) => moves.push([a, b])
	});
	const id = tabs.newUntitled('lost.ts', 'kept\n', '/p/gone/lost.ts');
	const tab = tabs.byId(id)!;
	tabs.marks.markDirty(tab);
	tabs.marks.markGone(tab);
	tabs.marks.move(tab, '/p/found.ts', 'found.ts');
	expect([tab.id, tab.path, tab.name, tab.origin]).toEqual(['/p/found.ts', '/p/found.ts', 'found.ts', undefined]);
	expect(tabs.activeId).toBe('/p/found.ts');
	expect(tabs.docs.textOf('/p/found.ts')).toBe('kept\n');
	expect(moves).toEqual([['/p/gone/lost.ts', '/p/found.ts']]);
});

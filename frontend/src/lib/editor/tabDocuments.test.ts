import { undoDepth } from '@codemirror/commands';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { RecentWrites } from '../files/recentWrites';
import { translate } from '../i18n/i18n.svelte';
import { fileAnswer, installFakeBridge, type FakeBridge } from '../ipc/fake';
import { LazyModule } from '../lazy/lazyModule.svelte';
import { toasts } from '../toast/toasts.svelte';
import type { DocumentsModule } from './documentsChunk';
import { HEAD_BYTES, Tabs } from './tabs.svelte';

// The editor's chunk loads when a tab is first shown: until it is there, tabs open, restore,
// hold their drafts, save and close as they do with it, and it then shows the active one.

let bridge: FakeBridge;
let restore: () => void;
let disk: Map<string, string>;
/** Whole reads of long files wait here until the test lets them answer. */
let held: (() => void)[];
let editor: ReturnType<typeof heldEditor>;
let tabs: Tabs;

/** The editor's chunk, arriving when the test says so; `failures` loads fail first. */
function heldEditor(failures = 0) {
	let arrive = () => {};
	let arrived = new Promise<void>((resolve) => (arrive = resolve));
	let loads = 0;
	const module = new LazyModule<DocumentsModule>(async () => {
		loads++;
		await arrived;
		if (failures-- > 0) {
			arrived = new Promise<void>((resolve) => (arrive = resolve));
			throw new Error('chunk missing');
		}
		return import('./documentEditor');
	});
	return { module, arrive: () => arrive(), loads: () => loads };
}

const LONG = Array.from({ length: 4000 }, (_, i) => `export const v${i} = ${i};\n`).join('');

beforeEach(() => {
	({ bridge, restore } = installFakeBridge());
	bridge.resolve('frontend_log', null);
	disk = new Map([
		['/p/a.ts', 'a\n'],
		['/p/b.ts', 'b\r\nline\r\n'],
		['/p/long.ts', LONG]
	]);
	held = [];
	bridge.answer('read_file', async (args) => {
		const text = disk.get(args.path as string);
		if (text === undefined) throw 'No such file or directory (os error 2)';
		if (args.head === undefined && text.length > HEAD_BYTES) await new Promise<void>((release) => held.push(release));
		return fileAnswer(text, args);
	});
	bridge.answer('write_file', ({ path, contents }) => void disk.set(path as string, contents as string));
	editor = heldEditor();
	tabs = new Tabs({
		expandEditor: () => {},
		writer: { recentWrites: new RecentWrites(), rootFor: () => '/p' },
		editorModule: editor.module
	});
});

afterEach(() => {
	toasts.dispose();
	restore();
});

/** Waits for `ok` on the clock, not a count of turns: a cold import of the editor's chunk on a
 * loaded machine takes far longer than a few hundred timer turns. */
async function until(ok: () => boolean): Promise<void> {
	await vi.waitFor(() => expect(ok()).toBe(true), { timeout: 10_000, interval: 1 });
}

const text = (id: string) => tabs.docs.textOf(tabs.byId(id)!.id);
const shownText = () => tabs.docs.state(tabs.docs.shown!)?.doc.toString();

test('a file opened before the editor loaded is a tab that saves, and shows once it arrives', async () => {
	await tabs.openFile('/p/a.ts');
	await tabs.openFile('/p/b.ts');
	expect(tabs.docs.loaded).toBe(false);
	expect(tabs.list.map((t) => t.id)).toEqual(['/p/a.ts', '/p/b.ts']);
	expect(tabs.activeId).toBe('/p/b.ts');
	expect(text('/p/b.ts')).toBe('b\r\nline\r\n');
	expect(await tabs.saving.saveActive()).toBe(true);
	expect(disk.get('/p/b.ts')).toBe('b\r\nline\r\n');
	await tabs.closing.close('/p/b.ts');
	expect(tabs.activeId).toBe('/p/a.ts');
	// One load, however many tabs asked for it.
	expect(editor.loads()).toBe(1);

	editor.arrive();
	await until(() => tabs.docs.loaded);
	expect(tabs.docs.shown).toBe('/p/a.ts');
	expect(shownText()).toBe('a\n');
	expect(tabs.docs.has('/p/b.ts')).toBe(false);
	await tabs.openFile('/p/b.ts');
	expect(shownText()).toBe('b\nline\n');
	expect(text('/p/b.ts')).toBe('b\r\nline\r\n');
});

test('restored drafts are dirty, saved and kept as undoable edits while the editor loads', async () => {
	const later = { bytes: 8, text: async () => 'b stored\n' };
	const drafts = await tabs.restoring.restore(
		[
			{ path: '/p/a.ts', draft: 'a typed\n' },
			{ path: '/p/b.ts', draft: null },
			{ path: '/p/gone.ts', draft: 'kept\n' }
		],
		'/p/a.ts',
		{ rootFor: () => '/p', opened: Promise.resolve(), laterDraft: (i) => (i === 1 ? later : null) }
	);
	expect(drafts).toBe(3);
	expect(tabs.docs.loaded).toBe(false);
	expect(tabs.list.map((t) => [t.name, t.dirty])).toEqual([
		['a.ts', true],
		['b.ts', true],
		['gone.ts', true]
	]);
	expect(tabs.activeId).toBe('/p/a.ts');
	expect(text('/p/a.ts')).toBe('a typed\n');
	expect(tabs.docs.draftStored(tabs.byId('/p/b.ts')!.id)).toBe(true);
	// What a session save reads: the same version until the text changes, the text in stretches.
	const a = tabs.byId('/p/a.ts')!;
	const version = tabs.docs.version(a.id);
	expect(version).not.toBeNull();
	expect(tabs.docs.version(a.id)).toBe(version);
	const read: string[] = [];
	expect(
		await tabs.docs.readStretches(
			a.id,
			() => null,
			(stretch) => read.push(stretch.text)
		)
	).toBe(version);
	expect(read.join('')).toBe('a typed\n');
	expect(tabs.docs.version(tabs.byId('/p/b.ts')!.id)).toBeNull();
	for (const tab of tabs.list) await tabs.docs.fetchDraft(tab.id);
	expect(text('/p/b.ts')).toBe('b stored\r\n');
	const untitled = tabs.list[2];
	expect(text(untitled.id)).toBe('kept\n');
	// The untitled one holds the draft of a file that is gone: not written back there unasked.
	expect(await tabs.saving.saveDirty()).toEqual([{ name: 'gone.ts', cause: 'gone' }]);
	expect(disk.get('/p/a.ts')).toBe('a typed\n');

	editor.arrive();
	await until(() => tabs.docs.loaded);
	expect(shownText()).toBe('a typed\n');
	// The draft went in as an edit over the file's text, as a restore with the editor there does.
	expect(undoDepth(tabs.docs.state('/p/a.ts')!)).toBe(1);
	tabs.activateTab('/p/b.ts');
	expect(shownText()).toBe('b stored\n');
	tabs.activateTab(untitled.id);
	expect(shownText()).toBe('kept\n');
});

test.each([
	{ name: 'the editor arrives before the whole file', editorFirst: true },
	{ name: 'the whole file arrives before the editor', editorFirst: false }
])('a long file opened before the editor loaded shows its head, then the whole: $name', async ({ editorFirst }) => {
	const opening = tabs.openFile('/p/long.ts');
	await until(() => held.length > 0);
	expect(tabs.docs.isHead('/p/long.ts')).toBe(true);
	expect(await tabs.saving.saveActive()).toBe(false);
	if (editorFirst) {
		editor.arrive();
		await until(() => tabs.docs.loaded);
		expect(tabs.docs.state('/p/long.ts')!.readOnly).toBe(true);
	}
	held.splice(0).forEach((release) => release());
	await opening;
	editor.arrive();
	await until(() => tabs.docs.loaded);
	expect(tabs.docs.isHead('/p/long.ts')).toBe(false);
	expect(tabs.docs.state('/p/long.ts')!.readOnly).toBe(false);
	expect(shownText()).toBe(LONG);
	expect(tabs.byId('/p/long.ts')!.dirty).toBe(false);
});

test('an editor that failed to load says so, and showing a tab again loads it', async () => {
	editor = heldEditor(1);
	tabs = new Tabs({
		expandEditor: () => {},
		writer: { recentWrites: new RecentWrites(), rootFor: () => '/p' },
		editorModule: editor.module
	});
	await tabs.openFile('/p/a.ts');
	editor.arrive();
	await until(() => toasts.current !== null);
	expect(toasts.current?.message).toBe(translate('opFailed', { reason: 'chunk missing' }));
	expect(tabs.docs.loaded).toBe(false);
	expect(text('/p/a.ts')).toBe('a\n');

	await tabs.openFile('/p/b.ts');
	expect(editor.loads()).toBe(2);
	editor.arrive();
	await until(() => tabs.docs.loaded);
	expect(shownText()).toBe('b\nline\n');
});

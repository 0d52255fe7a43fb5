import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mapStore } from '../prefs/mapStore';
import { Tabs } from '../editor/tabs.svelte';
import { RecentWrites } from '../files/recentWrites';
import { setLang } from '../i18n/i18n.svelte';
import { fileAnswer, installFakeBridge, type FakeBridge } from '../ipc/fake';
import { rootFor } from '../projects/paths';
import { newProjectRecord, type DirEntry, type ProjectRecord } from '../projects/types';
import { toasts } from '../toast/toasts.svelte';
import { ContextList } from './contextList.svelte';
import { Notes, RENAME_MS, SAVE_MS } from './notes.svelte';

const ROOT = '/p';
const SHARED = '/p/.kivo-context';
const PRIV = '/data/private-notes/p-00';

/** Files as the back end would keep them, behind the fake bridge's file commands. */
class Disk {
	files = new Map<string, string>();
	trashed: string[] = [];
	/** A write waits for this while it is set (a slow disk). */
	gate: Promise<void> | null = null;
	failWrites: string | null = null;

	install(bridge: FakeBridge) {
		const list = (path: string): DirEntry[] =>
			[...this.files.keys()]
				.filter((p) => p.slice(0, p.lastIndexOf('/')) === path)
				.map((p) => ({ name: p.slice(p.lastIndexOf('/') + 1), path: p, is_dir: false }));
		bridge.answer('list_dir', ({ path }) => list(path as string));
		bridge.answer('read_file', (args) => {
			const text = this.files.get(args.path as string);
			if (text === undefined) throw 'No such file or directory';
			return fileAnswer(text, args);
		});
		bridge.answer('write_file', async ({ path, contents }) => {
			const gate = this.gate;
			if (gate) await gate;
			if (this.failWrites) throw this.failWrites;
			this.files.set(path as string, contents as string);
			return null;
		});
		bridge.answer('rename_entry', ({ from, to }) => {
			if (this.files.has(to as string)) throw 'exists';
			this.files.set(to as string, this.files.get(from as string)!);
			this.files.delete(from as string);
			return null;
		});
		bridge.answer('trash_entry', ({ path }) => {
			this.files.delete(path as string);
			this.trashed.push(path as string);
			return null;
		});
		bridge.resolve('prepare_context_storage', SHARED);
		bridge.resolve('private_notes_dir', PRIV);
		bridge.answer('move_note', ({ from, toDir }) => {
			const to = (toDir as string) + '/' + (from as string).slice((from as string).lastIndexOf('/') + 1);
			this.files.set(to, this.files.get(from as string)!);
			this.files.delete(from as string);
			return to;
		});
	}
}

let bridge: FakeBridge;
let restore: () => void;
let disk: Disk;
let store: ReturnType<typeof mapStore>;
let project: ProjectRecord;
/** The project's top level as the file tree last listed it. */
let top: DirEntry[];
let tabs: Tabs;
let context: ContextList;
let notes: Notes;
let stopEffects: () => void;

beforeEach(() => {
	vi.useFakeTimers();
	({ bridge, restore } = installFakeBridge());
	bridge.resolve('frontend_log', null);
	disk = new Disk();
	disk.install(bridge);
	store = mapStore();
	top = [];
	stopEffects = $effect.root(() => {
		const list = $state<ProjectRecord[]>([newProjectRecord(1, ROOT, 'p')]);
		project = list[0];
		const projects = { list, active: list[0], byId: (id: number | null) => list.find((p) => p.id === id) };
		const recentWrites = new RecentWrites();
		const root = (path: string) => rootFor(path, [ROOT]);
		tabs = new Tabs({
			expandEditor: () => {},
			writer: { recentWrites, rootFor: root },
			notes: {
				isNotePath: (p) => notes.isNotePath(p),
				changed: (t) => notes.changed(t),
				noteTabName: (t, text) => notes.noteTabName(t, text),
				left: (t) => void notes.trashEmptyNote(t),
				closing: (t) => notes.closing(t)
			}
		});
		context = new ContextList({ store, projects, refreshTree: () => {}, entriesOf: () => top });
		notes = new Notes({ tabs, context, projects, recentWrites, rootFor: root });
	});
});

afterEach(() => {
	notes.dispose();
	context.dispose();
	stopEffects();
	toasts.dispose();
	setLang('en');
	restore();
	vi.useRealTimers();
});

/** Types into a tab as the editor's change hook reports it. */
function type(id: string, text: string) {
	const tab = tabs.byId(id)!;
	tabs.docs.setDraft(id, text);
	tabs.marks.markDirty(tab);
	notes.changed(tab);
}

const shown = () => [toasts.current, ...toasts.waiting].flatMap((t) => (t ? [t.message] : []));

async function newNote(): Promise<string> {
	await notes.newNote();
	return tabs.activeId!;
}

describe('the note lifecycle', () => {
	it('saves 800 ms after typing and renames after its title 1800 ms after', async () => {
		const id = await newNote();
		expect(id).toBe(SHARED + '/untitled.md');
		expect(tabs.byId(id)!.name).toBe('Untitled');
		disk.files.set(SHARED + '/Shopping list.md', 'older');
		type(id, '\n# Shopping list\nmilk');
		expect(context.itemsOf(project).map((i) => [i.name, i.kind])).toEqual([['Shopping list', 'note']]);
		await vi.advanceTimersByTimeAsync(SAVE_MS - 10);
		expect(disk.files.get(id)).toBe('');
		await vi.advanceTimersByTimeAsync(10);
		expect(disk.files.get(id)).toBe('\n# Shopping list\nmilk');
		expect(tabs.byId(id)!.dirty).toBe(false);
		await vi.advanceTimersByTimeAsync(RENAME_MS - SAVE_MS);
		const renamed = SHARED + '/Shopping list 2.md';
		expect(disk.files.has(id)).toBe(false);
		expect(disk.files.get(renamed)).toBe('\n# Shopping list\nmilk');
		expect(tabs.activeId).toBe(renamed);
		expect(tabs.byId(renamed)!.name).toBe('Shopping list.md');
		expect(context.itemsOf(project)[0].path).toBe(renamed);
		// Typing on while the name fits the title renames nothing.
		type(renamed, '# Shopping list\nmilk, eggs');
		await vi.advanceTimersByTimeAsync(RENAME_MS);
		expect(disk.files.get(renamed)).toBe('# Shopping list\nmilk, eggs');
		expect([...disk.files.keys()].filter((p) => p.startsWith(SHARED))).toHaveLength(2);
	});

	// The context list, the tree and the palette all open a note through the tabs' one path.
	it.each([
		{ name: 'a shared note with a title', file: SHARED + '/plan.md', text: '\n# Routing plan\nfirst the map', tab: 'Routing plan.md' },
		{ name: 'a blank untitled note', file: SHARED + '/untitled.md', text: ' \n', tab: 'Untitled' },
		{ name: 'a private note', file: PRIV + '/mine.md', text: 'Only for me\nmore', tab: 'Only for me.md' },
		{ name: 'a Markdown file of the project, no note', file: ROOT + '/plan.md', text: '# Routing plan', tab: 'plan.md' }
	])('$name opens under its name at once', async ({ file, text, tab }) => {
		disk.files.set(file, text);
		await context.privateNotesDirOf(ROOT);
		await tabs.openFile(file);
		expect(tabs.byId(file)!.name).toBe(tab);
		expect(tabs.activeId).toBe(file);
	});

	it('a note reopened by a restore shows its title too', async () => {
		disk.files.set(SHARED + '/plan.md', '# Routing plan');
		await tabs.restoring.restore([{ path: SHARED + '/plan.md', draft: null }], SHARED + '/plan.md');
		expect(tabs.byId(SHARED + '/plan.md')!.name).toBe('Routing plan.md');
	});

	it('keeps every keystroke typed while a save runs', async () => {
		const id = await newNote();
		type(id, 'first');
		let open!: () => void;
		disk.gate = new Promise((r) => (open = r));
		await vi.advanceTimersByTimeAsync(SAVE_MS);
		type(id, 'first and more');
		open();
		disk.gate = null;
		await vi.advanceTimersByTimeAsync(0);
		// The write that ran held the old text: the tab stays dirty and saves again.
		expect(disk.files.get(id)).toBe('first');
		expect(tabs.byId(id)!.dirty).toBe(true);
		await vi.advanceTimersByTimeAsync(SAVE_MS);
		expect(disk.files.get(SHARED + '/first and more.md') ?? disk.files.get(id)).toBe('first and more');
		expect(tabs.byId(tabs.activeId)!.dirty).toBe(false);
	});

	it('reports a failed save once until a save succeeds', async () => {
		const id = await newNote();
		disk.failWrites = 'disk full';
		type(id, 'a');
		await vi.advanceTimersByTimeAsync(SAVE_MS);
		type(id, 'ab');
		await vi.advanceTimersByTimeAsync(SAVE_MS);
		expect(shown().filter((m) => m.includes('disk full'))).toHaveLength(1);
		expect(tabs.byId(id)!.dirty).toBe(true);
		disk.failWrites = null;
		type(id, 'abc');
		await vi.advanceTimersByTimeAsync(SAVE_MS);
		expect(disk.files.get(id)).toBe('abc');
	});

	it('leaves the list when cleared and goes to the Trash when its tab loses the active place', async () => {
		const id = await newNote();
		type(id, 'something');
		await vi.advanceTimersByTimeAsync(SAVE_MS);
		type(id, '   \n');
		expect(context.itemsOf(project)).toEqual([]);
		disk.files.set('/p/other.txt', 'x');
		await tabs.openFile('/p/other.txt');
		await vi.advanceTimersByTimeAsync(0);
		expect(disk.trashed).toEqual([id]);
		expect(tabs.byId(id)).toBeUndefined();
	});

	it('reuses an empty note instead of making another file', async () => {
		const first = await newNote();
		disk.files.set('/p/other.txt', 'x');
		await tabs.openFile('/p/other.txt');
		await vi.advanceTimersByTimeAsync(0);
		expect(disk.trashed).toEqual([first]);
		disk.files.set(SHARED + '/untitled 3.md', '  ');
		disk.files.set(SHARED + '/untitled 2.md', 'kept');
		tabs.newUntitled();
		// The sweep sends the blank untitled note to the Trash; a fresh untitled.md is made.
		expect(await newNote()).toBe(SHARED + '/untitled.md');
		expect(disk.trashed).toContain(SHARED + '/untitled 3.md');
		expect(disk.files.get(SHARED + '/untitled 2.md')).toBe('kept');
		tabs.newUntitled();
		await newNote();
		expect(tabs.activeId).toBe(SHARED + '/untitled.md');
		expect(tabs.list.filter((t) => t.path?.startsWith(SHARED))).toHaveLength(1);
	});

	it('moves between the shared and the private folder with its tab and item', async () => {
		const id = await newNote();
		type(id, 'secret plan');
		const item = context.itemsOf(project)[0];
		await notes.moveNotePrivacy(item);
		const moved = PRIV + '/untitled.md';
		expect(disk.files.get(moved)).toBe('secret plan');
		expect(tabs.activeId).toBe(moved);
		expect(context.itemsOf(project)[0]).toMatchObject({ path: moved, private: true });
		const stored = JSON.parse(store.map.get('kivo:work-panel')!);
		expect(stored[ROOT].context).toEqual([{ relative: 'kivo-private:untitled.md', addedAt: item.addedAt }]);
		// Pending timers followed the tab: the rename now happens in the private folder.
		await vi.advanceTimersByTimeAsync(RENAME_MS);
		expect(disk.files.get(PRIV + '/secret plan.md')).toBe('secret plan');
		await notes.moveNotePrivacy(context.itemsOf(project)[0]);
		expect(disk.files.get(SHARED + '/secret plan.md')).toBe('secret plan');
		expect(context.itemsOf(project)[0].private).toBeUndefined();
	});

	it('flushes before a quit: dirty notes are saved, the active blank note stays', async () => {
		const a = await newNote();
		type(a, 'kept text');
		disk.files.set(SHARED + '/b.md', '');
		await tabs.openFile(SHARED + '/b.md');
		await vi.advanceTimersByTimeAsync(0);
		await notes.flushNotes();
		expect(disk.files.get(a)).toBe('kept text');
		expect(tabs.byId(a)!.dirty).toBe(false);
		expect(disk.files.has(SHARED + '/b.md')).toBe(true);
		// Its timers were cancelled: nothing is written again later.
		disk.failWrites = 'no more writes';
		await vi.advanceTimersByTimeAsync(RENAME_MS);
		expect(shown().some((m) => m.includes('no more writes'))).toBe(false);
	});
});

describe('the context list', () => {
	it('restores the stored list and reads the notes titles', async () => {
		disk.files.set(SHARED + '/todo.md', '# Things to do');
		disk.files.set(PRIV + '/mine.md', 'private');
		top = [{ name: 'shot.png', path: '/p/shot.png', is_dir: false }];
		store.map.set(
			'kivo:work-panel',
			JSON.stringify({
				[ROOT]: {
					page: 1,
					context: [
						{ relative: 'shot.png', addedAt: 1 },
						{ relative: '.kivo-context/todo.md', addedAt: 3 },
						{ relative: 'kivo-private:mine.md', addedAt: 2 },
						{ relative: 'kivo-private:gone.md', addedAt: 4 }
					]
				}
			})
		);
		await context.restore(project);
		await vi.advanceTimersByTimeAsync(0);
		expect(context.itemsOf(project).map((i) => [i.name, i.private ?? false])).toEqual([
			['Things to do', false],
			['private', true],
			['shot.png', false]
		]);
	});

	it('removes with undo at the old place, gone after 8 s', async () => {
		await context.addContextItems(
			project,
			['a', 'b', 'c'].map((n) => `/p/${n}.png`)
		);
		context.removeContextItem(project, context.itemsOf(project)[1]);
		expect(context.undoAvailable(project.id)).toBe(true);
		context.undoContextRemoval();
		expect(context.itemsOf(project).map((i) => i.name)).toEqual(['a.png', 'b.png', 'c.png']);
		expect(context.highlightedPath(project)).toBe('/p/b.png');
		vi.advanceTimersByTime(1400);
		expect(context.highlightedPath(project)).toBe('/p/a.png');
		context.removeContextItem(project, context.itemsOf(project)[0]);
		vi.advanceTimersByTime(8000);
		expect(context.undoAvailable(project.id)).toBe(false);
		context.undoContextRemoval();
		expect(context.itemsOf(project).map((i) => i.name)).toEqual(['b.png', 'c.png']);
	});

	it('copies outside files in, lists own files in place, refuses other kinds', async () => {
		bridge.answer('copy_into', ({ sources }) => (sources as string[]).map((s) => SHARED + s.slice(s.lastIndexOf('/'))));
		const added = await context.addContextFiles(project, ['/home/u/report.pdf', '/p/diagram.png', '/home/u/a.zip']);
		expect(added).toEqual(['/p/diagram.png', SHARED + '/report.pdf']);
		expect(context.itemsOf(project).map((i) => i.name)).toEqual(['diagram.png', 'report.pdf']);
		expect(shown().at(-1)).toBe('Added to Context: 2 · skipped 1 unsupported');
		expect(await context.addContextFiles(project, ['/home/u/a.zip'])).toEqual([]);
		expect(shown().at(-1)).toBe('Only images, tables, and documents can be added to Context.');
	});
});

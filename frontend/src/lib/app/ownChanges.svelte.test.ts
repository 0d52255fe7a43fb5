// The page's own changes on disk as the whole page makes them (its tabs, notes, context list,
// tree menu and change-event batching, wired as the page wires them) against a disk that sends
// change events as the watcher does: a rename as a removal and a creation, a save as a creation
// of the name. The events are timed every way they fall in the real window: before the
// command's answer (the batch applied while the answer is still on its way) or after it.
import { mapStore } from '../prefs/mapStore';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { AppState } from './appState.svelte';
import { RENAME_MS, SAVE_MS } from '../context/notes.svelte';
import { prompt, question } from '../dialogs/dialogs.svelte';
import { runTreeAction, treeMenuDeps } from '../files/treeMenu';
import { setLang } from '../i18n/i18n.svelte';
import { fileAnswer, installFakeBridge, type FakeBridge, type FakeChannel } from '../ipc/fake';
import type { DirEntry, ProjectRecord } from '../projects/types';
import { toasts } from '../toast/toasts.svelte';

// The project holds the application's data folder (a project opened at the home folder), so
// the private notes are watched too.
const ROOT = '/home/u';
const SHARED = ROOT + '/.kivo-context';
const PRIV = ROOT + '/.local/share/com.brenhol.kivo/private-notes/u-01';

interface Timing {
	name: string;
	/** The events reach the page before the answer, which follows `lag` ms later; else after it. */
	eventsFirst: boolean;
	lag: number;
}
const TIMINGS: Timing[] = [
	{ name: 'events with the answer', eventsFirst: true, lag: 0 },
	{ name: 'events 200 ms before the answer', eventsFirst: true, lag: 200 },
	{ name: 'events 400 ms before the answer', eventsFirst: true, lag: 400 },
	{ name: 'events just after the answer', eventsFirst: false, lag: 0 },
	{ name: 'events 100 ms after the answer', eventsFirst: false, lag: 100 },
	{ name: 'events 1400 ms after the answer', eventsFirst: false, lag: 1400 }
];

type Ev = { kind: 'create' | 'modify' | 'remove'; paths: string[] };
const parent = (path: string) => path.slice(0, path.lastIndexOf('/'));

/** Files and folders behind the file commands; every change sends its events on the root's channel. */
class Disk {
	files = new Map<string, string>();
	dirs = new Set<string>([ROOT, SHARED, PRIV, ROOT + '/src']);
	trashed: string[] = [];
	timing: Timing = TIMINGS[0];
	channel: FakeChannel | null = null;

	/** Applies a change now; its events reach the page before or after the answer, as timed. */
	async change<T>(events: Ev[], apply: () => T): Promise<T> {
		const value = apply();
		const send = () => events.forEach((e) => this.channel?.onmessage(e));
		if (this.timing.eventsFirst) {
			send();
			await new Promise((r) => setTimeout(r, this.timing.lag));
		} else setTimeout(send, this.timing.lag);
		return value;
	}

	/** A change made outside the page. */
	outside(path: string, text: string) {
		this.files.set(path, text);
		this.channel?.onmessage({ kind: 'modify', paths: [path] });
	}

	#move(from: string, to: string) {
		for (const [path, text] of [...this.files]) {
			if (path !== from && !path.startsWith(from + '/')) continue;
			this.files.delete(path);
			this.files.set(to + path.slice(from.length), text);
		}
		if (this.dirs.delete(from)) this.dirs.add(to);
	}

	install(bridge: FakeBridge) {
		const list = (path: string): DirEntry[] => [
			...[...this.dirs]
				.filter((d) => d !== path && parent(d) === path)
				.map((d) => ({ name: d.slice(d.lastIndexOf('/') + 1), path: d, is_dir: true })),
			...[...this.files.keys()]
				.filter((p) => parent(p) === path)
				.map((p) => ({ name: p.slice(p.lastIndexOf('/') + 1), path: p, is_dir: false }))
		];
		const taken = (path: string) => this.files.has(path) || this.dirs.has(path);
		bridge.answer('list_dir', ({ path }) => list(path as string));
		bridge.answer('read_file', (args) => {
			const text = this.files.get(args.path as string);
			if (text === undefined) throw 'No such file or directory (os error 2)';
			return fileAnswer(text, args);
		});
		bridge.answer('read_preview', ({ path }) => {
			if (!this.files.has(path as string)) throw 'No such file or directory (os error 2)';
			return { mime: 'image/png', base64: btoa(this.files.get(path as string)!) };
		});
		bridge.answer('write_file', ({ path, contents, createNew }) => {
			const p = path as string;
			if (createNew && taken(p)) throw 'exists';
			return this.change([{ kind: 'create', paths: [p] }], () => void this.files.set(p, contents as string));
		});
		bridge.answer('create_entry', ({ path, isDir }) => {
			const p = path as string;
			if (taken(p)) throw 'exists';
			return this.change([{ kind: 'create', paths: [p] }], () => void (isDir ? this.dirs.add(p) : this.files.set(p, '')));
		});
		bridge.answer('rename_entry', ({ from, to }) => {
			if (taken(to as string)) throw 'exists';
			if (!taken(from as string)) throw 'No such file or directory (os error 2)';
			const events: Ev[] = [
				{ kind: 'remove', paths: [from as string] },
				{ kind: 'create', paths: [to as string] }
			];
			return this.change(events, () => this.#move(from as string, to as string));
		});
		bridge.answer('trash_entry', ({ path }) => {
			const p = path as string;
			if (!taken(p)) throw 'trash-failed: No such file';
			return this.change([{ kind: 'remove', paths: [p] }], () => {
				this.files.delete(p);
				this.trashed.push(p);
			});
		});
		bridge.answer('move_note', ({ from, toDir }) => {
			const to = (toDir as string) + (from as string).slice((from as string).lastIndexOf('/'));
			const events: Ev[] = [
				{ kind: 'remove', paths: [from as string] },
				{ kind: 'create', paths: [to] }
			];
			return this.change(events, () => (this.#move(from as string, to), to));
		});
		bridge.resolve('prepare_context_storage', SHARED);
		bridge.resolve('private_notes_dir', PRIV);
		bridge.answer('watch_workspace', ({ onEvent }) => void (this.channel = onEvent as FakeChannel));
	}
}

let bridge: FakeBridge;
let restore: () => void;
let disk: Disk;
let app: AppState;
let project: ProjectRecord;
/** Every moment a tab was seen in conflict, by its name. */
let conflicts: string[];

beforeEach(async () => {
	vi.useFakeTimers();
	({ bridge, restore } = installFakeBridge());
	for (const cmd of ['frontend_log', 'git_branch', 'unwatch_workspace']) bridge.resolve(cmd, null);
	bridge.reject('release_ship_plan', 'not-a-repository');
	disk = new Disk();
	disk.install(bridge);
	app = new AppState({ store: mapStore(), themeRoot: null });
	project = (await app.projects.openProject(ROOT, false))!;
	app.projects.showProject(project.id);
	await vi.advanceTimersByTimeAsync(0);
	conflicts = [];
	// Looked at often, as the tab strip would show it.
	const look = () => {
		for (const t of app.tabs.list) if (t.conflict) conflicts.push(t.name);
		setTimeout(look, 50);
	};
	look();
});

afterEach(() => {
	app.dispose();
	toasts.dispose();
	question.pick('cancel');
	prompt.cancel();
	setLang('en');
	restore();
	vi.useRealTimers();
});

/** Types into a tab as the editor's change hook reports it. */
function type(id: string, text: string) {
	const tab = app.tabs.byId(id)!;
	app.tabs.docs.setDraft(id, text);
	app.tabs.marks.markDirty(tab);
	app.notes.changed(tab);
}

const asked = () => bridge.dialogCalls.filter((c) => c.kind === 'message').length;
const mdIn = (folder: string) => [...disk.files.keys()].filter((p) => parent(p) === folder && p.endsWith('.md')).sort();

/** Waits for `operation` while time goes on (a command's answer may lag behind). */
async function meanwhile<T>(operation: Promise<T>, ms = 1000): Promise<T> {
	const [value] = await Promise.all([operation, vi.advanceTimersByTimeAsync(ms)]);
	return value;
}

/** A new note with `text`, in the private folder when asked; answers its tab id. */
async function noteWith(privately: boolean, text: string): Promise<string> {
	await meanwhile(app.notes.newNote());
	let id = app.tabs.activeId!;
	if (privately) {
		type(id, 'x');
		await vi.advanceTimersByTimeAsync(RENAME_MS + 500);
		await meanwhile(app.notes.moveNotePrivacy(app.context.itemsOf(project)[0]), 2000);
		id = app.tabs.activeId!;
	}
	type(id, text);
	return id;
}

const lifeRows = [
	{ name: 'while typing', wait: 100 },
	{ name: 'after its save', wait: SAVE_MS + 100 },
	{ name: 'just before its rename', wait: RENAME_MS - 50 },
	{ name: 'after its rename', wait: RENAME_MS + 500 }
];
const cases = <T>(rows: T[]) =>
	rows.flatMap((row) => TIMINGS.flatMap((timing) => [false, true].map((privately) => ({ ...row, timing, privately }))));

describe('closing a note', () => {
	test.each(cases(lifeRows))(
		'$name ($timing.name, private $privately) keeps its text under its title',
		async ({ wait, timing, privately }) => {
			disk.timing = timing;
			const text = '# Groceries\nmilk and bread';
			const id = await noteWith(privately, text);
			await vi.advanceTimersByTimeAsync(wait);
			const closed = app.tabs.closing.close(app.tabs.byId(id)?.id ?? app.tabs.activeId!);
			await vi.advanceTimersByTimeAsync(3000);
			expect(await closed).toBe(true);
			const folder = privately ? PRIV : SHARED;
			expect(mdIn(folder)).toEqual([folder + '/Groceries.md']);
			expect(disk.files.get(folder + '/Groceries.md')).toBe(text);
			expect(app.tabs.list).toEqual([]);
			expect(asked()).toBe(0);
			expect(conflicts).toEqual([]);
			expect(app.context.itemsOf(project).map((i) => [i.path, i.name])).toEqual([[folder + '/Groceries.md', 'Groceries']]);
		}
	);

	const emptied = [
		{ name: 'emptied and closed at once', wait: 0, leave: 'close' },
		{ name: 'emptied and closed after the save', wait: SAVE_MS + 100, leave: 'close' },
		{ name: 'emptied and closed after the rename', wait: RENAME_MS + 500, leave: 'close' },
		{ name: 'emptied and left for another tab', wait: RENAME_MS + 500, leave: 'switch' }
	] as const;
	test.each(cases([...emptied]))(
		'$name ($timing.name, private $privately) goes to the Trash',
		async ({ wait, leave, timing, privately }) => {
			disk.timing = timing;
			disk.files.set(ROOT + '/other.txt', 'other');
			const id = await noteWith(privately, '# Plan\nsteps');
			await vi.advanceTimersByTimeAsync(RENAME_MS + 500);
			const named = app.tabs.activeId!;
			type(named, '');
			await vi.advanceTimersByTimeAsync(wait);
			if (leave === 'close') await Promise.all([app.tabs.closing.close(app.tabs.activeId!), vi.advanceTimersByTimeAsync(3000)]);
			else await Promise.all([app.tabs.openFile(ROOT + '/other.txt'), vi.advanceTimersByTimeAsync(3000)]);
			const folder = privately ? PRIV : SHARED;
			expect(id).not.toBe('');
			expect(mdIn(folder)).toEqual([]);
			expect(disk.trashed.filter((p) => parent(p) === folder)).toHaveLength(1);
			expect(app.tabs.list.map((t) => t.id)).toEqual(leave === 'close' ? [] : [ROOT + '/other.txt']);
			expect(app.context.itemsOf(project)).toEqual([]);
			expect(asked()).toBe(0);
			expect(conflicts).toEqual([]);
		}
	);
});

describe('the tree menu with a dirty tab open', () => {
	const rows = [
		{ name: 'renaming the file', act: 'rename', entry: '/src/a.txt', answer: 'b.txt', tab: '/src/b.txt' },
		{ name: 'renaming its folder', act: 'rename', entry: '/src', answer: 'lib', tab: '/lib/a.txt' },
		{ name: 'creating a file beside it', act: 'new-file', entry: '/src', answer: 'c.txt', tab: '/src/a.txt' },
		{ name: 'duplicating it', act: 'duplicate', entry: '/src/a.txt', answer: 'a copy.txt', tab: '/src/a.txt' },
		{ name: 'moving it to the Trash', act: 'trash', entry: '/src/a.txt', answer: 'trash', tab: null }
	];
	test.each(rows.flatMap((row) => TIMINGS.map((timing) => ({ ...row, timing }))))(
		'$name ($timing.name) raises no conflict and keeps the draft',
		async ({ act, entry, answer, tab, timing }) => {
			disk.timing = timing;
			disk.files.set(ROOT + '/src/a.txt', 'on disk');
			await meanwhile(app.tabs.openFile(ROOT + '/src/a.txt'));
			type(ROOT + '/src/a.txt', 'my draft');
			const path = ROOT + entry;
			runTreeAction(treeMenuDeps(app), act, { name: path.slice(path.lastIndexOf('/') + 1), path, is_dir: disk.dirs.has(path) });
			if (act === 'trash') question.pick(answer);
			else prompt.confirm(answer);
			await vi.advanceTimersByTimeAsync(3000);
			expect(asked()).toBe(0);
			expect(conflicts).toEqual([]);
			if (tab === null) {
				expect(app.tabs.list).toEqual([]);
				expect(disk.trashed).toEqual([path]);
				return;
			}
			const open = app.tabs.byId(ROOT + tab)!;
			expect(open).toMatchObject({ path: ROOT + tab, dirty: true, conflict: false });
			expect(app.tabs.docs.textOf(open.id)).toBe('my draft');
			if (act === 'duplicate') expect(disk.files.get(ROOT + '/src/a copy.txt')).toBe('on disk');
			// A change made outside afterwards is still one: the tab turns conflicted.
			disk.outside(ROOT + tab, 'theirs');
			await vi.advanceTimersByTimeAsync(300);
			expect(open.conflict).toBe(true);
			expect(app.tabs.docs.textOf(open.id)).toBe('my draft');
		}
	);
});

test('a context image changed on disk makes the context pane read its thumbnails again', async () => {
	const image = SHARED + '/shot.png';
	disk.files.set(image, 'old picture');
	await app.context.addContextItems(project, [image]);
	await vi.advanceTimersByTimeAsync(300);
	const before = app.context.version;
	disk.outside(image, 'new picture');
	await vi.advanceTimersByTimeAsync(300);
	expect(app.context.version).toBeGreaterThan(before);
});

import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { flushSync } from 'svelte';
import { question } from '../dialogs/dialogs.svelte';
import { setLang } from '../i18n/i18n.svelte';
import { fileAnswer, installFakeBridge, type FakeBridge } from '../ipc/fake';
import { mapStore } from '../prefs/mapStore';
import { MAX_PAYLOAD_BYTES, MAX_TABS } from '../session/payload';
import { SHOWN_ALONE_MS } from '../session/timings';
import { toasts } from '../toast/toasts.svelte';
import type { TabRecord } from '../projects/types';
import { AppState } from './appState.svelte';
import { answerPageBackground } from './pageAnswers';

// What the stored session keeps of the tabs' edits: every dirty tab first, up to the format's 40
// tabs and within its size; an edit it cannot keep is named once and asked about at a quit. A
// draft whose file is gone is kept under the path it came from until it is saved or closed.

let bridge: FakeBridge;
let restore: () => void;
let stops: (() => void)[];
let disk: Map<string, string>;
/** Paths whose writes fail, with the back end's error. */
let refused: Map<string, string>;
/** The whole text of each session the store took, joined from its parts. */
let saved: string[];

const MISSING = 'No such file or directory (os error 2)';

beforeEach(() => {
	vi.useFakeTimers();
	({ bridge, restore } = installFakeBridge());
	stops = [];
	answerPageBackground(bridge);
	bridge.resolve('confirm_quit', null);
	bridge.answer('list_dir', () => []);
	disk = new Map();
	bridge.answer('read_file', (args) => {
		const text = disk.get(args.path as string);
		if (text === undefined) throw MISSING;
		return fileAnswer(text, args);
	});
	refused = new Map();
	bridge.answer('write_file', ({ path, contents }) => {
		const error = refused.get(path as string);
		if (error !== undefined) throw error;
		if (![...disk.keys()].some((p) => p.startsWith((path as string).slice(0, (path as string).lastIndexOf('/') + 1)))) throw MISSING;
		disk.set(path as string, contents as string);
		return null;
	});
	saved = [];
	const pieces: string[] = [];
	// The store as the back end keeps it: a draft named by its index in the save a checkpoint
	// names is taken from there.
	bridge.answer('session_save', (args) => {
		if (typeof args.piece === 'string') return void pieces.push(args.piece);
		const whole = JSON.parse(typeof args.payload === 'string' ? args.payload : pieces.splice(0).join(''));
		const refs = (args.storedDrafts ?? []) as number[];
		const base = typeof args.base === 'string' ? JSON.parse(saved[Number(args.base.slice(3)) - 1]) : null;
		for (let i = 0; i < refs.length; i += 2) whole.tabs[refs[i]].draft = base.tabs[refs[i + 1]].draft;
		saved.push(JSON.stringify(whole));
		return `v1-${saved.length}`;
	});
});

afterEach(() => {
	for (const stop of stops.splice(0)) stop();
	if (question.open) question.pick('cancel');
	toasts.dispose();
	setLang('en');
	restore();
	vi.useRealTimers();
});

/** An app started over `session` (none: empty), its restore done. */
async function start(session = ''): Promise<AppState> {
	bridge.resolve('session_load', session);
	const app = new AppState({ store: mapStore(new Map()), themeRoot: null });
	const started = app.startApp();
	stops.push(
		$effect.root(() => app.installEffects()),
		() => app.dispose()
	);
	flushSync();
	await vi.advanceTimersByTimeAsync(500);
	await started;
	await vi.advanceTimersByTimeAsync(SHOWN_ALONE_MS + 100);
	return app;
}

function edit(app: AppState, path: string, text: string) {
	const tab = app.tabs.byId(path)!;
	app.tabs.docs.setDraft(tab.id, text);
	app.tabs.marks.markDirty(tab);
}

/** Every toast message shown from now on, each once, while `run` runs and the toasts run out. */
async function toastsDuring(run: () => Promise<unknown>): Promise<string[]> {
	const seen = new Map<number, string>();
	const look = () => {
		for (const t of [toasts.current, ...toasts.waiting]) if (t) seen.set(t.id, t.message);
	};
	await run();
	look();
	for (let i = 0; i < 20; i++) {
		await vi.advanceTimersByTimeAsync(1000);
		look();
	}
	return [...seen.values()];
}

const lastSaved = () => JSON.parse(saved.at(-1)!);
const storedTabs = () => lastSaved().tabs.map((t: { path: string; draft: string | null }) => [t.path, t.draft]);
const file = (i: number) => `/w/f${i}.ts`;
const notKept = (messages: string[]) => messages.filter((m) => m.startsWith('Not kept as drafts'));

test.each([
	{ name: 'the 42nd tab dirty: stored with the first 39 clean ones', dirty: [41], kept: [...Array(39).keys(), 41], lost: [] },
	{
		name: 'the last 41 tabs dirty: the first 40 of them stored, the 41st named',
		dirty: Array.from({ length: 41 }, (_, i) => i + 1),
		kept: Array.from({ length: 40 }, (_, i) => i + 1),
		lost: [41]
	}
])(
	'of 42 open tabs, the dirty ones are stored first, up to 40: $name',
	async ({ dirty, kept, lost }) => {
		for (let i = 0; i < 42; i++) disk.set(file(i), `file ${i}\n`);
		const app = await start();
		for (let i = 0; i < 42; i++) await app.tabs.openFile(file(i));
		for (const i of dirty) edit(app, file(i), `edited ${i}\n`);

		const shown = await toastsDuring(() => app.sessionStore.saver.saveSession(false));
		expect(storedTabs()).toEqual(kept.map((i) => [file(i), dirty.includes(i) ? `edited ${i}\n` : null]));
		expect(lastSaved().tabs).toHaveLength(MAX_TABS);
		expect(notKept(shown)).toEqual(
			lost.length
				? [`Not kept as drafts: “f41.ts” — the saved session holds 40 tabs and 32 MiB at most. Save them to keep your edits.`]
				: []
		);
		// Named once while it stays out, not at every save.
		expect(notKept(await toastsDuring(() => app.sessionStore.saver.saveSession(false)))).toEqual([]);

		// A quit would lose what the session could not keep: it asks first.
		const quitting = app.sessionStore.quit.finishQuit();
		await vi.advanceTimersByTimeAsync(100);
		if (lost.length === 0) {
			expect(await quitting).toBe(true);
			return;
		}
		expect(question.open).toBe(true);
		expect(question.body).toContain('• f41.ts');
		question.pick('cancel');
		expect(await quitting).toBe(false);
		expect(bridge.callsOf('confirm_quit')).toEqual([]);
	},
	60_000
);

test('a session whose drafts would pass the size limit leaves out those that do not fit, names them once, and saves the rest', async () => {
	const big = (c: string) => c.repeat(11_500_000);
	for (const c of 'abcd') disk.set(`/w/${c}.txt`, `${c}\n`);
	const app = await start();
	for (const c of 'abcd') await app.tabs.openFile(`/w/${c}.txt`);
	for (const c of 'abcd') edit(app, `/w/${c}.txt`, big(c));

	const shown = await toastsDuring(() => app.sessionStore.saver.saveSession(false));
	const whole = saved.at(-1)!;
	expect(new TextEncoder().encode(whole).length).toBeLessThanOrEqual(MAX_PAYLOAD_BYTES);
	expect(storedTabs()).toEqual([
		['/w/a.txt', big('a')],
		['/w/b.txt', big('b')],
		['/w/c.txt', null],
		['/w/d.txt', null]
	]);
	expect(notKept(shown)).toEqual([expect.stringContaining('Not kept as drafts: “c.txt”, “d.txt”')]);
	expect(notKept(await toastsDuring(() => app.sessionStore.saver.saveSession(false)))).toEqual([]);
	// Once one is saved, another fits.
	await app.tabs.saving.save(app.tabs.byId('/w/a.txt')!);
	await app.sessionStore.saver.saveSession(false);
	expect(storedTabs().map(([, draft]: [string, string | null]) => draft?.[0] ?? null)).toEqual([null, 'b', 'c', null]);
}, 120_000);

/** A stored session with one draft whose file and folder are gone. */
const orphanSession = () =>
	JSON.stringify({
		version: 1,
		savedAt: 1,
		projects: ['/w'],
		activeProject: '/w',
		tabs: [
			{ path: '/w/kept.ts', draft: null },
			{ path: '/w/gone/lost.ts', draft: 'kept draft\n' }
		],
		activeTab: '/w/kept.ts',
		sessions: [],
		layout: {}
	});

function orphanOf(app: AppState) {
	const tab = app.tabs.list.find((t) => t.name === 'lost.ts');
	return tab && { path: tab.path, origin: tab.origin, dirty: tab.dirty, gone: tab.gone, text: app.tabs.docs.textOf(tab.id) };
}

test('a draft whose file and folder are gone comes back in an untitled tab at every start until it is saved or closed', async () => {
	disk.set('/w/kept.ts', 'kept\n');
	let session = orphanSession();
	for (let start_ = 0; start_ < 2; start_++) {
		const app = await start(session);
		expect(orphanOf(app)).toEqual({ path: null, origin: '/w/gone/lost.ts', dirty: true, gone: true, text: 'kept draft\n' });
		await app.sessionStore.saver.saveSession(false);
		expect(lastSaved().tabs).toEqual([
			{ path: '/w/kept.ts', draft: null },
			{ path: '/w/gone/lost.ts', draft: 'kept draft\n', conflict: true }
		]);
		session = saved.at(-1)!;
		for (const stop of stops.splice(0)) stop();
	}

	// Saved where it was (its folder made again), it is the file's tab.
	const app = await start(session);
	bridge.answer('create_entry', ({ path }) => void disk.set(`${path as string}/.`, ''));
	const id = app.tabs.list.find((t) => t.name === 'lost.ts')!.id;
	expect(await app.tabs.saving.saveWhereItWas(id)).toBe(true);
	expect(disk.get('/w/gone/lost.ts')).toBe('kept draft\n');
	expect(orphanOf(app)).toEqual({ path: '/w/gone/lost.ts', origin: undefined, dirty: false, gone: false, text: 'kept draft\n' });
	await app.sessionStore.saver.saveSession(false);
	expect(storedTabs()).toEqual([
		['/w/kept.ts', null],
		['/w/gone/lost.ts', null]
	]);
});

test('a draft whose file is gone, closed without saving, is stored no more', async () => {
	disk.set('/w/kept.ts', 'kept\n');
	const app = await start(orphanSession());
	const id = app.tabs.list.find((t) => t.name === 'lost.ts')!.id;
	app.tabs.closing.drop(id);
	await app.sessionStore.saver.saveSession(false);
	expect(storedTabs()).toEqual([['/w/kept.ts', null]]);
});

test('"Save all & quit" names each file it could not save and why, and stays open', async () => {
	for (const name of ['ok', 'locked', 'changed', 'moved']) disk.set(`/w/${name}.ts`, `${name}\n`);
	const app = await start();
	for (const name of ['ok', 'locked', 'changed', 'moved']) {
		await app.tabs.openFile(`/w/${name}.ts`);
		edit(app, `/w/${name}.ts`, `${name}, edited\n`);
	}
	app.tabs.marks.markConflict(app.tabs.byId('/w/changed.ts')!);
	app.tabs.marks.markGone(app.tabs.byId('/w/moved.ts')!);
	app.tabs.newUntitled();
	edit(app, app.tabs.activeId!, 'no path\n');
	refused.set('/w/locked.ts', 'read-only');

	void app.sessionStore.quit.requestQuit();
	await vi.advanceTimersByTimeAsync(100);
	expect(app.sessionStore.quit.unsavedQuitOpen).toBe(true);
	const picking = app.sessionStore.quit.onUnsavedQuitPick('save');
	await vi.advanceTimersByTimeAsync(100);
	expect(disk.get('/w/ok.ts')).toBe('ok, edited\n');
	expect(question.open).toBe(true);
	expect(question.body.split('\n')).toEqual([
		'Kivo stayed open. These were not saved:',
		'• “locked.ts”: the file is read-only',
		'• “changed.ts”: it changed on disk since you started editing — save it on its own to choose which text to keep',
		'• “moved.ts”: it was moved or deleted outside Kivo — save it on its own to put it back where it was',
		'• 1 unnamed file(s) were not saved — they have no path yet.'
	]);
	question.pick('ok');
	await picking;
	expect(bridge.callsOf('confirm_quit')).toEqual([]);
	expect(app.tabs.dirtyCount).toBe(4);
});

test('a gone file’s draft and a tab of a new file at its path are both stored; the draft comes back over that file, as changed', async () => {
	disk.set('/w/kept.ts', 'kept\n');
	const app = await start(orphanSession());
	// A file is made at the path again and opened: its tab beside the draft's.
	disk.set('/w/gone/lost.ts', 'new file\n');
	await app.tabs.openFile('/w/gone/lost.ts');
	await app.sessionStore.saver.saveSession(false);
	expect(lastSaved().tabs).toEqual([
		{ path: '/w/kept.ts', draft: null },
		{ path: '/w/gone/lost.ts', draft: 'kept draft\n', conflict: true },
		{ path: '/w/gone/lost.ts', draft: null }
	]);
	for (const stop of stops.splice(0)) stop();

	// One tab of the path: the draft over the file there, which it was not made over.
	const again = await start(saved.at(-1)!);
	const shown = (t: TabRecord) => [t.name, t.path, t.dirty, t.conflict, t.gone ?? false, again.tabs.docs.textOf(t.id)];
	expect(again.tabs.list.map(shown)).toEqual([
		['kept.ts', '/w/kept.ts', false, false, false, 'kept\n'],
		['lost.ts', '/w/gone/lost.ts', true, true, false, 'kept draft\n']
	]);
});

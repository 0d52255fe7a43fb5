import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { mapStore } from '../prefs/mapStore';
import { flushSync } from 'svelte';
import { AppState } from './appState.svelte';
import { answerPageBackground } from './pageAnswers';
import { setLang } from '../i18n/i18n.svelte';
import { fileAnswer, fileFingerprint, installFakeBridge, type FakeBridge } from '../ipc/fake';
import { toasts } from '../toast/toasts.svelte';
import { terminalPaneChunk } from '../terminal/terminalPaneChunk';
import { PANE_CODE_WAIT_MS, QUIET_MS, RESTORE_SETTLE_MS, SHOWN_ALONE_MS } from '../session/timings';

// The restore reads every project and every tab at once; what it builds must still follow the
// stored order, whatever order the answers come back in.

let bridge: FakeBridge;
let restore: () => void;
let stops: (() => void)[];

/** Answers after `ms` of the fake clock: later entries of a list answer first. */
const later = <T>(ms: number, value: () => T) =>
	new Promise<T>((resolve, reject) =>
		setTimeout(() => {
			try {
				resolve(value());
			} catch (error) {
				reject(error);
			}
		}, ms)
	);

beforeEach(() => {
	vi.useFakeTimers();
	({ bridge, restore } = installFakeBridge());
	stops = [];
	answerPageBackground(bridge);
	bridge.resolve('pty_spawn', 1);
});

afterEach(() => {
	for (const stop of stops.splice(0)) stop();
	toasts.dispose();
	setLang('en');
	restore();
	vi.useRealTimers();
});

/**
 * The projects not shown come once the shown terminal holds its history, `SHOWN_ALONE_MS` after
 * the restore at the longest: no pane mounts in these tests, so that long.
 */
async function restoredFully(app: AppState): Promise<void> {
	let done = false;
	void app.sessionStore.restore.restored.then(() => (done = true));
	await vi.advanceTimersByTimeAsync(SHOWN_ALONE_MS + 100);
	expect(done).toBe(true);
}

/** The app started on the fake bridge as it stands, its effects installed; stopped after the test. */
function startApp(store: ReturnType<typeof mapStore> | null = null): { app: AppState; started: ReturnType<AppState['startApp']> } {
	const app = new AppState({ store, themeRoot: null });
	const started = app.startApp();
	stops.push(
		$effect.root(() => app.installEffects()),
		() => app.dispose()
	);
	return { app, started };
}

/** `startApp`, and `ms` of the fake clock later the restore has answered "restored". */
async function restoredApp(ms = 100, store: ReturnType<typeof mapStore> | null = null): Promise<AppState> {
	const { app, started } = startApp(store);
	await vi.advanceTimersByTimeAsync(ms);
	expect(await started).toBe('restored');
	return app;
}

const GONE = 'No such file or directory (os error 2)';
const roots = ['/w/a', '/w/gone', '/w/c'];
const files: Record<string, string> = { '/w/a/one.ts': 'one\n', '/w/c/two.ts': 'two\n', '/w/a/three.ts': 'three\n' };

function stored() {
	return JSON.stringify({
		version: 1,
		savedAt: 1,
		projects: roots,
		activeProject: '/w/c',
		tabs: [
			{ path: '/w/a/one.ts', draft: null },
			{ path: '/w/c/two.ts', draft: 'two, edited\n' },
			{ path: '/w/a/lost.ts', draft: 'kept draft\n' },
			{ path: '/w/a/three.ts', draft: null }
		],
		activeTab: '/w/c/two.ts',
		sessions: [
			{ projectRoot: '/w/a', name: 'a1', cwd: null, agent: null, agentSessionId: null, history: '', active: false },
			{ projectRoot: '/w/gone', name: 'g1', cwd: null, agent: null, agentSessionId: null, history: '', active: true },
			{ projectRoot: '/w/c', name: 'c1', cwd: null, agent: null, agentSessionId: null, history: '', active: true }
		],
		layout: {}
	});
}

/** A stored shell session of `/w/a`. */
const shell = (name: string, history = '', active = false) => ({
	projectRoot: '/w/a',
	name,
	cwd: null,
	agent: null,
	agentSessionId: null,
	history,
	active
});

/** The stored session with `/w/a` its one project, holding `tabs` (the first one shown) and `sessions`. */
function oneProject(tabs: { path: string; draft: string | null; base?: unknown }[], sessions: ReturnType<typeof shell>[]): string {
	return JSON.stringify({
		...JSON.parse(stored()),
		projects: ['/w/a'],
		activeProject: '/w/a',
		tabs,
		activeTab: tabs[0]?.path ?? null,
		sessions
	});
}

/** `list_dir` and `read_file` at once: "/w/gone" and files not in `files` are not there; `answer` makes a read's answer of a file's text. */
function answerDisk(answer: (text: string, args: Record<string, unknown>) => unknown = (text) => text): void {
	bridge.answer('list_dir', ({ path }) => {
		if (path === '/w/gone') throw GONE;
		return [];
	});
	bridge.answer('read_file', (args) => {
		const text = files[args.path as string];
		if (text === undefined) throw GONE;
		return answer(text, args);
	});
}

test('projects and tabs read at once come back in their stored order, with their drafts', async () => {
	bridge.resolve('session_load', stored());
	bridge.answer('list_dir', ({ path }) =>
		later(100 - roots.indexOf(path as string) * 30, () => {
			if (path === '/w/gone') throw GONE;
			return [];
		})
	);
	const paths = Object.keys(files);
	bridge.answer('read_file', ({ path }) =>
		later(100 - Math.max(0, paths.indexOf(path as string)) * 30, () => {
			const text = files[path as string];
			if (text === undefined) throw GONE;
			return text;
		})
	);
	const { app, started } = startApp(mapStore(new Map()));
	flushSync();
	await vi.advanceTimersByTimeAsync(500);
	expect(await started).toBe('restored');
	// The shown project first; the other once the page shows it.
	expect(app.projects.list.map((p) => p.root)).toEqual(['/w/c']);
	await restoredFully(app);
	flushSync();

	expect(app.projects.list.map((p) => p.root)).toEqual(['/w/a', '/w/c']);
	expect(app.projects.active?.root).toBe('/w/c');
	const shown = [toasts.current, ...toasts.waiting].map((t) => t?.message ?? '');
	expect(shown).toEqual([
		expect.stringContaining('“gone” is no longer available'),
		expect.stringContaining('2 unsaved files, 3 terminals')
	]);
	// The session of the project that did not open is not re-created.
	expect(app.projects.list.map((p) => app.sessions.sessionsOf(p.id).map((s) => s.name))).toEqual([['a1'], ['c1']]);

	const tabs = app.tabs.list.map((t) => ({ name: t.name, path: t.path, dirty: t.dirty }));
	expect(tabs).toEqual([
		{ name: 'one.ts', path: '/w/a/one.ts', dirty: false },
		{ name: 'two.ts', path: '/w/c/two.ts', dirty: true },
		// A draft whose file is gone stays in an untitled tab named after the file.
		{ name: 'lost.ts', path: null, dirty: true },
		{ name: 'three.ts', path: '/w/a/three.ts', dirty: false }
	]);
	expect(app.tabs.activeId).toBe('/w/c/two.ts');
	expect(app.tabs.docs.textOf(app.tabs.list[1].id)).toBe('two, edited\n');
	expect(app.tabs.docs.textOf(app.tabs.list[2].id)).toBe('kept draft\n');
	expect(app.tabs.docs.textOf(app.tabs.list[3].id)).toBe('three\n');
	expect(app.sessionStore.savingEnabled).toBe(true);
	// Read while the projects were still being listed: each under its stored project's root.
	const reads = bridge.callsOf('read_file').map((a) => [a.path, a.root]);
	expect(reads).toEqual([
		['/w/a/one.ts', '/w/a'],
		['/w/c/two.ts', '/w/c'],
		['/w/a/lost.ts', '/w/a'],
		['/w/a/three.ts', '/w/a']
	]);
});

test.each([
	{ name: 'a terminal shown: after its code has loaded, or at the longest after the wait', sessions: true, readsAt: PANE_CODE_WAIT_MS },
	{ name: 'no terminal shown: while the projects are listed', sessions: false, readsAt: 0 }
])("the tabs' files of a restore are read $name", async ({ sessions, readsAt }) => {
	const payload = JSON.parse(stored());
	if (!sessions) payload.sessions = [];
	bridge.resolve('session_load', JSON.stringify(payload));
	bridge.answer('list_dir', () => later(100, () => []));
	bridge.answer('read_file', ({ path }) => later(10, () => files[path as string] ?? ''));
	// The pane's code does not load on the test's clock: the wait ends it. (Left to load for real,
	// it came within the wait on a machine busy enough to stretch the fake clock's steps.)
	const paneCode = vi.spyOn(terminalPaneChunk, 'load').mockReturnValue(new Promise(() => {}));
	stops.push(() => paneCode.mockRestore());
	const { app, started } = startApp(mapStore(new Map()));
	flushSync();
	await vi.advanceTimersByTimeAsync(Math.max(0, readsAt - 20));
	expect(bridge.callsOf('read_file')).toHaveLength(readsAt === 0 ? 4 : 0);
	await vi.advanceTimersByTimeAsync(40);
	expect(bridge.callsOf('read_file')).toHaveLength(4);
	await vi.advanceTimersByTimeAsync(500);
	expect(await started).toBe('restored');
	expect(app.tabs.list).toHaveLength(4);
});

// The whole way round: what the save stores of a draft's base is what the next start compares
// with the file, and a draft restored in conflict is stored as still in conflict.
test('a draft whose file changed while the app was away comes back in conflict and is stored so', async () => {
	const madeOver = fileFingerprint('one\n', 1_700_000_000_000);
	const tabs = [
		{ path: '/w/a/one.ts', draft: 'one, mine\n', base: madeOver },
		{ path: '/w/a/three.ts', draft: 'three, mine\n', base: fileFingerprint('three\n', 5) }
	];
	bridge.resolve('session_load', oneProject(tabs, []));
	bridge.answer('list_dir', () => []);
	// one.ts gained a line from outside; three.ts holds the text its draft was made over.
	const now: Record<string, string> = { '/w/a/one.ts': 'one\nappended\n', '/w/a/three.ts': 'three\n' };
	bridge.answer('read_file', (args) => fileAnswer(now[args.path as string], args, 1_700_000_900_000));
	const sent: string[] = [];
	bridge.answer('session_save', (args) => {
		sent.push(args.payload as string);
		return 'v1-1';
	});
	const app = await restoredApp();
	await restoredFully(app);
	expect(app.tabs.list.map((t) => [t.path, t.dirty, t.conflict])).toEqual([
		['/w/a/one.ts', true, true],
		['/w/a/three.ts', true, false]
	]);
	expect(await app.sessionStore.saver.saveSession()).toBe('v1-1');
	expect(JSON.parse(sent.at(-1)!).tabs).toEqual([
		{ path: '/w/a/one.ts', draft: 'one, mine\n', base: fileFingerprint(now['/w/a/one.ts'], 1_700_000_900_000), conflict: true },
		{ path: '/w/a/three.ts', draft: 'three, mine\n', base: fileFingerprint('three\n', 1_700_000_900_000) }
	]);
});

test('a large session goes to the store in parts that join to its whole text', async () => {
	const history = (c: string) => c.repeat(200_000);
	bridge.resolve(
		'session_load',
		oneProject(
			[],
			['a', 'b', 'c'].map((c, i) => shell(`s${i}`, history(c)))
		)
	);
	bridge.answer('list_dir', () => []);
	const sent: string[] = [];
	bridge.answer('session_save', (args) => {
		if (typeof args.piece === 'string') {
			expect(args.index).toBe(sent.length);
			sent.push(args.piece);
			return null;
		}
		expect(args.parts).toBe(sent.length);
		return 'v1-x';
	});
	const app = await restoredApp();
	await restoredFully(app);
	expect(await app.sessionStore.saver.saveSession()).toBe('v1-x');
	expect(sent.length).toBeGreaterThan(2);
	const saved = JSON.parse(sent.join(''));
	expect(saved.sessions.map((s: { history: string }) => s.history)).toEqual(['a', 'b', 'c'].map(history));
	const uploads = new Set(bridge.callsOf('session_save').map((a) => a.upload));
	expect(uploads.size).toBe(1);
});

test('a large draft is stored whole, as its document stood when the save began', async () => {
	const draft = 'a line of a long draft ✓ 😀\n'.repeat(20_000);
	bridge.resolve('session_load', oneProject([{ path: '/w/a/one.ts', draft }], [shell('a1', 'h\n')]));
	bridge.answer('list_dir', () => []);
	bridge.answer('read_file', (args) => fileAnswer(files[args.path as string], args));
	const saves: string[] = [];
	let pieces: string[] = [];
	bridge.answer('session_save', (args) => {
		if (typeof args.piece === 'string') return void pieces.push(args.piece);
		saves.push(typeof args.payload === 'string' ? args.payload : pieces.join(''));
		pieces = [];
		return `v1-${saves.length}`;
	});
	const app = await restoredApp();
	const tab = app.tabs.byId('/w/a/one.ts')!;
	expect(app.tabs.docs.textOf(tab.id)).toBe(draft);
	// Typing while the save reads the terminal, after it read the draft.
	const s = app.sessions.sessionsOf(app.projects.list[0].id)[0];
	const { pane } = fakePane('');
	let typed = 0;
	(pane as unknown as { readHistory: () => Promise<string> }).readHistory = async () => {
		app.tabs.docs.setDraft(tab.id, `typed ${++typed}\n${draft}`);
		return 'h\n';
	};
	app.panes.set(s.id, pane);
	await app.sessionStore.terminals.apply(s.id);
	const draftOf = (text: string) => JSON.parse(text).tabs[0].draft;
	expect(await app.sessionStore.saver.saveSession()).toBe('v1-1');
	expect(saves).toHaveLength(1);
	expect(draftOf(saves[0])).toBe(draft);
	expect(await app.sessionStore.saver.saveSession()).toBe('v1-2');
	expect(draftOf(saves[1])).toBe(`typed 1\n${draft}`);
});

test.each([
	{ eol: 'LF', file: 'one\n', line: 'a line of a long draft ✓ 😀\n' },
	{ eol: 'CRLF', file: 'one\r\n', line: 'a line of a long draft ✓ 😀\r\n' }
])('a draft typed into while a save reads it stores one version, then goes by its index while unchanged ($eol)', async ({ file, line }) => {
	// Three stretches of the read, the pair of the emoji across an edge somewhere.
	const draft = line.repeat(20_000);
	bridge.resolve('session_load', oneProject([{ path: '/w/a/one.ts', draft }], [shell('a1', 'h\n')]));
	bridge.answer('list_dir', () => []);
	bridge.answer('read_file', (args) => fileAnswer(file, args));
	// The store as the back end keeps it: parts joined, drafts named by index taken from its copy.
	const saved: { tabs: { draft: string | null }[] }[] = [];
	const sentBytes: number[] = [];
	let pieces: string[] = [];
	bridge.answer('session_save', (args) => {
		if (typeof args.piece === 'string') return void pieces.push(args.piece);
		const text = typeof args.payload === 'string' ? args.payload : pieces.join('');
		pieces = [];
		sentBytes.push(text.length);
		const payload = JSON.parse(text);
		const pairs = (args.storedDrafts as number[] | undefined) ?? [];
		if (pairs.length > 0) expect(args.base).toBe(`v1-${saved.length}`);
		for (let i = 0; i < pairs.length; i += 2) payload.tabs[pairs[i]].draft = saved.at(-1)!.tabs[pairs[i + 1]].draft;
		saved.push(payload);
		return `v1-${saved.length}`;
	});
	const app = await restoredApp();
	const tab = app.tabs.byId('/w/a/one.ts')!;
	expect(app.tabs.docs.textOf(tab.id)).toBe(draft);
	const s = app.sessions.sessionsOf(app.projects.list[0].id)[0];
	app.panes.set(s.id, fakePane('').pane);
	await app.sessionStore.terminals.apply(s.id);
	// A key typed after the first stretch of the first read.
	const read = app.tabs.docs.readStretches.bind(app.tabs.docs);
	let stretches = 0;
	app.tabs.docs.readStretches = (id, pause, each) =>
		read(id, pause, (stretch) => {
			each(stretch);
			if (++stretches === 1) app.tabs.docs.setDraft(id, `typed\n${draft}`);
		});
	// The document holds "\n"; the file's own line ends come back on the way out.
	const typed = `typed${file.endsWith('\r\n') ? '\r\n' : '\n'}${draft}`;
	for (const checkpoint of ['v1-1', 'v1-2', 'v1-3']) expect(await app.sessionStore.saver.saveSession()).toBe(checkpoint);
	expect(stretches).toBeGreaterThan(2);
	expect(saved.map((p) => p.tabs[0].draft)).toEqual([draft, typed, typed]);
	// The third found the same document as the second and sent no text of it.
	expect(sentBytes[2]).toBeLessThan(1000);
	expect(sentBytes[1]).toBeGreaterThan(draft.length);
	// An edit in the middle after that: what was kept of the parts the edit left, and the part it
	// changed, make exactly the text.
	const at = typed.indexOf(line, typed.length / 2);
	const edited = `${typed.slice(0, at)}an edit ✓${typed.slice(at)}`;
	app.tabs.docs.setDraft(tab.id, edited);
	expect(await app.sessionStore.saver.saveSession()).toBe('v1-4');
	expect(saved[3].tabs[0].draft).toBe(edited);
});

/**
 * A store that keeps what it was last given, as the back end does: a save based on it may leave
 * histories and drafts for it to take from its copy; `refuse` makes it refuse every such save.
 */
function fakeStore(first: { checkpoint: string; text: string }, refuse: boolean) {
	let held = { checkpoint: first.checkpoint, session: JSON.parse(first.text) };
	const saved: string[] = [];
	const sent: string[] = [];
	bridge.answer('session_save', (args) => {
		const payload = JSON.parse(args.payload as string);
		sent.push(args.payload as string);
		if (args.base !== undefined) {
			if (refuse || args.base !== held.checkpoint) throw 'session-base-changed';
			const pairs = (list: unknown) => ((list as number[] | undefined) ?? []).flatMap((n, i, all) => (i % 2 ? [] : [[n, all[i + 1]]]));
			for (const [to, from] of pairs(args.storedHistories))
				payload.sessions[to].history = held.session.sessions[from].history + payload.sessions[to].history;
			for (const [to, from] of pairs(args.storedDrafts)) payload.tabs[to].draft = held.session.tabs[from].draft;
		}
		saved.push(JSON.stringify(payload));
		held = { checkpoint: `v1-${saved.length}`, session: payload };
		return held.checkpoint;
	});
	return { saved, sent };
}

/**
 * A start whose store answers the session without its histories (and with `drafts` without its
 * drafts) and each by its index 50 ms later; `failing` holds indexes whose first fetch fails.
 */
async function startWithoutHistories(histories: string[], failing: number[] = [], refuse = false, drafts = false, tabs?: unknown[]) {
	const text = JSON.parse(stored());
	const whole = JSON.parse(stored());
	if (tabs) [text.tabs, whole.tabs] = [structuredClone(tabs), structuredClone(tabs)];
	histories.forEach((h, i) => (whole.sessions[i].history = h));
	for (const s of text.sessions) s.history = '';
	if (drafts) for (const t of text.tabs) t.draft = null;
	const asked: number[] = [];
	const askedDrafts: number[] = [];
	bridge.answer('session_load', (args) => {
		if (args.draft !== undefined) {
			expect(args.historyKey).toBe('v1-key');
			askedDrafts.push(args.draft as number);
			return later(50, () => whole.tabs[args.draft as number].draft);
		}
		if (args.history === undefined) {
			expect(args).toEqual({ withStatus: true, withoutHistories: true, withoutDrafts: true });
			const historyBytes = histories.map((h) => new TextEncoder().encode(h).length);
			const answer = { text: JSON.stringify(text), recovered: null, historyKey: 'v1-key', historyBytes };
			const draftBytes = whole.tabs.map((t: { draft: string | null }) =>
				t.draft === null ? null : new TextEncoder().encode(t.draft).length
			);
			return drafts ? { ...answer, draftBytes } : answer;
		}
		const index = args.history as number;
		expect(args.historyKey).toBe('v1-key');
		asked.push(index);
		return later(50, () => {
			if (failing.includes(index)) {
				failing.splice(failing.indexOf(index), 1);
				throw 'session-history-gone';
			}
			return histories[index];
		});
	});
	answerDisk(fileAnswer);
	const { saved, sent } = fakeStore({ checkpoint: 'v1-key', text: JSON.stringify(whole) }, refuse);
	const app = await restoredApp(drafts ? 100 : 0);
	await restoredFully(app);
	return { app, asked, askedDrafts, saved, sent };
}

const histories = ['a1 history\n', 'g1 history\n', 'c1 history ✓\n'];
const savedHistories = (text: string) => JSON.parse(text).sessions.map((s: { name: string; history: string }) => [s.name, s.history]);

test.each([
	{ store: 'takes parts from its copy', refuse: false, fetched: [2] },
	{ store: 'refuses parts', refuse: true, fetched: [2, 0] }
])(
	'the shown terminal’s history is asked for first; a save at once after the restore stores every history as it was (the store $store)',
	async ({ refuse, fetched }) => {
		const { app, asked, saved, sent } = await startWithoutHistories(histories, [], refuse);
		// The restore itself did not wait for any history.
		expect(asked).toEqual([2]);
		const save = app.sessionStore.saver.saveSession();
		await vi.advanceTimersByTimeAsync(500);
		expect(await save).toBe('v1-1');
		// The save asked for what it needed (nothing, when the store keeps what it holds); the rest
		// waits until the shown terminal holds its own.
		expect(asked).toEqual(fetched);
		// Kept by the store, the histories and the draft were not sent again.
		if (!refuse) expect(sent).toHaveLength(1);
		if (!refuse) expect(sent[0]).not.toMatch(/a1 history|c1 history|edited/);
		await vi.advanceTimersByTimeAsync(5000);
		expect(asked).toEqual([2, 0, 1]);
		expect(savedHistories(saved[0])).toEqual([
			['a1', 'a1 history\n'],
			['c1', 'c1 history ✓\n']
		]);
		// The restored draft is stored over the file as the restore read it; the draft whose file is
		// gone is stored under the path it came from, over no file.
		const base = (t: { path: string; draft: string | null }) =>
			t.path === '/w/a/lost.ts' ? { ...t, conflict: true } : t.draft !== null ? { ...t, base: fileFingerprint(files[t.path]) } : t;
		expect(JSON.parse(saved[0]).tabs).toEqual(JSON.parse(stored()).tabs.map(base));
		// A later save (based on the one before, where the store takes that) stores the same.
		const later = await app.sessionStore.saver.saveSession();
		expect(later).toBe(`v1-${saved.length}`);
		const last = saved[saved.length - 1];
		expect(last).toBe(saved[0].replace(/"savedAt":\d+/, `"savedAt":${JSON.parse(last).savedAt}`));
	}
);

test('a history that cannot be fetched fails the save instead of storing the terminal without it', async () => {
	const { app, saved } = await startWithoutHistories(histories, [0], true);
	const first = app.sessionStore.saver.saveSession();
	await vi.advanceTimersByTimeAsync(500);
	expect(await first).toBeNull();
	expect(saved).toEqual([]);
	const second = app.sessionStore.saver.saveSession();
	await vi.advanceTimersByTimeAsync(500);
	expect(await second).toBe('v1-1');
	expect(savedHistories(saved[0])).toEqual([
		['a1', 'a1 history\n'],
		['c1', 'c1 history ✓\n']
	]);
});

/** A mounted pane as the session store uses it: it shows the history written to it, then `after`. */
function fakePane(after: string) {
	const written: string[] = [];
	const text = () => written.join('') + after;
	const pane = {
		restoreHistory: async (history: string) => void written.push(history),
		writeNotice: () => {},
		releaseOutput: () => {},
		refitNow: () => {},
		setTheme: () => {},
		setFontSize: () => {},
		focusTerm: () => {},
		readHistory: async () => text(),
		getHistory: () => text(),
		runCommandWhenReady: async () => {}
	};
	return { pane: pane as unknown as Parameters<AppState['panes']['set']>[1], written };
}

test.each([
	{ name: 'tells what came after it', after: 'ls\nfile ✓', read: [], history: (h: string) => `${h}\nls\nfile ✓` },
	{ name: 'tells nothing came after it', after: '', read: [], history: (h: string) => h },
	// Each save reads the whole buffer then.
	{ name: 'lost the restored rows', after: null, read: ['a1', 'c1', 'a1', 'c1'], history: () => 'the pane’s own text' }
])(
	'a save after the restore reads only what a pane shows after its restored history, while the pane $name',
	async ({ after, read, history }) => {
		const { app, saved, sent } = await startWithoutHistories(histories);
		// The save the page's first changes asked for 4 s after its start would fall among these.
		app.sessionStore.cancelScheduledSave();
		await vi.advanceTimersByTimeAsync(500);
		const reads: string[] = [];
		for (const s of app.sessions.all) {
			const { pane } = fakePane('');
			Object.assign(pane!, {
				readHistory: async () => (reads.push(s.name), 'the pane’s own text'),
				readHistoryAfterRestore: async () => after
			});
			app.panes.set(s.id, pane);
			const applied = app.sessionStore.terminals.apply(s.id);
			await vi.advanceTimersByTimeAsync(500);
			await applied;
		}
		for (const checkpoint of ['v1-1', 'v1-2']) {
			const save = app.sessionStore.saver.saveSession();
			await vi.advanceTimersByTimeAsync(500);
			expect(await save).toBe(checkpoint);
		}
		expect(reads).toEqual(read);
		expect(savedHistories(saved[1])).toEqual([
			['a1', history(histories[0])],
			['c1', history(histories[2])]
		]);
		// The restored histories stay in the store and are not sent again.
		if (after !== null) expect(sent.join('')).not.toMatch(/a1 history|c1 history/);
	}
);

test('a history that never reaches its pane stays stored, with what the pane shows after it', async () => {
	// Every fetch of a1's history fails: the restore's, the pane's and its retry.
	const { app, saved, sent } = await startWithoutHistories(histories, [0, 0, 0, 0, 0]);
	const a1 = app.sessions.sessionsOf(app.projects.list[0].id)[0];
	const { pane, written } = fakePane('after the restore\n');
	app.panes.set(a1.id, pane);
	const applied = app.sessionStore.terminals.apply(a1.id);
	await vi.advanceTimersByTimeAsync(500);
	await applied;
	expect(written).toEqual([]);
	expect(app.sessionStore.terminals.pending.has(a1.id)).toBe(false);
	expect([toasts.current, ...toasts.waiting].map((t) => t?.message ?? '').join('\n')).toMatch(/a1/);
	const save = app.sessionStore.saver.saveSession();
	await vi.advanceTimersByTimeAsync(500);
	expect(await save).toBe('v1-1');
	expect(savedHistories(saved[0])).toContainEqual(['a1', 'a1 history\nafter the restore\n']);
	expect(sent[0]).not.toMatch(/a1 history/);
	// The next save still builds on it: only what the pane added since goes.
	const again = app.sessionStore.saver.saveSession();
	await vi.advanceTimersByTimeAsync(500);
	expect(await again).toBe('v1-2');
	expect(savedHistories(saved[1])).toContainEqual(['a1', 'a1 history\nafter the restore\n']);
});

test.each([
	{ panes: 'take their histories', apply: true, waited: 1000 },
	{ panes: 'never mount', apply: false, waited: RESTORE_SETTLE_MS }
])('automatic saves wait while restored terminals wait for their histories (the panes $panes)', async ({ apply, waited }) => {
	const { app, saved } = await startWithoutHistories(histories);
	const auto = app.sessionStore.autoSave();
	await vi.advanceTimersByTimeAsync(900);
	expect(saved).toEqual([]);
	if (apply) {
		for (const s of app.sessions.all) {
			app.panes.set(s.id, fakePane('').pane);
			void app.sessionStore.terminals.apply(s.id);
		}
	}
	await vi.advanceTimersByTimeAsync(waited - 900);
	expect(await auto).toBe('v1-1');
	expect(app.sessionStore.terminals.pending.size).toBe(apply ? 0 : 2);
	// Whether the histories reached their panes or not, every one is stored.
	expect(savedHistories(saved[0])).toEqual([
		['a1', 'a1 history\n'],
		['c1', 'c1 history ✓\n']
	]);
});

/** Stored tabs: one's draft stays in the store, two is shown, three's draft is its file's text. */
const laterTabs = () => [
	{ path: '/w/a/one.ts', draft: 'one, edited\n' },
	{ path: '/w/c/two.ts', draft: 'two, edited\n' },
	{ path: '/w/a/three.ts', draft: 'three\n' }
];
const savedDrafts = (text: string) => JSON.parse(text).tabs.map((t: { path: string; draft: string | null }) => [t.path, t.draft]);

test.each([
	{ store: 'takes parts from its copy', refuse: false },
	{ store: 'refuses parts', refuse: true }
])('a draft the store kept back is fetched when its tab is shown, and every save keeps it (the store $store)', async ({ refuse }) => {
	const { app, askedDrafts, saved, sent } = await startWithoutHistories(histories, [], refuse, true, laterTabs());
	// The shown tab's draft came with the restore, and so did the one that may equal its file.
	expect([...askedDrafts].sort()).toEqual([1, 2]);
	const one = app.tabs.byId('/w/a/one.ts')!;
	expect(one.dirty).toBe(true);
	expect(app.tabs.docs.textOf(one.id)).toBeNull();
	expect(app.tabs.byId('/w/a/three.ts')!.dirty).toBe(false);
	expect(app.tabs.docs.textOf(app.tabs.byId('/w/c/two.ts')!.id)).toBe('two, edited\n');
	const expected = [
		['/w/a/one.ts', 'one, edited\n'],
		['/w/c/two.ts', 'two, edited\n'],
		['/w/a/three.ts', null]
	];
	const save = app.sessionStore.saver.saveSession();
	await vi.advanceTimersByTimeAsync(500);
	expect(await save).toBe('v1-1');
	expect(savedDrafts(saved[0])).toEqual(expected);
	// Kept by the store, it was neither fetched nor sent; a store that refuses gets it whole. The
	// shown tab's draft, fetched and unchanged, is not sent again either.
	expect(askedDrafts.includes(0)).toBe(refuse);
	if (!refuse) expect(sent.join('')).not.toMatch(/one, edited|two, edited/);
	app.tabs.activateTab('/w/a/one.ts');
	await vi.advanceTimersByTimeAsync(100);
	expect(app.tabs.docs.textOf(one.id)).toBe('one, edited\n');
	expect(app.tabs.activeId).toBe('/w/a/one.ts');
	const again = app.sessionStore.saver.saveSession();
	await vi.advanceTimersByTimeAsync(500);
	expect(await again).toBe(`v1-${saved.length}`);
	expect(savedDrafts(saved[saved.length - 1])).toEqual(expected);
	if (!refuse) expect(sent.at(-1)).not.toMatch(/one, edited|two, edited/);
});

test('saving the tabs (the quit’s “save”) writes a draft the store kept back, not the file’s text', async () => {
	const { app, askedDrafts } = await startWithoutHistories(histories, [], false, true, laterTabs());
	bridge.resolve('write_file', null);
	const saving = app.tabs.saving.saveDirty();
	await vi.advanceTimersByTimeAsync(200);
	expect(await saving).toEqual([]);
	expect(askedDrafts).toContain(0);
	const written = bridge.callsOf('write_file').map((a) => [a.path, a.contents]);
	expect(written).toEqual([
		['/w/a/one.ts', 'one, edited\n'],
		['/w/c/two.ts', 'two, edited\n']
	]);
	expect(app.tabs.dirtyCount).toBe(0);
});

test('the terminals not shown mount one at a time: each once the one before it holds its history and the person left the page alone', async () => {
	bridge.resolve(
		'session_load',
		oneProject(
			[],
			[0, 1, 2, 3].map((i) => shell(`s${i}`, `history ${i}\n`, i === 3))
		)
	);
	bridge.answer('list_dir', () => []);
	// Where the person's keys arrive.
	const page = new EventTarget();
	vi.stubGlobal('window', page);
	stops.push(() => vi.unstubAllGlobals());
	const app = await restoredApp();
	const ids = app.sessions.sessionsOf(app.projects.list[0].id).map((s) => s.id);
	const mountable = () => ids.filter((id) => app.panes.mountable(id)).map((id) => ids.indexOf(id));
	const apply = async (i: number) => {
		app.panes.set(ids[i], fakePane('').pane);
		await app.sessionStore.terminals.apply(ids[i]);
	};
	expect(mountable()).toEqual([3]);
	await apply(3);
	await vi.advanceTimersByTimeAsync(200);
	expect(mountable()).toEqual([0, 3]);
	// The next waits for s0's history, however long it takes.
	await vi.advanceTimersByTimeAsync(2000);
	expect(mountable()).toEqual([0, 3]);
	await apply(0);
	await vi.advanceTimersByTimeAsync(200);
	expect(mountable()).toEqual([0, 1, 3]);
	// A key while s2 waits its turn: it mounts once the keys have stopped for a while.
	await apply(1);
	page.dispatchEvent(new Event('keydown'));
	await vi.advanceTimersByTimeAsync(QUIET_MS / 2);
	expect(mountable()).toEqual([0, 1, 3]);
	await vi.advanceTimersByTimeAsync(QUIET_MS);
	expect(mountable()).toEqual([0, 1, 2, 3]);
	await apply(2);
	expect(app.sessionStore.terminals.pending.size).toBe(0);
});

test('the projects not shown come once the shown terminal holds its history; a quit meanwhile saves them too', async () => {
	bridge.resolve('session_load', stored());
	answerDisk();
	const saves: string[] = [];
	bridge.answer('session_save', (args) => (saves.push(args.payload as string), `v1-${saves.length}`));
	const order = { pinned: ['/w/a'], workAt: { '/w/a': 5, '/w/c': 7 } };
	const map = new Map<string, string>([['kivo:projectOrder', JSON.stringify(order)]]);
	const app = await restoredApp(100, mapStore(map));
	expect(app.projects.list.map((p) => p.root)).toEqual(['/w/c']);
	expect(app.sessionStore.terminals.waiting).toBe(2);
	// A pin meanwhile keeps what the order holds of the projects still to come.
	app.projects.togglePinned('/w/c');
	// A quit asked for meanwhile waits for them.
	const save = app.sessionStore.saver.saveSession(true);
	await vi.advanceTimersByTimeAsync(100);
	expect(saves).toEqual([]);
	const c1 = app.sessions.sessionsOf(app.projects.list[0].id)[0];
	app.panes.set(c1.id, fakePane('').pane);
	await vi.advanceTimersByTimeAsync(100);
	expect(app.projects.list.map((p) => p.root)).toEqual(['/w/a', '/w/c']);
	expect(await save).toBe('v1-1');
	const payload = JSON.parse(saves[0]);
	expect(payload.projects).toEqual(['/w/a', '/w/c']);
	expect(payload.sessions.map((s: { name: string }) => s.name)).toEqual(['a1', 'c1']);
	// Added after the restore's first frame, they record no work in them.
	expect(JSON.parse(map.get('kivo:projectOrder')!)).toEqual({ pinned: ['/w/a', '/w/c'], workAt: { '/w/a': 5, '/w/c': 7 } });
});

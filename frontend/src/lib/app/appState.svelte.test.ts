import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { flushSync } from 'svelte';
import { question } from '../dialogs/dialogs.svelte';
import { setLang } from '../i18n/i18n.svelte';
import { installFakeBridge, type FakeBridge } from '../ipc/fake';
import type { PrefStore } from '../prefs/prefs';
import { toasts } from '../toast/toasts.svelte';
import { AppState } from './appState.svelte';
import { answerPageBackground } from './pageAnswers';

/** Local storage that notes every read and write in the shared log. */
class LoggingStore implements PrefStore {
	map = new Map<string, string>();
	constructor(
		private log: string[],
		entries: Record<string, string> = {}
	) {
		for (const [k, v] of Object.entries(entries)) this.map.set(k, v);
	}
	getItem(key: string) {
		this.log.push(`read ${key}`);
		return this.map.get(key) ?? null;
	}
	setItem(key: string, value: string) {
		this.log.push(`write ${key}=${value}`);
		this.map.set(key, value);
	}
}

let bridge: FakeBridge;
let restore: () => void;
let log: string[];
let stops: (() => void)[];

beforeEach(() => {
	vi.useFakeTimers();
	({ bridge, restore } = installFakeBridge());
	log = [];
	stops = [];
	answerPageBackground(bridge);
	bridge.answer('list_dir', () => []);
});

afterEach(() => {
	for (const stop of stops.splice(0)) stop();
	toasts.dispose();
	question.pick('cancel');
	setLang('en');
	restore();
	vi.useRealTimers();
});

/** Starts the page's state as `AppPage` does: create, start, effects, then the timers at mount. */
async function startPage(entries: Record<string, string> = {}) {
	const store = new LoggingStore(log, entries);
	const app = new AppState({ store, themeRoot: { setAttribute: (_n, v) => log.push(`theme ${v}`) } });
	const started = app.startApp();
	stops.push($effect.root(() => app.installEffects()));
	const spy = vi.spyOn(globalThis, 'setInterval');
	stops.push(app.startTimers(), () => app.dispose());
	log.push(...spy.mock.calls.map(() => 'timer'));
	spy.mockRestore();
	flushSync();
	const answer = await started;
	flushSync();
	return { app, store, answer };
}

const indexOf = (entry: string) => log.indexOf(entry);

/** The text of a stored session without projects, with the given layout. */
const storedSession = (layout: Record<string, unknown> = {}) =>
	JSON.stringify({
		version: 1,
		savedAt: 1,
		projects: [],
		activeProject: null,
		tabs: [],
		activeTab: null,
		sessions: [],
		layout
	});

describe('start-up', () => {
	test('preferences are read first, the stored session second, the timers start last', async () => {
		bridge.answer('session_load', () => {
			log.push('session_load');
			return '';
		});
		await startPage({ 'kivo:theme': 'zenith' });
		const reads = log.flatMap((e, i) => (e.startsWith('read kivo:theme') || e.startsWith('read kivo:termFontSize') ? [i] : []));
		expect(reads.length).toBeGreaterThan(0);
		expect(Math.max(...reads)).toBeLessThan(indexOf('session_load'));
		expect(indexOf('timer')).toBeGreaterThan(indexOf('session_load'));
		expect(log.filter((e) => e === 'timer')).toHaveLength(8);
		// The first effects apply the stored theme: the default never reaches the page or the menu.
		expect(log).not.toContain('theme glass');
		expect(bridge.callsOf('sync_theme_menu')).toEqual([{ theme: 'zenith' }]);
	});

	test('stored preferences and layout are never overwritten by defaults', async () => {
		const layout = { sidebarWidth: 333, termHeight: 444, termVisible: false, editorCollapsed: true };
		bridge.resolve('session_load', storedSession(layout));
		bridge.resolve('session_save', 'v1-1-0000000000000000');
		const { app, store, answer } = await startPage({
			'kivo:termFontSize': '18',
			'kivo:lang': 'cs',
			'kivo:editorCollapsed': '0'
		});
		expect(answer).toBe('restored');
		expect(app.layout.values()).toEqual({ sidebarWidth: 333, termHeight: 444, termVisible: false, editorCollapsed: false });
		expect(app.prefs.fontSize).toBe(18);
		expect(store.map.get('kivo:termFontSize')).toBe('18');
		expect(store.map.get('kivo:lang')).toBe('cs');
		expect(store.map.get('kivo:editorCollapsed')).toBe('0');
		expect(log.filter((e) => e.startsWith('write kivo:editorCollapsed'))).not.toContain('write kivo:editorCollapsed=1');

		await vi.advanceTimersByTimeAsync(20_000);
		const saves = bridge.callsOf('session_save');
		expect(saves.length).toBeGreaterThan(0);
		expect(JSON.parse(saves[0].payload as string).layout).toEqual({
			sidebarWidth: 333,
			termHeight: 444,
			termVisible: false,
			editorCollapsed: false
		});
	});

	test('an older copy brought back by the store is restored, saved over, and the user is told why', async () => {
		bridge.resolve('session_load', { text: storedSession({ termHeight: 444 }), recovered: 'unsafe-state-file' });
		bridge.resolve('session_save', 'v1-x');
		const { app, answer } = await startPage();
		expect(answer).toBe('restored');
		expect(bridge.callsOf('session_load')).toEqual([{ withStatus: true, withoutHistories: true, withoutDrafts: true }]);
		expect(app.layout.termHeight).toBe(444);
		expect(toasts.current?.message).toContain('restored the last good copy');
		expect(toasts.current?.message).toContain('unsafe-state-file');
		// The older copy is now the stored session: saving goes on as after any restore.
		expect(app.sessionStore.savingEnabled).toBe(true);
		await vi.advanceTimersByTimeAsync(20_000);
		expect(bridge.callsOf('session_save').length).toBeGreaterThan(0);
	});

	test('a blocked restore writes nothing for the rest of the run', async () => {
		bridge.reject('session_load', 'Permission denied (os error 13)');
		bridge.resolve('session_save', 'v1-x');
		const { app, answer } = await startPage();
		expect(answer).toBe('blocked');
		expect(toasts.current?.message).toContain('Permission denied (os error 13)');
		app.layout.expandEditor();
		app.layout.applyStored({ termHeight: 500 });
		flushSync();
		await vi.advanceTimersByTimeAsync(25_000);
		expect(bridge.callsOf('session_save')).toEqual([]);
		expect(log.filter((e) => /write kivo:(tabs|editorCollapsed)/.test(e))).toEqual([]);
	});

	test('without a stored session the legacy workspace opens as the active project', async () => {
		bridge.resolve('session_load', '');
		const { app, store, answer } = await startPage({ 'kivo:workspace': '/home/u/demo' });
		expect(answer).toBe('empty');
		expect(app.projects.list.map((p) => p.root)).toEqual(['/home/u/demo']);
		expect(app.projects.active?.name).toBe('demo');
		// Activating a project without terminals starts one; the editor stays collapsed over it.
		expect(app.sessions.sessionsOf(app.projects.active!.id).map((s) => s.name)).toEqual(['shell 1']);
		expect(app.layout.editorCollapsed).toBe(true);
		expect(app.sessionStore.savingEnabled).toBe(true);
		expect(JSON.parse(store.map.get('kivo:projects')!)).toEqual({ roots: ['/home/u/demo'], active: '/home/u/demo' });
	});

	test('with nothing stored the editor is expanded and shows the empty state', async () => {
		bridge.reject('session_load', 'not-implemented');
		const { app, store, answer } = await startPage();
		expect(answer).toBe('empty');
		expect(app.layout.editorCollapsed).toBe(false);
		expect(store.map.get('kivo:editorCollapsed')).toBe('0');
		// A back end without a session store is no failure to show.
		expect(toasts.current).toBeNull();
	});
});

describe('menu events', () => {
	test('theme, language and settings follow the menu; odd payloads mean the defaults', async () => {
		bridge.resolve('session_load', '');
		const { app, store } = await startPage();
		bridge.emit('kivo://set-theme', 'zenith');
		bridge.emit('kivo://set-lang', 'cs');
		flushSync();
		expect(store.map.get('kivo:theme')).toBe('zenith');
		expect(bridge.callsOf('sync_theme_menu').at(-1)).toEqual({ theme: 'zenith' });
		expect(bridge.callsOf('sync_lang_menu').at(-1)).toEqual({ lang: 'cs' });
		bridge.emit('kivo://set-theme', 'light');
		bridge.emit('kivo://set-lang', 'de');
		flushSync();
		expect([app.prefs.theme, app.prefs.lang]).toEqual(['glass', 'en']);
		bridge.emit('kivo://open-terminal-settings');
		expect(app.settingsOpen).toBe(true);
		app.closeSettings();
		expect(app.settingsOpen).toBe(false);
	});
});

describe("the page's popup menu", () => {
	test.each([
		{ name: 'a pick closes the menu, then runs its action', pick: 'b', picked: ['b:closed'] },
		{ name: 'a close runs no action', pick: null, picked: [] }
	])('$name', async ({ pick, picked }) => {
		bridge.resolve('session_load', '');
		const { app } = await startPage();
		const seen: string[] = [];
		const items = [
			{ id: 'a', label: 'A' },
			{ id: 'b', label: 'B' }
		];
		app.openMenu({ items, selectedId: 'a', origin: null, x: 1, y: 2, onPick: (id) => seen.push(`${id}:${app.popup ? 'open' : 'closed'}`) });
		expect(app.popup?.items).toEqual(items);
		if (pick) app.pickMenu(pick);
		else app.closeMenu();
		expect(app.popup).toBeNull();
		expect(seen).toEqual(picked);
	});
});

describe('quitting', () => {
	const stored = storedSession();

	test('the session is saved and its checkpoint confirms the quit', async () => {
		bridge.resolve('session_load', stored);
		bridge.resolve('session_save', 'v1-a-0123456789abcdef');
		bridge.resolve('confirm_quit', null);
		await startPage();
		bridge.emit('kivo://quit-requested');
		await vi.advanceTimersByTimeAsync(0);
		expect(bridge.callsOf('confirm_quit')).toEqual([{ checkpoint: 'v1-a-0123456789abcdef' }]);
	});

	test('a failed save keeps the window open and says why', async () => {
		bridge.resolve('session_load', stored);
		bridge.reject('session_save', 'invalid-session');
		bridge.resolve('confirm_quit', null);
		const { app } = await startPage();
		bridge.emit('kivo://quit-requested');
		await vi.advanceTimersByTimeAsync(0);
		expect(bridge.callsOf('confirm_quit')).toEqual([]);
		expect(toasts.current?.message).toContain('invalid-session');
		expect(app.sessionStore.quit.quitting).toBe(false);
	});

	test('after a blocked restore the user is asked once, then the session is discarded', async () => {
		bridge.reject('session_load', 'invalid-session');
		bridge.resolve('confirm_quit', null);
		await startPage();
		bridge.emit('kivo://quit-requested');
		await vi.advanceTimersByTimeAsync(0);
		expect(question.open).toBe(true);
		question.pick('quit');
		await vi.advanceTimersByTimeAsync(0);
		expect(bridge.callsOf('confirm_quit')).toEqual([{ discardSession: true }]);
		expect(bridge.callsOf('session_save')).toEqual([]);
	});

	test('a quit asked for while the session is being restored waits for the restore, then saves', async () => {
		let loaded = (_text: string) => {};
		bridge.answer('session_load', () => new Promise<string>((resolve) => (loaded = resolve)));
		bridge.resolve('session_save', 'v1-a-0123456789abcdef');
		bridge.resolve('confirm_quit', null);
		const page = startPage();
		await vi.advanceTimersByTimeAsync(0);
		bridge.emit('kivo://quit-requested');
		await vi.advanceTimersByTimeAsync(0);
		expect(bridge.callsOf('confirm_quit')).toEqual([]);
		loaded(stored);
		await page;
		await vi.advanceTimersByTimeAsync(0);
		expect(question.open).toBe(false);
		expect(bridge.callsOf('confirm_quit')).toEqual([{ checkpoint: 'v1-a-0123456789abcdef' }]);
	});

	test('without a session store in the back end quitting loses nothing and asks nothing', async () => {
		bridge.reject('session_load', 'not-implemented');
		bridge.resolve('confirm_quit', null);
		await startPage();
		bridge.emit('kivo://quit-requested');
		await vi.advanceTimersByTimeAsync(0);
		expect(question.open).toBe(false);
		expect(bridge.callsOf('confirm_quit')).toEqual([{ discardSession: true }]);
	});

	test('saves run one at a time; those asked for while one waits are that one', async () => {
		bridge.resolve('session_load', stored);
		const pending: ((v: string) => void)[] = [];
		bridge.answer('session_save', () => new Promise<string>((resolve) => pending.push(resolve)));
		const { app } = await startPage();
		const first = app.sessionStore.saver.saveSession();
		await vi.advanceTimersByTimeAsync(0);
		const second = app.sessionStore.saver.saveSession();
		const third = app.sessionStore.saver.saveSession();
		await vi.advanceTimersByTimeAsync(0);
		expect(pending).toHaveLength(1);
		pending[0]('v1-first');
		await expect(first).resolves.toBe('v1-first');
		await vi.advanceTimersByTimeAsync(0);
		expect(pending).toHaveLength(2);
		pending[1]('v1-second');
		await expect(second).resolves.toBe('v1-second');
		await expect(third).resolves.toBe('v1-second');
		// The waiting save took up the quitting one's force: it ran although the page is quitting.
		const fourth = app.sessionStore.saver.saveSession();
		app.sessionStore.quit.begin();
		const forced = app.sessionStore.saver.saveSession(true);
		await vi.advanceTimersByTimeAsync(0);
		expect(pending).toHaveLength(3);
		pending[2]('v1-forced');
		await expect(forced).resolves.toBe('v1-forced');
		await expect(fourth).resolves.toBe('v1-forced');
		expect(bridge.callsOf('session_save')).toHaveLength(3);
	});
});

describe("a project's state in the areas that own it", () => {
	test("the tree's top level and the context list go when their project closes and come back at the next open", async () => {
		bridge.resolve('session_load', '');
		const top = [{ name: 'x.ts', path: '/w/a/x.ts', is_dir: false }];
		bridge.answer('list_dir', ({ path }) => (path === '/w/a' ? top : []));
		const panel = { '/w/a': { page: 0, context: [{ relative: '.kivo-context/pic.png', addedAt: 1 }] } };
		const { app, store } = await startPage({ 'kivo:work-panel': JSON.stringify(panel) });
		const listed = (id: number) => app.context.itemsOf({ id }).map((i) => i.path);
		const first = (await app.projects.openProject('/w/a', false))!;
		await vi.advanceTimersByTimeAsync(0);
		expect(listed(first.id)).toEqual(['/w/a/.kivo-context/pic.png']);
		expect(app.files.entriesOf(first.id)).toEqual(top);
		await app.projects.closeProject(first.id);
		expect(listed(first.id)).toEqual([]);
		expect(app.files.entriesOf(first.id)).toEqual([]);
		// A note's change that lands after the close neither brings the list back nor stores it.
		const stored = store.map.get('kivo:work-panel');
		app.context.syncNoteItem(first, '/w/a/.kivo-context/late.md', '# Late');
		expect(listed(first.id)).toEqual([]);
		expect(store.map.get('kivo:work-panel')).toBe(stored);
		const again = (await app.projects.openProject('/w/a', false))!;
		await vi.advanceTimersByTimeAsync(0);
		expect(again.id).not.toBe(first.id);
		expect(listed(again.id)).toEqual(['/w/a/.kivo-context/pic.png']);
		expect(app.files.entriesOf(again.id)).toEqual(top);
	});
});

describe('the keyboard when the editor collapses', () => {
	test.each([
		{ name: 'the shown terminal takes the keys that the hidden editor had', meanwhile: null, expected: 'terminal' },
		{ name: 'keys fallen to the page body go to the terminal', meanwhile: 'body', expected: 'terminal' },
		{ name: 'keys put on the sidebar meanwhile stay there', meanwhile: 'sidebar hide button', expected: 'sidebar hide button' }
	])('$name', async ({ meanwhile, expected }) => {
		bridge.resolve('session_load', '');
		const { app } = await startPage();
		const project = (await app.projects.openProject('/w/a'))!;
		const [session] = app.sessions.sessionsOf(project.id);
		// The page as far as the focus goes: which element has it.
		const page = { body: { name: 'body' }, activeElement: null as { name: string } | null };
		app.panes.set(session.id, {
			setTheme: () => {},
			setFontSize: () => {},
			refitNow: () => {},
			focusTerm: () => (page.activeElement = { name: 'terminal' })
		} as unknown as Parameters<AppState['panes']['set']>[1]);
		await vi.advanceTimersByTimeAsync(1000);
		app.layout.expandEditor();
		flushSync();

		vi.stubGlobal('document', page);
		try {
			page.activeElement = { name: 'editor' };
			app.toggleEditorCollapsed();
			if (meanwhile) page.activeElement = meanwhile === 'body' ? page.body : { name: meanwhile };
			await vi.advanceTimersByTimeAsync(1000);
			expect(app.layout.editorCollapsed).toBe(true);
			expect(page.activeElement?.name).toBe(expected);
		} finally {
			vi.unstubAllGlobals();
		}
	});
});

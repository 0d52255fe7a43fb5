// A small handle on the page for end-to-end tests and benchmarks. The page loads this module,
// and the benchmark hooks with it, only while a WebDriver session drives the window
// (`navigator.webdriver`); a normal start neither fetches nor runs it.
import { openPrompt } from '../../dialogs/dialogs.svelte';
import { livePreviewUrls } from '../../editor/previewUrls';
import { toasts } from '../../toast/toasts.svelte';
import type { AppState } from '../appState.svelte';
import { benchHooks } from './benchHooks';
import { treeBench } from './treeBench';
import type { ShipPlan, ShipRun } from '../../ship/plan';

export interface PageTestHooks {
	/** Opens the name prompt; the confirmed text lands in `lastPrompt`. */
	prompt(title: string, value: string): void;
	lastPrompt: string | null;
	layout(): { sidebarWidth: number; termHeight: number; termVisible: boolean; editorCollapsed: boolean };
	/** Adds a project as the folder dialog would; resolves once it is open. */
	openProject(root: string): Promise<boolean>;
	/** Every terminal session, in project order. */
	sessions(): {
		id: number;
		name: string;
		agent: string | null;
		agentSessionId: string | null;
		agentCwd: string | null;
		status: string;
		project: number;
	}[];
	/** The live screen rows of a session's terminal. */
	screen(id: number): string[];
	/** Where the turn of a session's conversation stands; null for a session without one. */
	turn(id: number): string | null;
	paneSize(id: number): { cols: number; rows: number } | null;
	/** Types into a session's shell as keystrokes would. */
	type(id: number, data: string): boolean;
	/** Sends a message into a session's terminal as the conversation's composer does. */
	send(id: number, text: string): boolean;
	newTerminal(): number | null;
	select(id: number): void;
	/** Closes every session (a busy one asks first). */
	closeAll(): void;
	/** Opens a file as the page's open-file action does; resolves once it has answered. */
	openFile(path: string): Promise<void>;
	/** `gone`: the file is no longer where the tab's path (or an untitled tab's `origin`) says. */
	tabs(): {
		id: string;
		name: string;
		dirty: boolean;
		conflict: boolean;
		gone: boolean;
		origin: string | null;
		preview: string | null;
		active: boolean;
	}[];
	/** The editor's text of a tab, with the file's line ends. */
	text(id: string): string | null;
	/** Live object URLs of previews. */
	previewUrls(): number;
	/** The benchmarks' timings. */
	bench: ReturnType<typeof benchHooks>;
	treeBench: ReturnType<typeof treeBench>;
	history(id: number): string;
	restore(id: number, text: string): Promise<void>;
	/** The paths of the open tabs, and whether the editor opens files by path yet. */
	tabPaths(): (string | null)[];
	/** How many batches of changes on disk the page has applied. */
	watchBatches(): number;
	opensFiles(): boolean;
	/** Adds files to the active project's context list as a drop or the add dialog would. */
	addContext(paths: string[]): Promise<string[]>;
	/** The active project's context items. */
	contextItems(): { path: string; name: string; kind: string; private: boolean }[];
	/** The active project's release run, and a way to show one (a state that shows only briefly). */
	shipRun(): unknown;
	showShipRun(run: unknown): void;
	/**
	 * Page time when start-up ended, how many of the terminal and the tab on screen still wait
	 * (for its history, for the editor to load), and how many terminals in all wait for theirs.
	 */
	started(): { at: number | null; waiting: number; pending: number };
	/** The 30-minute check that closes tabs nobody looked at for a week, run now. */
	closeAgedTabs(): Promise<void>;
	/** One session save as the 20-second timer makes it; answers whether it stored something. */
	saveSession(): Promise<boolean>;
	/** Every toast message asked for since these hooks were installed, in order (a queued one too). */
	toastsShown(): string[];
	/** Stores a plan as the active project's answer would; resolves once it is painted. */
	showShipPlan(plan: unknown): Promise<number>;
}

declare global {
	interface Window {
		__kivoTest?: PageTestHooks;
	}
}

export function installTestHooks(app: AppState): void {
	// A toast waits its turn behind the one on screen: only the page knows every one asked for.
	const shown: string[] = [];
	const show = toasts.show.bind(toasts);
	toasts.show = (message, options) => {
		shown.push(message);
		return show(message, options);
	};
	const hooks: PageTestHooks = {
		lastPrompt: null,
		prompt(title, value) {
			openPrompt(title, value, (text) => (hooks.lastPrompt = text));
		},
		layout: () => app.layout.values(),
		openProject: async (root) => (await app.projects.openProject(root)) !== null,
		sessions: () =>
			app.projects.list.flatMap((p) =>
				app.sessions.sessionsOf(p.id).map((s) => ({
					id: s.id,
					name: s.name,
					agent: s.agent,
					agentSessionId: s.agentSessionId,
					agentCwd: s.agentCwd ?? null,
					status: s.status,
					project: p.id
				}))
			),
		screen: (id) => app.panes.get(id)?.screenLines() ?? [],
		turn: (id) => {
			const found = app.sessions.find(id);
			return found ? (app.liveness.turnOf(found.session)?.phase ?? null) : null;
		},
		paneSize: (id) => app.panes.get(id)?.size() ?? null,
		type: (id, data) => app.panes.get(id)?.sendKeys(data) ?? false,
		send: (id, text) => app.panes.sendMessage(id, text),
		newTerminal: () => app.sessions.newTerminal(),
		select: (id) => app.sessions.selectSession(id),
		history: (id) => app.panes.get(id)?.getHistory() ?? '',
		restore: async (id, text) => app.panes.get(id)?.restoreHistory(text),
		tabPaths: () => app.tabs.list.map((t) => t.path),
		watchBatches: () => app.watcher.batches,
		opensFiles: () => typeof (app.tabs as { openFile?: unknown }).openFile === 'function',
		closeAll: () => {
			for (const s of app.sessions.all) void app.sessions.closeSession(s.id);
		},
		openFile: (path) => app.tabs.openFile(path),
		tabs: () =>
			app.tabs.list.map((t) => ({
				id: t.id,
				name: t.name,
				dirty: t.dirty,
				conflict: t.conflict,
				gone: t.gone === true,
				origin: t.origin ?? null,
				preview: t.preview?.kind ?? null,
				active: t.id === app.tabs.activeId
			})),
		text: (id) => {
			const tab = app.tabs.byId(id);
			return tab ? app.tabs.docs.textOf(tab.id) : null;
		},
		previewUrls: livePreviewUrls,
		addContext: async (paths) => {
			const project = app.projects.active;
			return project ? app.context.addContextFiles(project, paths) : [];
		},
		contextItems: () =>
			(app.projects.active ? app.context.itemsOf(app.projects.active) : []).map((i) => ({
				path: i.path,
				name: i.name,
				kind: i.kind,
				private: !!i.private
			})),
		bench: benchHooks(app),
		treeBench: treeBench(app.files),
		shipRun: () => JSON.parse(JSON.stringify(app.projects.active ? app.ship.release(app.projects.active).run : null)),
		showShipRun: (run) => {
			const project = app.projects.active;
			if (project) app.ship.release(project).showRun(run as ShipRun);
		},
		started: () => ({ at: app.startedAt, waiting: app.startWaiting, pending: app.sessionStore.terminals.waiting }),
		closeAgedTabs: () => app.tabs.closing.closeAged(),
		saveSession: async () => (await app.sessionStore.saver.saveSession()) !== null,
		toastsShown: () => [...shown],
		showShipPlan: (plan) =>
			new Promise((done) => {
				const project = app.projects.active;
				const start = performance.now();
				// Put in as the page's own loads put an answer in.
				if (project) app.ship.release(project).showPlan(plan as ShipPlan);
				// A task queued in the next frame's callback runs once that frame is painted.
				requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0));
			})
	};
	window.__kivoTest = hooks;
}

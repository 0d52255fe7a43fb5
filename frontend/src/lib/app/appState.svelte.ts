// The page's state, created once by `AppPage`: the preferences and one module per area, the
// start-up sequence, the menu events, the page's effects and its timers. Each module gets the
// few functions it needs from its siblings here; panes get the modules by property and act
// through their methods.
import type { Origin } from '../dialogs/geometry';
import type { MenuItem } from '../dialogs/types';
import { FileTree } from '../files/fileTree.svelte';
import { RecentWrites } from '../files/recentWrites';
import { normalizeLang, setLang, translate } from '../i18n/i18n.svelte';
import { currentBridge } from '../ipc/bridge';
import { channel, invoke, invokeIgnored, listen } from '../ipc/invoke';
import type { DirEntry } from '../projects/types';
import { reportError } from '../log/log';
import { chooseFolder } from '../native/dialogs';
import { parseProjects, parseWorkspace, PREF_KEYS, readRaw, browserStore, type PrefStore } from '../prefs/prefs';
import { Preferences } from '../prefs/preferences.svelte';
import { applyPaint, applyPlatform, applyTheme, normalizeTheme } from '../theme/theme';
import { showAttentionToast, showToast } from '../toast/toasts.svelte';
import { ContextList } from '../context/contextList.svelte';
import { Notes } from '../context/notes.svelte';
import { installDragDrop } from '../drop/dragDrop';
import type { DropDeps } from '../drop/dropHandler';
import { Conversations } from '../conversation/conversations.svelte';
import { Drop } from '../drop/drop.svelte';
import { Tabs } from '../editor/tabs.svelte';
import { Layout } from '../layout/layout.svelte';
import { Palette } from '../palette/palette.svelte';
import { noteKinds } from '../palette/results';
import { Projects } from '../projects/projects.svelte';
import { SessionStore, type RestoreAnswer } from '../session/sessionStore.svelte';
import { Ship } from '../ship/ship.svelte';
import { FOCUS_DELAY_MS, Sessions } from '../terminal/sessions.svelte';
import { Updates } from '../updates/updates.svelte';
import { WORK_PAGE_IDS, WORK_PAGE_KEYS } from '../work/workPages';
import { WorkPages } from '../work/workPages.svelte';
import { Watcher } from '../watch/watcher.svelte';
import { projectName } from '../projects/paths';
import type { PreviewBytes } from '../editor/previewUrls';
import { PAGE_TIMERS } from './timers';
import { terminalPaneModule } from '../terminal/paneModule';

export interface PopupState {
	items: MenuItem[];
	selectedId: string | null;
	origin: Origin | null;
	x: number;
	y: number;
	onPick: (id: string) => void;
}

export interface AppOptions {
	/** The preference storage; the web view's local storage by default. */
	store?: PrefStore | null;
	/** Where the theme attribute goes; the document element by default. */
	themeRoot?: { setAttribute(name: string, value: string): void } | null;
}

export class AppState {
	readonly store: PrefStore | null;
	readonly prefs: Preferences;
	readonly layout = new Layout();
	readonly projects: Projects;
	readonly tabs: Tabs;
	readonly conversations: Conversations;
	readonly sessions: Sessions;
	readonly ship: Ship;
	readonly session: SessionStore;
	readonly updates: Updates;
	readonly work: WorkPages;
	readonly recentWrites = new RecentWrites();
	readonly palette: Palette;
	readonly drop = new Drop();
	readonly files: FileTree;
	readonly context: ContextList;
	readonly notes: Notes;
	readonly watcher: Watcher;

	/** True while start-up re-creates projects and tabs. */
	restoring = $state(false);
	/** When the start-up sequence ended (page time), for the start-up benchmark. */
	startedAt: number | null = null;
	reducedMotion = $state(false);
	settingsOpen = $state(false);
	/** The page's one popup menu (the work menu, and the file menus once they land). */
	popup = $state<PopupState | null>(null);
	#themeRoot: AppOptions['themeRoot'];
	#stops: (() => void)[] = [];

	/** Every context note of the open projects, "private" or "agents"; the palette marks them. */
	readonly noteKinds = $derived.by(() => noteKinds(this.projects.list.map((p) => this.context.itemsOf(p))));

	readonly termShown = $derived.by(() => this.layout.termVisible && this.sessions.sessionsOf(this.projects.active?.id ?? -1).length > 0);

	/**
	 * How many of what a restore shows still wait: the active project's terminal for its stored
	 * history, the shown tab for the editor. A start is usable once it has ended and none waits.
	 */
	get startWaiting(): number {
		const shownTerminal = this.#shownSessionId();
		return (
			(shownTerminal !== null && this.session.pendingTerminalRestores.has(shownTerminal) ? 1 : 0) +
			(this.tabs.docs.awaitingEditor ? 1 : 0)
		);
	}

	/** The session the active project shows, if any. */
	#shownSessionId(): number | null {
		const project = this.projects.active;
		return project ? this.sessions.activeSessionOf(project.id) : null;
	}

	constructor(options: AppOptions = {}) {
		this.store = options.store === undefined ? browserStore() : options.store;
		this.#themeRoot =
			options.themeRoot === undefined ? (typeof document === 'undefined' ? null : document.documentElement) : options.themeRoot;
		const platform = currentBridge()?.platform;
		if (this.#themeRoot && platform) applyPlatform(this.#themeRoot, platform);
		const paint = currentBridge()?.paint;
		if (this.#themeRoot && paint) applyPaint(this.#themeRoot, paint);
		// Every stored preference is read here, before any effect can write one.
		this.prefs = new Preferences(this.store);
		const { layout, prefs, store } = this;
		// Siblings are reached through arrow functions: each runs after every module exists.
		this.projects = new Projects({
			store,
			isRestoring: () => this.restoring,
			hideTerminal: () => layout.hideTerminal(),
			sessionCount: (id) => this.sessions.sessionsOf(id).length,
			events: {
				opened: (project, later) => {
					this.work.projectOpened(project);
					void this.watcher.watchProject(project.root);
					const load = () => {
						const still = this.projects.byId(project.id);
						if (!still) return;
						void this.ship.loadShipPlan(still);
						void this.context.restore(still);
					};
					if (later) later.then(load, load);
					else load();
				},
				topListed: (project, entries) => this.files.setEntries(project.id, entries),
				listed: (project) => void this.context.pruneAfterListing(project),
				refreshing: (project) => this.ship.scheduleShipPlan(project),
				switching: () => this.work.endTracking(),
				activated: (project) => this.sessions.enterProject(project),
				closing: (project) => {
					this.sessions.dropProject(project);
					this.ship.cancelProject(project.id);
					this.context.dropProject(project.id);
					this.files.dropProject(project.id);
					this.work.projectClosed(project.id);
				}
			}
		});
		this.projects.loadOrder();
		const projects = this.projects;
		this.tabs = new Tabs({
			expandEditor: () => layout.expandEditor(),
			writer: { recentWrites: this.recentWrites, rootFor: (path) => projects.rootFor(path) },
			store,
			isRestoring: () => this.restoring,
			activeRoot: () => projects.active?.root ?? null,
			notes: {
				isNotePath: (path) => this.notes.isNotePath(path),
				changed: (tab) => this.notes.changed(tab),
				left: (tab) => void this.notes.trashEmptyNote(tab),
				closing: (tab) => this.notes.closing(tab),
				newNote: () => this.notes.newNote(),
				flushNotes: () => this.notes.flushNotes()
			}
		});
		this.conversations = new Conversations(prefs, (id) => this.sessions.find(id)?.session.agent);
		this.palette = new Palette({
			roots: () => {
				const active = projects.active?.root;
				const others = projects.ordered.map((p) => p.root).filter((r) => r !== active);
				return active ? [active, ...others] : others;
			},
			privateNotes: () => [...this.noteKinds].flatMap(([path, kind]) => (kind === 'private' ? [path] : [])),
			listFiles: async (root, max) => (await invoke<string[]>('list_files_recursive', { root, max })) ?? []
		});
		this.files = new FileTree({
			listDir: async (path) => (await invoke<DirEntry[]>('list_dir', { path })) ?? [],
			refreshProject: () => projects.active && projects.refreshProject(projects.active)
		});
		this.context = new ContextList({
			store,
			projects,
			refreshTree: () => void this.files.refresh(),
			entriesOf: (id) => this.files.entriesOf(id)
		});
		this.notes = new Notes({
			tabs: this.tabs,
			context: this.context,
			projects,
			recentWrites: this.recentWrites,
			rootFor: (path) => projects.rootFor(path)
		});
		this.sessions = new Sessions({
			projects,
			layout,
			prefs,
			views: this.conversations,
			recordWorkTime: (root) => this.projects.recordWorkTime(root),
			refreshAgentSession: (id) => void this.session.refreshAgentSession(id),
			openMenu: (items, at, onPick) => this.openMenu({ items, selectedId: null, origin: null, ...at, onPick }),
			openFolder: () => void this.openFolderDialog(),
			paneMounted: (id) => this.session.applyRestoredTerminal(id),
			forgetSession: (id) => this.session.forgetAgentSessionRefresh(id)
		});
		this.watcher = this.#makeWatcher();
		this.work = new WorkPages({
			store,
			projects,
			reducedMotion: () => this.reducedMotion,
			shipPage: (project) => this.ship.planShown(project)
		});
		this.ship = new Ship({ projects, work: this.work });
		this.session = new SessionStore({
			layout,
			projects,
			tabs: this.tabs,
			sessions: this.sessions,
			prefs,
			preparePanes: () => terminalPaneModule.load().then(() => {}, () => {}),
			isNoteUnder: (root, path) => this.context.isNoteUnder(root, path)
		});
		this.updates = new Updates(() => this.session.finishQuit('relaunch'));
	}

	/** Changes on disk reach the tree, the tabs, the context lists and the quick-open lists. */
	#makeWatcher(): Watcher {
		const { projects, tabs, recentWrites } = this;
		const rootOf = (path: string) => projects.rootFor(path);
		return new Watcher({
			watch: (root, onMessage) => invoke('watch_workspace', { root, onEvent: channel(onMessage) }),
			watchFailed: (root, reason) =>
				showAttentionToast(translate('watchFailed', { name: projectName(root), reason })),
			readText: async (path) => (await invoke<string>('read_file', { path, root: rootOf(path) })) ?? '',
			readPreview: (path) => invoke<PreviewBytes>('read_preview', { path, root: rootOf(path) }),
			tabs: () => tabs.list,
			textOf: (tab) => tabs.textOf(tab),
			replaceText: (tab, text) => tabs.takeDiskText(tab, text),
			replacePreview: (tab, bytes) => tabs.replacePreview(tab, bytes),
			onDisk: (path) => tabs.diskText(path),
			isOwn: (path) => recentWrites.isOwn(path),
			ownBusy: (path) => recentWrites.busy(path),
			ownSettled: (path) => recentWrites.settled([path]),
			forgetOldWrites: () => recentWrites.prune(),
			rootChanged: (root) => this.palette.rootChanged(root),
			activeRoot: () => projects.active?.root ?? null,
			refreshTree: (dirs) => {
				if (projects.active) projects.refreshProject(projects.active);
				return this.files.refresh(dirs);
			},
			projects: () => projects.list,
			context: {
				items: (project) => {
					const record = projects.byRoot(project.root);
					return record ? this.context.itemsOf(record) : [];
				},
				add: (project, paths) => {
					const record = projects.byRoot(project.root);
					if (record) void this.context.addContextItems(record, paths);
				},
				remove: (project, paths) => {
					const record = projects.byRoot(project.root);
					if (record) this.context.removeContextItems(record, new Set(paths));
				},
				// An item's file changed: the pane reads its thumbnails again.
				touched: () => this.context.touched(),
				reloadNote: (project, path) => {
					const record = projects.byRoot(project.root);
					if (record) void this.context.reloadNoteItem(record, path);
				}
			}
		});
	}

	/** What dropping files from the desktop does at each place of the window. */
	#dropDeps(): DropDeps {
		const { projects, files } = this;
		return {
			openProject: (path) => projects.openProject(path),
			activeRoot: () => projects.active?.root ?? null,
			hasActiveSession: () => this.#shownSessionId() !== null,
			addContextFiles: async (paths) => (projects.active ? this.context.addContextFiles(projects.active, paths) : []),
			referToConversation: (paths) => this.conversations.refer(paths),
			projectOf: (path) => projects.projectOf(path),
			copyInto: async (sources, dir, root) => (await invoke<string[]>('copy_into', { sources, dir, root })) ?? [],
			copied: (created, dir) => {
				const root = projects.projectOf(dir);
				const first = created[0];
				void files.refresh().then(() => (root && first ? files.reveal(root, first) : undefined));
				if (first) files.select(first);
				showToast(translate('dropCopied', { n: created.length, dir: projectName(dir) }));
			},
			copyFailed: (error) => {
				const reason =
					error === 'into-itself' ? translate('dropIntoItself') : error === 'not-a-dir' ? translate('dropNotDir') : error;
				showAttentionToast(translate('opFailed', { reason }));
			}
		};
	}

	/**
	 * The start-up sequence. Everything up to the restore runs at once, before the page's effects
	 * first run, so that they see the stored preferences and write them back unchanged.
	 */
	async startApp(): Promise<RestoreAnswer> {
		let startedUp = () => {};
		const startUp = new Promise<void>((resolve) => (startedUp = resolve));
		this.#stops.push(
			listen('kivo://set-theme', (payload) => (this.prefs.theme = normalizeTheme(payload))),
			listen('kivo://set-lang', (payload) => (this.prefs.lang = normalizeLang(payload))),
			listen('kivo://open-terminal-settings', () => (this.settingsOpen = true)),
			listen('kivo://quit-requested', (payload) => {
				// A quit asked for during the restore (a signal to the app, say) waits for it: until
				// then saving is off, which the quit flow would take for a restore that failed.
				startUp.then(() => this.session.requestQuit(payload)).catch((e) => reportError('quit', e));
			})
		);
		this.#stops.push(installDragDrop(this.drop, this.#dropDeps(), listen));
		this.#followReducedMotion();
		try {
			return await this.#restoreAtStart();
		} finally {
			startedUp();
		}
	}

	async #restoreAtStart(): Promise<RestoreAnswer> {
		const storedCollapsed = this.prefs.storedEditorCollapsed;

		this.restoring = true;
		const answer = await this.session.restoreSession();
		if (answer === 'blocked') {
			this.restoring = false;
			return answer;
		}
		if (answer === 'empty') await this.#legacyStart();
		this.restoring = false;
		if (storedCollapsed !== null) this.layout.setEditorCollapsed(storedCollapsed);
		else if (this.tabs.list.length > 0) this.layout.expandEditor();
		if (answer === 'restored') this.tabs.allowStoring();
		else this.session.enableSaving();
		return answer;
	}

	/** The start without a stored session: the project list of the preferences. */
	async #legacyStart(): Promise<void> {
		const listed = parseProjects(readRaw(this.store, PREF_KEYS.projects));
		const workspace = parseWorkspace(readRaw(this.store, PREF_KEYS.workspace));
		const roots = listed.roots.length > 0 ? listed.roots : workspace ? [workspace] : [];
		const activeRoot = listed.roots.length > 0 ? listed.active : workspace;
		for (const root of roots) await this.projects.openProject(root, false);
		const active = this.projects.byRoot(activeRoot) ?? this.projects.list[0];
		if (active) this.projects.activateProject(active.id);
		else this.layout.expandEditor();
		await this.tabs.reopenStoredTabs();
	}

	#followReducedMotion(): void {
		const query = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : null;
		if (!query) return;
		this.reducedMotion = query.matches;
		const onChange = (e: MediaQueryListEvent) => (this.reducedMotion = e.matches);
		query.addEventListener('change', onChange);
		this.#stops.push(() => query.removeEventListener('change', onChange));
	}

	/** The page's effects; called while the page's component is created (or inside an effect root). */
	installEffects(): void {
		$effect(() => {
			const theme = this.prefs.theme;
			if (this.#themeRoot) applyTheme(this.#themeRoot, theme);
			this.sessions.forEachPane((pane) => pane.setTheme(theme));
			invokeIgnored('sync_theme_menu', { theme });
		});
		$effect(() => {
			const lang = this.prefs.lang;
			setLang(lang);
			if (typeof document !== 'undefined') document.documentElement.lang = lang;
			invokeIgnored('sync_lang_menu', { lang });
		});
		$effect(() => this.prefs.writeBack());
		$effect(() => {
			const size = this.prefs.fontSize;
			this.sessions.forEachPane((pane) => pane.setFontSize(size));
		});
		$effect(() => {
			// Read every input, then ask for a save 4 s later.
			void [
				this.tabs.list.length,
				this.tabs.list.map((t) => t.dirty).join(),
				this.projects.list.map((p) => this.sessions.sessionsOf(p.id).length).join(),
				this.tabs.activeId,
				this.projects.activeId,
				this.layout.termHeight,
				this.layout.sidebarWidth
			];
			this.session.scheduleSessionSave();
		});
		$effect(() => {
			// Not while start-up runs: it settles the value from the session and the preference.
			const collapsed = this.layout.editorCollapsed;
			if (this.session.savingEnabled && !this.restoring) this.prefs.storeEditorCollapsed(collapsed);
		});
		$effect(() => {
			// The editor cannot stay collapsed without a terminal below it.
			if (!this.layout.termVisible && this.layout.editorCollapsed) this.layout.expandEditor();
		});
		$effect(() => {
			const session = this.sessions.active;
			if (this.layout.termVisible && session?.unseen) session.unseen = false;
		});
		$effect(() => {
			if (!this.tabs.activeIsContextNote && (this.layout.noteFocus || this.layout.noteFold)) {
				this.layout.endNoteFocus();
			}
		});
		$effect(() => {
			void [this.projects.activeId, this.layout.sidebarWidth, this.work.count];
			this.work.realign();
		});
	}

	/** Starts the page's timers; the returned function stops them. */
	startTimers(): () => void {
		const handles = PAGE_TIMERS.map(({ every, name, atStart }) => {
			const run = () => {
				try {
					const result = this.#timerAction(name);
					if (result instanceof Promise) result.catch((e) => reportError(name, e));
				} catch (e) {
					reportError(name, e);
				}
			};
			if (atStart) run();
			return setInterval(run, every);
		});
		return () => handles.forEach((h) => clearInterval(h));
	}

	#timerAction(name: (typeof PAGE_TIMERS)[number]['name']): unknown {
		switch (name) {
			case 'saveSession':
				return this.session.autoSave();
			case 'checkForUpdate':
				return this.updates.checkForUpdate();
			case 'pollShipSnapshot':
				return this.ship.pollShipSnapshot();
			case 'pollShipRuns':
				return this.ship.pollShipRuns();
			case 'pageClock':
				return this.sessions.tick();
			case 'probeNetwork':
				return this.sessions.probeNetwork();
			case 'closeAgedTabs':
				return this.tabs.closeAgedTabs();
		}
	}

	/** The native folder chooser; a chosen folder becomes a project. */
	async openFolderDialog(): Promise<void> {
		let root: string | null;
		try {
			root = await chooseFolder({ title: translate('addProject') });
		} catch (error) {
			showAttentionToast(translate('opFailed', { reason: String(error) }));
			return;
		}
		if (root) await this.projects.openProject(root);
	}

	/**
	 * Shows or hides the sidebar. Hidden while it had the keyboard (the tree, the context list,
	 * its own hide button), the keys go to the open file in the editor, or else to the active
	 * session's terminal: they would otherwise fall to the page's body with the sidebar.
	 */
	toggleSidebar(): void {
		const inSidebar = () => document.activeElement?.closest('.sidebar') != null;
		const had = inSidebar();
		this.layout.toggleSidebar();
		if (this.layout.sidebarVisible || !had) return;
		if (!this.layout.editorCollapsed && this.tabs.active) this.tabs.docs.focus();
		const id = this.#shownSessionId();
		if (inSidebar() && this.termShown && id !== null) this.sessions.focusSessionTerminal(id);
	}

	/**
	 * Shows or hides the terminal area. Shown, its active session takes the keyboard, as when the
	 * editor collapses; hidden while it had the keyboard, the editor takes it, so that keys never
	 * go on to a terminal nobody sees.
	 */
	toggleTerminal(): void {
		const { layout } = this;
		const inTerminal = document.activeElement?.closest('.term-wrap') != null;
		layout.toggleTerminal();
		const id = this.#shownSessionId();
		if (layout.termVisible) {
			if (id !== null) setTimeout(() => this.sessions.focusSessionTerminal(id), FOCUS_DELAY_MS);
		} else if (inTerminal) {
			(document.activeElement as HTMLElement).blur();
			this.tabs.docs.focus();
		}
	}

	/** Collapses the editor so the terminal fills the column, or expands it again. */
	toggleEditorCollapsed(): void {
		const { layout } = this;
		if (layout.editorCollapsed) {
			layout.expandEditor();
			return;
		}
		const project = this.projects.active;
		if (!project) {
			void this.openFolderDialog();
			return;
		}
		layout.collapseEditor();
		if (this.sessions.sessionsOf(project.id).length === 0) {
			this.sessions.newTerminal();
			return;
		}
		layout.showTerminal();
		const id = this.sessions.activeSessionOf(project.id);
		setTimeout(() => {
			if (id !== null) this.sessions.focusSessionTerminal(id);
		}, FOCUS_DELAY_MS);
	}

	/** Opens the page's popup menu; a pick closes it and then runs `onPick`. */
	openMenu(menu: PopupState): void {
		this.popup = menu;
	}

	pickMenu(id: string): void {
		const menu = this.popup;
		this.popup = null;
		menu?.onPick(id);
	}

	/** The work menu under the sidebar head's page name: files, context and, with a plan, ship. */
	openWorkMenu(anchor: Origin): void {
		this.work.endTracking();
		const ids = WORK_PAGE_IDS.slice(0, this.work.count);
		this.openMenu({
			items: ids.map((id, i) => ({ id, label: translate(WORK_PAGE_KEYS[i]) })),
			selectedId: WORK_PAGE_IDS[this.work.current],
			origin: anchor,
			x: anchor.x,
			y: anchor.y + (anchor.height ?? 0) + 6,
			onPick: (id) => this.work.setWorkPage(WORK_PAGE_IDS.indexOf(id as (typeof WORK_PAGE_IDS)[number]))
		});
	}

	dispose(): void {
		for (const stop of this.#stops.splice(0)) stop();
		this.session.dispose();
		this.tabs.dispose();
		this.notes.dispose();
		this.context.dispose();
		this.watcher.dispose();
		this.ship.dispose();
		this.work.dispose();
	}
}

// Every module of the page, each declared once as a field of `PageModules` and made there, wired
// to the few functions of its siblings it needs. Siblings are reached through arrow functions,
// so each call runs after every module exists; what belongs to the page itself (the restore flag,
// the motion setting, its popup menu, the folder chooser, the palette's private notes) comes in
// through `PageLinks`. `AppState` is the page's modules and the page's own few values.
import type { MenuItem } from '../dialogs/types';
import type { Origin } from '../dialogs/geometry';
import { ContextList } from '../context/contextList.svelte';
import { Notes } from '../context/notes.svelte';
import { Conversations } from '../conversation/conversations.svelte';
import type { TranscriptChunk } from '../conversation/transcriptFeed.svelte';
import { withScreenMenu } from '../conversation/turnState';
import { TurnWatch } from '../conversation/turnWatch.svelte';
import { Drop } from '../drop/drop.svelte';
import type { DropDeps } from '../drop/dropHandler';
import { diskText } from '../editor/diskTexts';
import type { PreviewBytes } from '../editor/previewUrls';
import { Tabs } from '../editor/tabs.svelte';
import { FileTree } from '../files/fileTree.svelte';
import { RecentWrites } from '../files/recentWrites';
import { translate } from '../i18n/i18n.svelte';
import { channel, invoke } from '../ipc/invoke';
import { Layout } from '../layout/layout.svelte';
import { Palette } from '../palette/palette.svelte';
import type { PrefStore } from '../prefs/prefs';
import { Preferences } from '../prefs/preferences.svelte';
import { projectName } from '../projects/paths';
import { Projects } from '../projects/projects.svelte';
import type { DirEntry } from '../projects/types';
import { SessionStore } from '../session/sessionStore.svelte';
import { Ship } from '../ship/ship.svelte';
import { ChipRename } from '../terminal/chipRename.svelte';
import { SessionLiveness } from '../terminal/liveness.svelte';
import { Sessions } from '../terminal/sessions.svelte';
import { TerminalPanes } from '../terminal/terminalPanes';
import { terminalPaneChunk } from '../terminal/terminalPaneChunk';
import { showAttentionToast, showToast } from '../toast/toasts.svelte';
import { Updates } from '../updates/updates.svelte';
import { Watcher } from '../watch/watcher.svelte';
import { WorkPages } from '../work/workPages.svelte';

/** The page's one popup menu, where it opens and what a pick does. */
export interface PopupState {
	items: MenuItem[];
	selectedId: string | null;
	origin: Origin | null;
	x: number;
	y: number;
	onPick: (id: string) => void;
}

/** What the modules ask of the page itself. */
export interface PageLinks {
	/** True while start-up re-creates projects and tabs. */
	isRestoring(): boolean;
	reducedMotion(): boolean;
	openMenu(menu: PopupState): void;
	openFolderDialog(): Promise<void>;
	/** The open projects' private context notes, which the palette marks. */
	privateNotes(): string[];
}

/**
 * What the modules are made with: the preference storage and the page's links. The modules are
 * made by their fields' initialisers, which run before a constructor's body does: a base class
 * holds these first.
 */
abstract class PageInputs {
	/** The preference storage; null where there is none. */
	readonly store: PrefStore | null;
	protected readonly links: PageLinks;

	constructor(store: PrefStore | null, links: PageLinks) {
		this.store = store;
		this.links = links;
	}
}

/**
 * One module per area of the page, made in this order; every stored preference is read here,
 * before any effect can write one. A module whose making reaches its siblings is typed: the
 * type could not be inferred through the siblings that reach it back.
 */
export class PageModules extends PageInputs {
	readonly prefs = new Preferences(this.store);
	readonly layout = new Layout();
	readonly recentWrites = new RecentWrites();
	readonly drop = new Drop();
	readonly projects: Projects = new Projects({
		store: this.store,
		isRestoring: () => this.links.isRestoring(),
		hideTerminal: () => this.layout.hideTerminal(),
		sessionCount: (id) => this.sessions.sessionsOf(id).length,
		events: {
			opened: (project, later) => {
				this.ship.projectOpened(project);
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
	readonly tabs: Tabs = new Tabs({
		expandEditor: () => this.layout.expandEditor(),
		writer: { recentWrites: this.recentWrites, rootFor: (path) => this.projects.rootFor(path) },
		store: this.store,
		isRestoring: () => this.links.isRestoring(),
		activeRoot: () => this.projects.active?.root ?? null,
		draftMoved: (from, to) => this.sessionStore.tabMoved(from, to),
		asOpened: (path) => this.projects.asOpened(path),
		notes: {
			isNotePath: (path) => this.notes.isNotePath(path),
			changed: (tab) => this.notes.changed(tab),
			noteTabName: (tab, text) => this.notes.noteTabName(tab, text),
			left: (tab) => void this.notes.trashEmptyNote(tab),
			closing: (tab) => this.notes.closing(tab)
		}
	});
	readonly conversations = new Conversations(
		this.prefs,
		(id) => this.sessions.find(id)?.session.agent,
		(id) => this.panes.focus(id)
	);
	readonly palette = new Palette({
		roots: () => {
			const active = this.projects.active?.root;
			const others = this.projects.ordered.map((p) => p.root).filter((r) => r !== active);
			return active ? [active, ...others] : others;
		},
		privateNotes: () => this.links.privateNotes(),
		listFiles: async (root, max) => (await invoke<string[]>('list_files_recursive', { root, max })) ?? []
	});
	readonly files: FileTree = new FileTree({
		listDir: async (path) => (await invoke<DirEntry[]>('list_dir', { path })) ?? [],
		refreshProject: () => this.projects.active && this.projects.refreshProject(this.projects.active)
	});
	readonly context: ContextList = new ContextList({
		store: this.store,
		projects: this.projects,
		refreshTree: () => void this.files.refresh(),
		entriesOf: (id) => this.files.entriesOf(id)
	});
	readonly notes: Notes = new Notes({
		tabs: this.tabs,
		context: this.context,
		projects: this.projects,
		recentWrites: this.recentWrites,
		rootFor: (path) => this.projects.rootFor(path)
	});
	/** The chips' in-place renaming of a session. */
	readonly chipRename = new ChipRename((id, name) => this.sessions.renameSession(id, name));
	/** The sessions' terminal panes: which may mount, their handles and the keyboard's way in. */
	readonly panes: TerminalPanes = new TerminalPanes({
		projects: this.projects,
		sessionsOf: (projectId) => this.sessions.sessionsOf(projectId),
		shown: () => this.sessions.active,
		prefs: this.prefs,
		views: this.conversations,
		rename: this.chipRename,
		paneMounted: (id) => this.sessionStore.terminals.apply(id)
	});
	/** Whether each session is alive and getting on: its phase, its turn, a stalled network. */
	readonly liveness: SessionLiveness = new SessionLiveness({
		sessions: () => this.sessions.all,
		hasConversation: (session) => this.sessions.hasConversation(session),
		turn: (id) => withScreenMenu(this.turns.turn(id), () => this.panes.get(id)?.screenLines() ?? [])
	});
	readonly sessions: Sessions = new Sessions({
		projects: this.projects,
		layout: this.layout,
		views: this.conversations,
		panes: this.panes,
		liveness: this.liveness,
		recordWorkTime: (root) => this.projects.recordWorkTime(root),
		refreshAgentSession: (id) => void this.sessionStore.agents.refresh(id),
		openFolder: () => void this.links.openFolderDialog(),
		forgetSession: (id) => this.sessionStore.forgetAgentSessionRefresh(id)
	});
	/** Where each running agent session's turn stands, read from its transcript. */
	readonly turns = new TurnWatch({
		sessions: () => this.sessions.all,
		readable: (id) => !this.conversations.unavailable(id),
		unavailable: (id) => this.conversations.markUnavailable(id),
		read: (args) => invoke<TranscriptChunk>('transcript_read', args)
	});
	readonly watcher: Watcher = makeWatcher(this);
	readonly work: WorkPages = new WorkPages({
		store: this.store,
		projects: this.projects,
		reducedMotion: () => this.links.reducedMotion(),
		shipPage: (project) => this.ship.planShown(project)
	});
	readonly ship: Ship = new Ship({ projects: this.projects, work: this.work });
	readonly sessionStore: SessionStore = new SessionStore({
		layout: this.layout,
		projects: this.projects,
		tabs: this.tabs,
		sessions: this.sessions,
		panes: this.panes,
		liveness: this.liveness,
		prefs: this.prefs,
		flushNotes: () => this.notes.flushNotes(),
		preparePanes: () =>
			terminalPaneChunk.load().then(
				() => {},
				() => {}
			),
		isNoteUnder: (root, path) => this.context.isNoteUnder(root, path)
	});
	readonly updates = new Updates(() => this.sessionStore.quit.finishQuit('relaunch'));

	constructor(store: PrefStore | null, links: PageLinks) {
		super(store, links);
		this.projects.loadOrder();
	}
}

/** Changes on disk reach the tree, the tabs, the context lists and the quick-open lists. */
function makeWatcher(m: Pick<PageModules, 'projects' | 'tabs' | 'recentWrites' | 'palette' | 'files' | 'context' | 'notes'>): Watcher {
	const { projects, tabs, recentWrites, palette, files, context, notes } = m;
	const rootOf = (path: string) => projects.rootFor(path);
	return new Watcher({
		watch: (root, onMessage) => invoke('watch_workspace', { root, onEvent: channel(onMessage) }),
		watchFailed: (root, reason) => showAttentionToast(translate('watchFailed', { name: projectName(root), reason })),
		readText: async (path) => diskText(await invoke<unknown>('read_file', { path, root: rootOf(path), fingerprint: true })),
		readPreview: (path) => invoke<PreviewBytes>('read_preview', { path, root: rootOf(path) }),
		tabs: () => tabs.list,
		textOf: (tab) => tabs.docs.textOf(tab.id),
		replaceText: (tab, disk) => tabs.saving.takeDiskText(tab, disk),
		markConflict: (tab) => tabs.marks.markConflict(tab),
		markGone: (tab) => tabs.marks.markGone(tab),
		followMove: (from, to) => notes.followMove(from, to),
		clearConflict: (tab) => tabs.marks.clearConflict(tab),
		replacePreview: (tab, bytes) => tabs.saving.replacePreview(tab, bytes),
		onDisk: (path) => tabs.onDisk.get(path),
		isOwn: (path) => recentWrites.isOwn(path),
		ownBusy: (path) => recentWrites.busy(path),
		ownSettled: (path) => recentWrites.settled([path]),
		forgetOldWrites: () => recentWrites.prune(),
		rootChanged: (root) => palette.rootChanged(root),
		activeRoot: () => projects.active?.root ?? null,
		refreshTree: (dirs) => {
			if (projects.active) projects.refreshProject(projects.active);
			return files.refresh(dirs);
		},
		projects: () => projects.list,
		context: {
			items: (project) => {
				const record = projects.byRoot(project.root);
				return record ? context.itemsOf(record) : [];
			},
			add: (project, paths) => {
				const record = projects.byRoot(project.root);
				if (record) void context.addContextItems(record, paths);
			},
			remove: (project, paths) => {
				const record = projects.byRoot(project.root);
				if (record) context.removeContextItems(record, new Set(paths));
			},
			// An item's file changed: the pane reads its thumbnails again.
			touched: () => context.touched(),
			reloadNote: (project, path) => {
				const record = projects.byRoot(project.root);
				if (record) void context.reloadNoteItem(record, path);
			}
		}
	});
}

/** The session the active project shows, if any. */
export function shownSessionId(m: Pick<PageModules, 'projects' | 'sessions'>): number | null {
	const project = m.projects.active;
	return project ? m.sessions.activeSessionOf(project.id) : null;
}

/** What dropping files from the desktop does at each place of the window. */
export function dropDeps(m: Pick<PageModules, 'projects' | 'files' | 'sessions' | 'context' | 'conversations'>): DropDeps {
	const { projects, files } = m;
	return {
		openProject: (path) => projects.openProject(path),
		activeRoot: () => projects.active?.root ?? null,
		hasActiveSession: () => shownSessionId(m) !== null,
		addContextFiles: async (paths) => (projects.active ? m.context.addContextFiles(projects.active, paths) : []),
		referToConversation: (paths) => m.conversations.refer(paths),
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
			const reason = error === 'into-itself' ? translate('dropIntoItself') : error === 'not-a-dir' ? translate('dropNotDir') : error;
			showAttentionToast(translate('opFailed', { reason }));
		}
	};
}

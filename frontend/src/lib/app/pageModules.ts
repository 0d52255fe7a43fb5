// Creates every module of the page once and wires each to the few functions of its siblings it
// needs. Siblings are reached through arrow functions, so each call runs after every module
// exists; what belongs to the page itself (the restore flag, the motion setting, its popup menu,
// the folder chooser, the palette's private notes) comes in through `PageLinks`.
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
import { Sessions } from '../terminal/sessions.svelte';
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

/** One module per area of the page. */
export interface PageModules {
	/** The preference storage; null where there is none. */
	readonly store: PrefStore | null;
	readonly prefs: Preferences;
	readonly layout: Layout;
	readonly projects: Projects;
	readonly tabs: Tabs;
	readonly conversations: Conversations;
	/** Where each running agent session's turn stands, read from its transcript. */
	readonly turns: TurnWatch;
	readonly sessions: Sessions;
	/** The chips' in-place renaming of a session. */
	readonly chipRename: ChipRename;
	readonly ship: Ship;
	readonly sessionStore: SessionStore;
	readonly updates: Updates;
	readonly work: WorkPages;
	readonly recentWrites: RecentWrites;
	readonly palette: Palette;
	readonly drop: Drop;
	readonly files: FileTree;
	readonly context: ContextList;
	readonly notes: Notes;
	readonly watcher: Watcher;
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

/** Creates the modules; every stored preference is read here, before any effect can write one. */
export function wireModules(store: PrefStore | null, links: PageLinks): PageModules {
	const prefs = new Preferences(store);
	const layout = new Layout();
	const recentWrites = new RecentWrites();
	const drop = new Drop();
	const projects: Projects = new Projects({
		store,
		isRestoring: links.isRestoring,
		hideTerminal: () => layout.hideTerminal(),
		sessionCount: (id) => sessions.sessionsOf(id).length,
		events: {
			opened: (project, later) => {
				ship.projectOpened(project);
				work.projectOpened(project);
				void watcher.watchProject(project.root);
				const load = () => {
					const still = projects.byId(project.id);
					if (!still) return;
					void ship.loadShipPlan(still);
					void context.restore(still);
				};
				if (later) later.then(load, load);
				else load();
			},
			topListed: (project, entries) => files.setEntries(project.id, entries),
			listed: (project) => void context.pruneAfterListing(project),
			refreshing: (project) => ship.scheduleShipPlan(project),
			switching: () => work.endTracking(),
			activated: (project) => sessions.enterProject(project),
			closing: (project) => {
				sessions.dropProject(project);
				ship.cancelProject(project.id);
				context.dropProject(project.id);
				files.dropProject(project.id);
				work.projectClosed(project.id);
			}
		}
	});
	projects.loadOrder();
	const tabs: Tabs = new Tabs({
		expandEditor: () => layout.expandEditor(),
		writer: { recentWrites, rootFor: (path) => projects.rootFor(path) },
		store,
		isRestoring: links.isRestoring,
		activeRoot: () => projects.active?.root ?? null,
		notes: {
			isNotePath: (path) => notes.isNotePath(path),
			changed: (tab) => notes.changed(tab),
			noteTabName: (tab, text) => notes.noteTabName(tab, text),
			left: (tab) => void notes.trashEmptyNote(tab),
			closing: (tab) => notes.closing(tab)
		}
	});
	const conversations = new Conversations(
		prefs,
		(id) => sessions.find(id)?.session.agent,
		(id) => sessions.focusSessionTerminal(id)
	);
	const palette = new Palette({
		roots: () => {
			const active = projects.active?.root;
			const others = projects.ordered.map((p) => p.root).filter((r) => r !== active);
			return active ? [active, ...others] : others;
		},
		privateNotes: links.privateNotes,
		listFiles: async (root, max) => (await invoke<string[]>('list_files_recursive', { root, max })) ?? []
	});
	const files: FileTree = new FileTree({
		listDir: async (path) => (await invoke<DirEntry[]>('list_dir', { path })) ?? [],
		refreshProject: () => projects.active && projects.refreshProject(projects.active)
	});
	const context: ContextList = new ContextList({
		store,
		projects,
		refreshTree: () => void files.refresh(),
		entriesOf: (id) => files.entriesOf(id)
	});
	const notes: Notes = new Notes({ tabs, context, projects, recentWrites, rootFor: (path) => projects.rootFor(path) });
	const chipRename = new ChipRename((id, name) => sessions.renameSession(id, name));
	const sessions: Sessions = new Sessions({
		projects,
		layout,
		prefs,
		views: conversations,
		rename: chipRename,
		recordWorkTime: (root) => projects.recordWorkTime(root),
		refreshAgentSession: (id) => void sessionStore.agents.refresh(id),
		openMenu: (items, at, onPick) => links.openMenu({ items, selectedId: null, origin: null, ...at, onPick }),
		openFolder: () => void links.openFolderDialog(),
		paneMounted: (id) => sessionStore.terminals.apply(id),
		forgetSession: (id) => sessionStore.forgetAgentSessionRefresh(id),
		turn: (id) => withScreenMenu(turns.turn(id), () => sessions.panes.get(id)?.screenLines() ?? [])
	});
	const turns = new TurnWatch({
		sessions: () => sessions.all,
		readable: (id) => !conversations.unavailable(id),
		unavailable: (id) => conversations.markUnavailable(id),
		read: (args) => invoke<TranscriptChunk>('transcript_read', args)
	});
	const watcher: Watcher = makeWatcher({ projects, tabs, recentWrites, palette, files, context });
	const work: WorkPages = new WorkPages({
		store,
		projects,
		reducedMotion: links.reducedMotion,
		shipPage: (project) => ship.planShown(project)
	});
	const ship: Ship = new Ship({ projects, work });
	const sessionStore: SessionStore = new SessionStore({
		layout,
		projects,
		tabs,
		sessions,
		prefs,
		flushNotes: () => notes.flushNotes(),
		preparePanes: () =>
			terminalPaneChunk.load().then(
				() => {},
				() => {}
			),
		isNoteUnder: (root, path) => context.isNoteUnder(root, path)
	});
	const updates = new Updates(() => sessionStore.quit.finishQuit('relaunch'));
	return {
		store,
		prefs,
		layout,
		projects,
		tabs,
		conversations,
		turns,
		sessions,
		chipRename,
		ship,
		sessionStore,
		updates,
		work,
		recentWrites,
		palette,
		drop,
		files,
		context,
		notes,
		watcher
	};
}

/** Changes on disk reach the tree, the tabs, the context lists and the quick-open lists. */
function makeWatcher(m: Pick<PageModules, 'projects' | 'tabs' | 'recentWrites' | 'palette' | 'files' | 'context'>): Watcher {
	const { projects, tabs, recentWrites, palette, files, context } = m;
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

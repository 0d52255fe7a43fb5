// The start-up sequence: the menu's events and the desktop's drops are listened to, then the
// stored session is restored (or, without one, the project list of the preferences reopened),
// and only then are the tabs stored, the session saved and what a crash left beside the
// reopened files named. Everything up to the restore runs at once, before the page's effects
// first run, so that they see the stored preferences and write them back unchanged.
import { askDialog } from '../dialogs/dialogs.svelte';
import { installDragDrop } from '../drop/dragDrop';
import { nameSaveLeftovers } from '../files/saveLeftovers';
import type { DropDeps } from '../drop/dropHandler';
import { normalizeLang } from '../i18n/i18n.svelte';
import { listen } from '../ipc/invoke';
import { reportError } from '../log/log';
import { parseProjects, parseWorkspace, PREF_KEYS, readRaw } from '../prefs/prefs';
import type { RestoreAnswer } from '../session/sessionStore.svelte';
import { normalizeTheme } from '../theme/theme';
import type { PageModules } from './pageModules';

/** What the sequence acts on besides the modules. */
export interface StartLinks {
	/** What dropping files does at each place of the window. */
	drops: DropDeps;
	setRestoring(on: boolean): void;
	openSettings(): void;
	/** Starts following the system's reduced-motion setting; the returned function stops. */
	followReducedMotion(): () => void;
}

type StartModules = Pick<PageModules, 'store' | 'prefs' | 'layout' | 'projects' | 'tabs' | 'sessionStore' | 'drop'>;

/** Runs the sequence; what it installs is stopped by the functions it pushes to `stops`. */
export async function startApp(m: StartModules, links: StartLinks, stops: (() => void)[]): Promise<RestoreAnswer> {
	let startedUp = () => {};
	const startUp = new Promise<void>((resolve) => (startedUp = resolve));
	stops.push(
		listen('kivo://set-theme', (payload) => (m.prefs.theme = normalizeTheme(payload))),
		listen('kivo://set-lang', (payload) => (m.prefs.lang = normalizeLang(payload))),
		listen('kivo://open-terminal-settings', () => links.openSettings()),
		listen('kivo://quit-requested', (payload) => {
			// A quit asked for during the restore (a signal to the app, say) waits for it: until
			// then saving is off, which the quit flow would take for a restore that failed.
			startUp.then(() => m.sessionStore.quit.requestQuit(payload)).catch((e) => reportError('quit', e));
		})
	);
	stops.push(installDragDrop(m.drop, links.drops, listen));
	stops.push(links.followReducedMotion());
	try {
		return await restoreAtStart(m, links);
	} finally {
		startedUp();
	}
}

async function restoreAtStart(m: StartModules, links: StartLinks): Promise<RestoreAnswer> {
	const storedCollapsed = m.prefs.storedEditorCollapsed;

	links.setRestoring(true);
	const answer = await m.sessionStore.restore.restoreSession();
	if (answer === 'blocked') {
		links.setRestoring(false);
		return answer;
	}
	if (answer === 'empty') await legacyStart(m);
	links.setRestoring(false);
	if (storedCollapsed !== null) m.layout.setEditorCollapsed(storedCollapsed);
	else if (m.tabs.list.length > 0) m.layout.expandEditor();
	if (answer === 'restored') m.tabs.storage.allow();
	else m.sessionStore.enableSaving();
	// What a crash left beside the reopened files is named once they show; the start goes on.
	nameSaveLeftovers({
		paths: m.tabs.list.flatMap((tab) => (tab.path === null ? [] : [tab.path])),
		rootFor: (path) => m.projects.rootFor(path),
		ask: askDialog,
		openFile: (path) => m.tabs.openFile(path)
	}).catch((error) => reportError('save leftovers', error));
	return answer;
}

/** The start without a stored session: the project list of the preferences. */
async function legacyStart(m: StartModules): Promise<void> {
	const listed = parseProjects(readRaw(m.store, PREF_KEYS.projects));
	const workspace = parseWorkspace(readRaw(m.store, PREF_KEYS.workspace));
	const roots = listed.roots.length > 0 ? listed.roots : workspace ? [workspace] : [];
	const activeRoot = listed.roots.length > 0 ? listed.active : workspace;
	for (const root of roots) await m.projects.openProject(root, false);
	const active = m.projects.byRoot(activeRoot) ?? m.projects.list[0];
	if (active) m.projects.activateProject(active.id);
	else m.layout.expandEditor();
	await m.tabs.restoring.reopenStored();
}

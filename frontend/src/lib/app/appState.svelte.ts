// The page's state, created once by `AppPage`, and the one object the page and its hooks talk
// to: the modules of every area (it is a `PageModules`, whose fields are made and wired in
// `pageModules.ts`), the page's own few values (the restore under way, the motion setting, the
// settings dialog, the popup menu), and its doings, each in a module of its own: the start-up
// sequence (`startUp.ts`), the effects (`pageEffects.svelte.ts`), the timers (`timers.ts`) and
// the toggles that move the keyboard focus (`windowToggles.ts`). Panes get the modules by
// property and act through their methods.
import type { Origin } from '../dialogs/geometry';
import { translate } from '../i18n/i18n.svelte';
import { currentBridge } from '../ipc/bridge';
import { chooseFolder } from '../native/dialogs';
import { noteKinds } from '../palette/results';
import { browserStore, type PrefStore } from '../prefs/prefs';
import type { RestoreAnswer } from '../session/sessionStore.svelte';
import { applyPaint, applyPlatform } from '../theme/theme';
import { showAttentionToast } from '../toast/toasts.svelte';
import { WORK_PAGE_IDS, WORK_PAGE_KEYS } from '../work/workPages';
import { followReducedMotion, installPageEffects, type ThemeRoot } from './pageEffects.svelte';
import { PageModules, dropDeps, shownSessionId, type PopupState } from './pageModules';
import { startApp } from './startUp';
import { startPageTimers } from './timers';
import { toggleEditorCollapsed, toggleSidebar, toggleTerminal } from './windowToggles';

export type { PopupState } from './pageModules';

export interface AppOptions {
	/** The preference storage; the web view's local storage by default. */
	store?: PrefStore | null;
	/** Where the theme attribute goes; the document element by default. */
	themeRoot?: ThemeRoot | null;
}

export class AppState extends PageModules {
	#restoring = $state(false);
	#startedAt: number | null = null;
	#reducedMotion = $state(false);
	#settingsOpen = $state(false);
	#popup = $state<PopupState | null>(null);
	#themeRoot: ThemeRoot | null;
	#stops: (() => void)[] = [];

	/** Every context note of the open projects, "private" or "agents"; the palette marks them. */
	readonly noteKinds = $derived.by(() => noteKinds(this.projects.list.map((p) => this.context.itemsOf(p))));

	readonly termShown = $derived.by(() => this.layout.termVisible && this.sessions.sessionsOf(this.projects.active?.id ?? -1).length > 0);

	/**
	 * How many of what a restore shows still wait: the active project's terminal for its stored
	 * history, the shown tab for the editor. A start is usable once it has ended and none waits.
	 */
	get startWaiting(): number {
		const shownTerminal = shownSessionId(this);
		return (
			(shownTerminal !== null && this.sessionStore.terminals.pending.has(shownTerminal) ? 1 : 0) + (this.tabs.docs.awaitingEditor ? 1 : 0)
		);
	}

	/** True while start-up re-creates projects and tabs. */
	get restoring(): boolean {
		return this.#restoring;
	}

	/** When the start-up sequence ended (page time), for the start-up benchmark. */
	get startedAt(): number | null {
		return this.#startedAt;
	}

	/** Whether the system asks for reduced motion; followed from the start-up on. */
	get reducedMotion(): boolean {
		return this.#reducedMotion;
	}

	/** Whether the terminal settings dialog is open. */
	get settingsOpen(): boolean {
		return this.#settingsOpen;
	}

	/** The page's one popup menu (the work menu, the tree's and the context list's menus). */
	get popup(): PopupState | null {
		return this.#popup;
	}

	constructor(options: AppOptions = {}) {
		const store = options.store === undefined ? browserStore() : options.store;
		const themeRoot =
			options.themeRoot === undefined ? (typeof document === 'undefined' ? null : document.documentElement) : options.themeRoot;
		const platform = currentBridge()?.platform;
		if (themeRoot && platform) applyPlatform(themeRoot, platform);
		const paint = currentBridge()?.paint;
		if (themeRoot && paint) applyPaint(themeRoot, paint);
		super(store, {
			isRestoring: () => this.restoring,
			reducedMotion: () => this.reducedMotion,
			openMenu: (menu) => this.openMenu(menu),
			openFolderDialog: () => this.openFolderDialog(),
			privateNotes: () => [...this.noteKinds].flatMap(([path, kind]) => (kind === 'private' ? [path] : []))
		});
		this.#themeRoot = themeRoot;
	}

	/** The start-up sequence (see `startUp.ts`); resolves with how the stored session came back. */
	startApp(): Promise<RestoreAnswer> {
		return startApp(
			this,
			{
				drops: dropDeps(this),
				setRestoring: (on) => (this.#restoring = on),
				openSettings: () => this.openSettings(),
				followReducedMotion: () => followReducedMotion((reduced) => (this.#reducedMotion = reduced))
			},
			this.#stops
		);
	}

	/** Notes when the start-up sequence ended, on the page's clock. */
	noteStarted(at: number): void {
		this.#startedAt = at;
	}

	/** The page's effects; called while the page's component is created (or inside an effect root). */
	installEffects(): void {
		installPageEffects(this, this.#themeRoot, () => this.restoring);
	}

	/** Starts the page's timers; the returned function stops them. */
	startTimers(): () => void {
		return startPageTimers(this);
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

	toggleSidebar(): void {
		toggleSidebar(this);
	}

	toggleTerminal(): void {
		toggleTerminal(this);
	}

	toggleEditorCollapsed(): void {
		toggleEditorCollapsed(this);
	}

	/** Opens the page's popup menu; a pick closes it and then runs `onPick`. */
	openMenu(menu: PopupState): void {
		this.#popup = menu;
	}

	pickMenu(id: string): void {
		const menu = this.#popup;
		this.#popup = null;
		menu?.onPick(id);
	}

	/** Closes the popup menu without a pick. */
	closeMenu(): void {
		this.#popup = null;
	}

	openSettings(): void {
		this.#settingsOpen = true;
	}

	closeSettings(): void {
		this.#settingsOpen = false;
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
		this.sessionStore.dispose();
		this.tabs.dispose();
		this.notes.dispose();
		this.context.dispose();
		this.watcher.dispose();
		this.ship.dispose();
		this.work.dispose();
	}
}

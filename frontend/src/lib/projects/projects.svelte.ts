// Open projects: adding, activating, refreshing and closing them, the path helpers every file
// command uses, and the order of the project cards. What other areas do when a project opens,
// switches or closes reaches them through `ProjectEvents`, wired by the page.
import { translate } from '../i18n/i18n.svelte';
import { invoke, invokeIgnored } from '../ipc/invoke';
import { reportError } from '../log/log';
import { askNative } from '../native/dialogs';
import {
	emptyOrder,
	isPinned,
	loadProjectOrder,
	orderProjects,
	pruneProjectOrder,
	togglePinned,
	touchProject,
	type ProjectOrder
} from './order';
import { namedAsOpened, projectName, projectOf, rootFor, type RootNames } from './paths';
import { newProjectRecord, type DirEntry, type ProjectRecord } from './types';
import { PREF_KEYS, readRaw, writeRaw, type PrefStore } from '../prefs/prefs';
import { showAttentionToast } from '../toast/toasts.svelte';

/** What the other areas do when a project opens, becomes active or closes. */
export interface ProjectEvents {
	/**
	 * A new project record was added (its ship plan loads, its root is watched). With `later`, a
	 * restore's project not shown at first: what only shows once it is chosen can wait for it.
	 */
	opened(project: ProjectRecord, later?: Promise<unknown>): void;
	/** The project's listing is reloaded (its ship plan is asked for again). */
	refreshing(project: ProjectRecord): void;
	/** A project is about to become the active one (the work strip stops tracking). */
	switching(project: ProjectRecord): void;
	/** The project is now active and refreshed (its terminal is shown or started). */
	activated(project: ProjectRecord): void;
	/** The project is closing (its sessions and ship timers go). */
	closing(project: ProjectRecord): void;
	/**
	 * The project's top level as listed: at its open, before `opened`, and at each refresh,
	 * before `listed` (the file tree shows it).
	 */
	topListed(project: ProjectRecord, entries: DirEntry[]): void;
	/** The project's top level was listed again (its context list drops vanished files). */
	listed?(project: ProjectRecord): void;
}

export interface ProjectsDeps {
	store: PrefStore | null;
	/** True while start-up re-creates the page; work time is not recorded then. */
	isRestoring: () => boolean;
	/** Hides the terminal area once the last project closes. */
	hideTerminal: () => void;
	/** How many terminal sessions the project has (closing it asks first when it has any). */
	sessionCount: (projectId: number) => number;
	events: ProjectEvents;
}

export class Projects {
	#list = $state<ProjectRecord[]>([]);
	#activeId = $state<number | null>(null);
	#order = $state<ProjectOrder>(emptyOrder());
	#nextId = 1;
	/** The roots of a restore not added yet. */
	#toAdd = new Set<string>();
	/** The real path of each open root that is another name of it (a root opened through a link). */
	#realRoots = new Map<string, string>();

	readonly active = $derived(this.#list.find((p) => p.id === this.#activeId) ?? null);
	/** The cards' order: pinned first, then by the last work in them. */
	readonly ordered = $derived(orderProjects(this.#list, this.#order));

	#deps: ProjectsDeps;

	constructor(deps: ProjectsDeps) {
		this.#deps = deps;
	}

	/** The open projects in the order they were opened (a restore keeps the stored order). */
	get list(): readonly ProjectRecord[] {
		return this.#list;
	}

	get activeId(): number | null {
		return this.#activeId;
	}

	/** Which projects are pinned and when each was last worked in. */
	get order(): ProjectOrder {
		return this.#order;
	}

	get roots(): string[] {
		return this.#list.map((p) => p.root);
	}

	byId(id: number | null): ProjectRecord | undefined {
		return this.#list.find((p) => p.id === id);
	}

	byRoot(root: string | null): ProjectRecord | undefined {
		return this.#list.find((p) => p.root === root);
	}

	projectOf(path: string): string | null {
		return projectOf(path, this.roots);
	}

	rootFor(path: string): string {
		return rootFor(path, this.roots);
	}

	/** `path` named under its project's root as opened, when it came by the root's real path. */
	asOpened(path: string): string {
		if (this.#realRoots.size === 0) return path;
		const names: RootNames[] = [];
		for (const { root } of this.#list) {
			const real = this.#realRoots.get(root);
			if (real !== undefined) names.push({ root, real });
		}
		return namedAsOpened(path, names);
	}

	/** Reads "kivo:projectOrder"; the start-up sequence calls it with the other preferences. */
	loadOrder(): void {
		this.#order = loadProjectOrder(readRaw(this.#deps.store, PREF_KEYS.projectOrder));
	}

	/**
	 * Adds the project at `root` (or activates it when it is open). A root that cannot be listed
	 * is not added; the toast names it. Answers the record, or null.
	 */
	async openProject(root: string, activate = true): Promise<ProjectRecord | null> {
		const open = this.byRoot(root);
		if (open) {
			if (activate) this.activateProject(open.id);
			return open;
		}
		let entries: DirEntry[];
		try {
			entries = (await invoke<DirEntry[]>('list_dir', { path: root })) ?? [];
		} catch {
			showAttentionToast(translate('projectGone', { name: projectName(root) }));
			return null;
		}
		// Another add of the same root may have finished while this one listed.
		if (this.byRoot(root)) return this.openProject(root, activate);
		const project = this.#add(root, entries);
		if (activate) this.activateProject(project.id);
		this.storeList();
		return project;
	}

	/**
	 * Opens several projects without activating any (a restore), listing them all at once; a root
	 * that cannot be listed is skipped with the same notice. The one to be shown (`shown`, else
	 * the first that opens) is added first and alone, answered by `first`; `listed` answers the
	 * roots that open once every listing has answered, and `addRest` then adds the others, the
	 * list holding them all in the given order: each project makes the page larger, and what the
	 * restore puts on screen in the shown one (its terminal, its editor) restyles the whole page
	 * several times as it appears. The others ask for their branch and the rest of what their
	 * `opened` event loads only once `later` settles: until then the page is busy drawing the
	 * one shown.
	 */
	openProjects(
		roots: readonly string[],
		deferred: { shown: string | null; later: Promise<unknown> }
	): { first: Promise<ProjectRecord | null>; listed: Promise<string[]>; addRest: () => void } {
		const listings = roots.map((root) =>
			invoke<DirEntry[]>('list_dir', { path: root }).then(
				(entries) => entries ?? [],
				() => null
			)
		);
		let answers: (DirEntry[] | null)[] | null = null;
		// A root that did not open is named as soon as every listing has answered.
		const listed = Promise.all(listings).then((all) => {
			answers = all;
			roots.forEach((root, i) => {
				if (all[i] === null) showAttentionToast(translate('projectGone', { name: projectName(root) }));
			});
			return roots.filter((_, i) => all[i] !== null);
		});
		const shownAt = deferred.shown === null ? -1 : roots.indexOf(deferred.shown);
		let shown: ProjectRecord | null = null;
		const first = (async () => {
			// The shown root alone answers first; one that does not open leaves the first that does.
			let at = shownAt >= 0 && (await listings[shownAt]) !== null ? shownAt : -1;
			if (at < 0) at = (await Promise.all(listings)).findIndex((entries) => entries !== null);
			if (at < 0) return null;
			const root = roots[at];
			shown = this.byRoot(root) ?? this.#add(root, (await listings[at])!);
			return shown;
		})();
		// Until they are added, the stored order keeps what it holds of them.
		this.#toAdd = new Set(roots);
		const addRest = () => {
			if (answers === null) throw new Error('the projects are still being listed');
			const listed = answers;
			this.#toAdd = new Set();
			roots.forEach((root, i) => {
				const entries = listed[i];
				if (entries !== null && !this.byRoot(root)) this.#add(root, entries, deferred.later, false);
			});
			// In the given order, after any that were open already (the shown one came first).
			const place = (p: ProjectRecord) => roots.indexOf(p.root);
			if (shown && place(shown) > 0) this.#list = [...this.#list].sort((a, b) => place(a) - place(b));
			this.storeList();
		};
		return { first, listed, addRest };
	}

	/** Without `worked`, a project a restore brings back: it records no work, even added after start-up. */
	#add(root: string, entries: DirEntry[], later?: Promise<unknown>, worked = true): ProjectRecord {
		const id = this.#nextId++;
		this.#list.push(newProjectRecord(id, root, projectName(root)));
		const project = this.byId(id)!;
		this.#deps.events.topListed(project, entries);
		if (worked) this.recordWorkTime(root);
		this.#deps.events.opened(project, later);
		if (later)
			later.then(
				() => this.#loadBranch(id),
				() => this.#loadBranch(id)
			);
		else this.#loadBranch(id);
		this.#loadRealRoot(root);
		return project;
	}

	#loadRealRoot(root: string): void {
		invoke<string>('canonical_path', { path: root }).then(
			(real) => {
				if (typeof real === 'string' && real !== root && this.byRoot(root)) this.#realRoots.set(root, real);
			},
			// A root without a real path to tell is known by its one name.
			() => {}
		);
	}

	#loadBranch(id: number): void {
		const project = this.byId(id);
		if (!project) return;
		invoke<string>('git_branch', { root: project.root }).then(
			(branch) => {
				const still = this.byId(id);
				if (still) still.gitBranch = branch;
			},
			() => {}
		);
	}

	/** Reloads the listing and branch and asks for a fresh ship plan; failures change nothing. */
	refreshProject(project: ProjectRecord): void {
		const id = project.id;
		this.#deps.events.refreshing(project);
		invoke<DirEntry[]>('list_dir', { path: project.root }).then(
			(entries) => {
				const still = this.byId(id);
				if (!still || !entries) return;
				this.#deps.events.topListed(still, entries);
				this.#deps.events.listed?.(still);
			},
			() => {}
		);
		this.#loadBranch(id);
	}

	/**
	 * Makes the project the active one without what a switch does: no events, no refresh, the
	 * list not stored. For a restore's shown project, and for callers that refresh it themselves.
	 */
	showProject(id: number): void {
		this.#activeId = id;
	}

	activateProject(id: number): void {
		this.#activeId = id;
		const project = this.byId(id);
		if (project) {
			this.#deps.events.switching(project);
			this.refreshProject(project);
			this.#deps.events.activated(project);
		}
		this.storeList();
	}

	/** Closes a project, asking first when it has terminal sessions. */
	async closeProject(id: number): Promise<void> {
		const project = this.byId(id);
		if (!project) return;
		const count = this.#deps.sessionCount(id);
		if (count > 0) {
			// A question that could not be asked keeps the project open, as a No would.
			const yes = await askNative(translate('closeProjectQ', { name: project.name, count })).catch((error) => {
				reportError('close project question', error);
				return false;
			});
			if (!yes || !this.byId(id)) return;
		}
		const index = this.#list.findIndex((p) => p.id === id);
		this.#deps.events.closing(project);
		this.#list.splice(index, 1);
		this.#realRoots.delete(project.root);
		invokeIgnored('unwatch_workspace', { root: project.root });
		if (this.#activeId === id) {
			const next = this.#list[index] ?? this.#list[this.#list.length - 1];
			if (next) this.activateProject(next.id);
			else {
				this.#activeId = null;
				this.#deps.hideTerminal();
			}
		}
		this.storeList();
	}

	/** "kivo:projects": the open roots and the active one, for the start without a session. */
	storeList(): void {
		const payload = { roots: this.roots, active: this.active?.root ?? null };
		writeRaw(this.#deps.store, PREF_KEYS.projects, JSON.stringify(payload));
	}

	isPinned(root: string): boolean {
		return isPinned(this.#order, root);
	}

	togglePinned(root: string): void {
		this.#order = togglePinned(this.#order, root);
		this.saveOrder();
	}

	/** Notes work in the project now; not while the start-up sequence re-creates the page. */
	recordWorkTime(root: string): void {
		if (this.#deps.isRestoring()) return;
		this.#order = touchProject(this.#order, root, Date.now());
		this.saveOrder();
	}

	saveOrder(): void {
		this.#order = pruneProjectOrder(this.#order, [...this.roots, ...this.#toAdd]);
		writeRaw(this.#deps.store, PREF_KEYS.projectOrder, JSON.stringify(this.#order));
	}
}

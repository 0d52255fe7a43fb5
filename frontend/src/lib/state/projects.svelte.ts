// Open projects: adding, activating, refreshing and closing them, the path helpers every file
// command uses, and the order of the project cards.
import type { AppState } from '../app/appState.svelte';
import { translate } from '../i18n/i18n.svelte';
import { invoke, invokeIgnored } from '../ipc/invoke';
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
} from '../projects/order';
import { projectName, projectOf, rootFor } from '../projects/paths';
import { newProjectRecord, type DirEntry, type ProjectRecord } from '../projects/types';
import { PREF_KEYS, readRaw, writeRaw } from '../prefs/prefs';
import { showAttentionToast } from '../toast/toasts.svelte';
import { storedWorkPage } from '../work/workPanel';

/** How long after a switch the terminal gets the keyboard, once the layout has settled. */
export const FOCUS_DELAY_MS = 30;

export class Projects {
	list = $state<ProjectRecord[]>([]);
	activeId = $state<number | null>(null);
	order = $state<ProjectOrder>(emptyOrder());
	#nextId = 1;

	readonly active = $derived(this.list.find((p) => p.id === this.activeId) ?? null);
	/** The cards' order: pinned first, then by the last work in them. */
	readonly ordered = $derived(orderProjects(this.list, this.order));

	constructor(private app: AppState) {}

	get roots(): string[] {
		return this.list.map((p) => p.root);
	}

	byId(id: number | null): ProjectRecord | undefined {
		return this.list.find((p) => p.id === id);
	}

	byRoot(root: string | null): ProjectRecord | undefined {
		return this.list.find((p) => p.root === root);
	}

	projectOf(path: string): string | null {
		return projectOf(path, this.roots);
	}

	rootFor(path: string): string {
		return rootFor(path, this.roots);
	}

	/** Reads "kivo:projectOrder"; the start-up sequence calls it with the other preferences. */
	loadOrder(): void {
		this.order = loadProjectOrder(readRaw(this.app.store, PREF_KEYS.projectOrder));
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
		const id = this.#nextId++;
		// Context items and private notes come with the context pane; it fills `contextItems`.
		this.list.push(newProjectRecord(id, root, projectName(root), entries, storedWorkPage(this.app.store, root)));
		const project = this.byId(id)!;
		this.recordWorkTime(root);
		void this.app.ship.loadShipPlan(project);
		// Watching the root for changes comes with the change-event batching of the workspace.
		this.#loadBranch(id);
		if (activate) this.activateProject(id);
		this.storeList();
		return project;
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
		this.app.ship.scheduleShipPlan(project);
		invoke<DirEntry[]>('list_dir', { path: project.root }).then(
			(entries) => {
				const still = this.byId(id);
				if (still && entries) still.entries = entries;
			},
			() => {}
		);
		this.#loadBranch(id);
	}

	activateProject(id: number): void {
		this.activeId = id;
		const project = this.byId(id);
		if (project) {
			this.app.work.endTracking();
			this.refreshProject(project);
			if (project.sessions.length === 0) {
				this.app.sessions.newTerminal();
			} else {
				this.app.layout.termVisible = true;
				if (!project.sessions.some((s) => s.id === project.activeSession)) project.activeSession = project.sessions[0].id;
				const sessionId = project.activeSession!;
				setTimeout(() => this.app.sessions.focusSessionTerminal(sessionId), FOCUS_DELAY_MS);
			}
		}
		this.storeList();
	}

	/** Closes a project, asking first when it has terminal sessions. */
	async closeProject(id: number): Promise<void> {
		const project = this.byId(id);
		if (!project) return;
		const count = project.sessions.length;
		if (count > 0) {
			const yes = await askNative(translate('closeProjectQ', { name: project.name, count })).catch(() => false);
			if (!yes || !this.byId(id)) return;
		}
		const index = this.list.findIndex((p) => p.id === id);
		this.app.sessions.dropProject(project);
		this.app.ship.cancelProject(id);
		this.list.splice(index, 1);
		invokeIgnored('unwatch_workspace', { root: project.root });
		if (this.activeId === id) {
			const next = this.list[index] ?? this.list[this.list.length - 1];
			if (next) this.activateProject(next.id);
			else {
				this.activeId = null;
				this.app.layout.termVisible = false;
			}
		}
		this.storeList();
	}

	/** "kivo:projects": the open roots and the active one, for the start without a session. */
	storeList(): void {
		const payload = { roots: this.roots, active: this.active?.root ?? null };
		writeRaw(this.app.store, PREF_KEYS.projects, JSON.stringify(payload));
	}

	isPinned(root: string): boolean {
		return isPinned(this.order, root);
	}

	togglePinned(root: string): void {
		this.order = togglePinned(this.order, root);
		this.saveOrder();
	}

	/** Notes work in the project now; not while the start-up sequence re-creates the page. */
	recordWorkTime(root: string): void {
		if (this.app.restoring) return;
		this.order = touchProject(this.order, root, Date.now());
		this.saveOrder();
	}

	saveOrder(): void {
		this.order = pruneProjectOrder(this.order, this.roots);
		writeRaw(this.app.store, PREF_KEYS.projectOrder, JSON.stringify(this.order));
	}
}

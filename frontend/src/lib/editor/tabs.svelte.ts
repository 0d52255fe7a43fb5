// The editor's tabs as records: which are open, which is active, which hold unsaved edits, and
// saving them. The editor pane and the file functions that read and write tabs plug in here.
import { translate } from '../i18n/i18n.svelte';
import type { StoredTab } from '../session/payload';
import type { TabRecord } from '../projects/types';
import { showAttentionToast } from '../toast/toasts.svelte';
import { writeFileContents, type FileWriter } from './fileSave';

export interface TabsDeps {
	/** Opens the editor over a collapsed terminal (a new tab shows at once). */
	expandEditor: () => void;
	writer: FileWriter;
}

export class Tabs {
	list = $state<TabRecord[]>([]);
	activeId = $state<string | null>(null);
	/** Allows storing "kivo:tabs"; on once start-up has settled the tabs (never after a blocked restore). */
	persisted = $state(false);
	#nextUntitled = 1;

	readonly active = $derived(this.list.find((t) => t.id === this.activeId) ?? null);
	readonly dirtyCount = $derived(this.list.filter((t) => t.dirty).length);
	readonly conflictCount = $derived(this.list.filter((t) => t.conflict).length);

	#deps: TabsDeps;

	constructor(deps: TabsDeps) {
		this.#deps = deps;
	}

	/** Whether the active tab is a note of a project's context list; notes come with the context pane. */
	get activeIsContextNote(): boolean {
		return false;
	}

	activateTab(id: string): void {
		if (this.list.some((t) => t.id === id)) this.activeId = id;
	}

	/** The tab at position n (from 1), when there is one. */
	activateTabAt(n: number): void {
		const tab = this.list[n - 1];
		if (tab) this.activateTab(tab.id);
	}

	activateLastTab(): void {
		const tab = this.list[this.list.length - 1];
		if (tab) this.activateTab(tab.id);
	}

	cycleTab(step: 1 | -1): void {
		if (this.list.length < 2) return;
		const at = this.list.findIndex((t) => t.id === this.activeId);
		const next = (at + step + this.list.length) % this.list.length;
		this.activateTab(this.list[next].id);
	}

	/** A new empty tab, "untitled n"; its document opens in the editor pane once that is mounted. */
	newUntitled(): void {
		this.#deps.expandEditor();
		const n = this.#nextUntitled++;
		const id = `untitled:${n}`;
		this.list.push({ id, path: null, name: translate('untitled', { n }), dirty: false, conflict: false, preview: null });
		this.activateTab(id);
	}

	/**
	 * Closes a tab and activates its neighbour. Asking about unsaved edits and closing the
	 * editor's document belong to the file functions of the editor pane.
	 */
	closeTab(id: string): void {
		const at = this.list.findIndex((t) => t.id === id);
		if (at === -1) return;
		this.list.splice(at, 1);
		if (this.activeId === id) this.activeId = (this.list[at] ?? this.list[at - 1])?.id ?? null;
	}

	/** Saves the active tab; answers whether it saved. */
	async saveActiveTab(): Promise<boolean> {
		const tab = this.active;
		if (!tab) return false;
		try {
			return await this.saveTab(tab);
		} catch (error) {
			showAttentionToast(translate('opFailed', { reason: String(error) }));
			return false;
		}
	}

	/**
	 * Writes a tab's text to its file and marks it clean; answers false when it has nothing to
	 * write to (untitled, in conflict, or no text yet) and rejects when the write fails.
	 */
	async saveTab(tab: TabRecord): Promise<boolean> {
		const text = this.textOf(tab);
		if (tab.path === null || tab.conflict || text === null) return false;
		await writeFileContents(this.#deps.writer, tab.path, text);
		tab.dirty = false;
		return true;
	}

	/** Saves every tab with unsaved edits; answers how many could not be saved. */
	async saveDirtyTabs(): Promise<number> {
		let unsaved = 0;
		for (const tab of this.list.filter((t) => t.dirty)) {
			const saved = await this.saveTab(tab).catch(() => false);
			if (!saved) unsaved++;
		}
		return unsaved;
	}

	/** The editor's text of a tab; null until the editor pane is mounted. */
	textOf(_tab: TabRecord): string | null {
		return null;
	}

	/**
	 * Reopens the tabs of a stored session with their drafts; answers how many drafts were put
	 * back. Opening files needs the editor pane, so until it is mounted nothing is reopened.
	 */
	async restoreTabs(_tabs: readonly StoredTab[], _active: string | null): Promise<number> {
		return 0;
	}

	/** Reopens the tabs of "kivo:tabs" (the start without a session) and allows storing them. */
	async reopenStoredTabs(): Promise<void> {
		this.persisted = true;
	}

	/** A new note in the active project's context list; notes come with the context pane. */
	newNote(): void {}

	/** Writes pending note edits before a quit; notes come with the context pane. */
	async flushNotes(): Promise<void> {}

	/** Closes tabs nobody looked at for a week; the tab memory comes with the file functions. */
	closeAgedTabs(): void {}
}

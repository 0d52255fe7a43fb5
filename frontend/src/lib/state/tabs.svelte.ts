// The editor's tabs as records: which are open, which is active, which hold unsaved edits. The
// editor pane and the file functions that read and write tabs plug in here.
import type { AppState } from '../app/appState.svelte';
import { translate } from '../i18n/i18n.svelte';
import type { StoredTab } from '../session/payload';
import type { TabRecord } from '../projects/types';

export class Tabs {
	list = $state<TabRecord[]>([]);
	activeId = $state<string | null>(null);
	/** Allows storing "kivo:tabs"; on once start-up has settled the tabs (never after a blocked restore). */
	persisted = $state(false);
	#nextUntitled = 1;

	readonly active = $derived(this.list.find((t) => t.id === this.activeId) ?? null);
	readonly dirtyCount = $derived(this.list.filter((t) => t.dirty).length);
	readonly conflictCount = $derived(this.list.filter((t) => t.conflict).length);

	constructor(private app: AppState) {}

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
		this.app.layout.editorCollapsed = false;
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

	/** Saves the active tab; answers whether it saved. Writing needs the editor pane's text. */
	async saveActiveTab(): Promise<boolean> {
		return false;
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

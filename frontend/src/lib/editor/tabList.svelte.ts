// The open tabs in their order and which one is active. Every part of the tabs adds, takes out
// and activates through these verbs, so the list changes in one place and the page only reads it.
// A tab's `dirty` and `conflict` change here only, through the marks below: the watcher, the
// notes and the save path ask for them rather than write the record.
import type { TabRecord } from '../projects/types';

/** A record as the list itself may change it. */
type Marks = { -readonly [K in 'dirty' | 'conflict']: TabRecord[K] };

/** The marks other features may set on a tab (the watcher, the notes). */
export type TabMarks = Pick<TabList, 'markDirty' | 'markClean' | 'markConflict' | 'clearConflict'>;

export class TabList {
	#list = $state<TabRecord[]>([]);
	#activeId = $state<string | null>(null);

	readonly active = $derived(this.#list.find((t) => t.id === this.#activeId) ?? null);
	readonly dirtyCount = $derived(this.#list.filter((t) => t.dirty).length);
	readonly conflictCount = $derived(this.#list.filter((t) => t.conflict).length);

	get list(): readonly TabRecord[] {
		return this.#list;
	}

	get activeId(): string | null {
		return this.#activeId;
	}

	byId(id: string | null): TabRecord | undefined {
		return this.#list.find((t) => t.id === id);
	}

	/** Whether `tab` is still open (a tab closed while something waited is not). */
	includes(tab: TabRecord): boolean {
		return this.#list.includes(tab);
	}

	/** A new tab at the end; callers have made sure that no open tab has its id. */
	add(tab: TabRecord): void {
		this.#list.push(tab);
	}

	/** Takes the tab `id` out of the list; answers it and where it stood, or null when none has the id. */
	take(id: string): { tab: TabRecord; at: number } | null {
		const at = this.#list.findIndex((t) => t.id === id);
		if (at === -1) return null;
		const [tab] = this.#list.splice(at, 1);
		return { tab, at };
	}

	/** `id` becomes the active tab; null leaves none active. */
	setActive(id: string | null): void {
		this.#activeId = id;
	}

	/** The user edited the tab: it holds text that is not on disk. */
	markDirty(tab: TabRecord): void {
		if (!tab.dirty) (tab as Marks).dirty = true;
	}

	/** The tab's text is what its file holds (saved, taken from disk, or a blank note trashed). */
	markClean(tab: TabRecord): void {
		(tab as Marks).dirty = false;
	}

	/** The tab's file changed, or went, under it: saving asks first. */
	markConflict(tab: TabRecord): void {
		(tab as Marks).conflict = true;
	}

	/** The tab and its file agree again, or the user keeps the tab's text over the file's. */
	clearConflict(tab: TabRecord): void {
		(tab as Marks).conflict = false;
	}

	/** A tab took a new id (saved under a path, its file renamed or moved): the active place follows it. */
	idChanged(oldId: string, newId: string): void {
		if (this.#activeId === oldId) this.#activeId = newId;
	}
}

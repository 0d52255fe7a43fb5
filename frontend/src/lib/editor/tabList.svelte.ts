// The open tabs in their order and which one is active. Every part of the tabs adds, takes out
// and activates through these verbs, so the list changes in one place and the page only reads it.
// A tab's `dirty`, `conflict` and `gone` change here only, through the marks below: the watcher,
// the notes and the save path ask for them rather than write the record. Its id, path and name
// change through `move` alone, which takes its document, what its file held and its stored
// draft along.
import type { TabRecord } from '../projects/types';

/** A record as the list itself may change it. */
type Writable = { -readonly [K in 'id' | 'path' | 'name' | 'dirty' | 'conflict' | 'gone' | 'origin']: TabRecord[K] };

/** The marks other features may set on a tab (the watcher, the notes), and its one way to a new path or name. */
export type TabMarks = Pick<TabList, 'markDirty' | 'markClean' | 'markConflict' | 'markGone' | 'clearConflict' | 'move'>;

/** Where a tab was before `TabList.move`: its id, its path (null for an untitled tab) and origin. */
export interface TabPlace {
	id: string;
	path: string | null;
	origin: string | undefined;
}

/** What follows a tab to its new id and path: its document, what its file held, its stored draft. */
export type TabMoved = (tab: TabRecord, from: TabPlace) => void;

export class TabList {
	#list = $state<TabRecord[]>([]);
	#activeId = $state<string | null>(null);
	readonly #moved: TabMoved;

	readonly active = $derived(this.#list.find((t) => t.id === this.#activeId) ?? null);
	readonly dirtyCount = $derived(this.#list.filter((t) => t.dirty).length);
	readonly conflictCount = $derived(this.#list.filter((t) => t.conflict).length);

	constructor(moved: TabMoved = () => {}) {
		this.#moved = moved;
	}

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

	/**
	 * The one way a tab takes a new path or name: an untitled tab saved under a path, its file
	 * renamed or moved, a note named after its title. With a new path the tab's id is that path,
	 * the active place follows, and so do its document, what its file held and its stored draft;
	 * an untitled tab that held a gone file's draft is that file's no more. Callers have made
	 * sure that no other open tab has the new path.
	 */
	move(tab: TabRecord, path: string | null, name: string): void {
		const from: TabPlace = { id: tab.id, path: tab.path, origin: tab.origin };
		const t = tab as Writable;
		t.name = name;
		if (path === null || path === tab.path) return;
		t.id = path;
		t.path = path;
		t.origin = undefined;
		if (this.#activeId === from.id) this.#activeId = path;
		this.#moved(tab, from);
	}

	/** The user edited the tab: it holds text that is not on disk. */
	markDirty(tab: TabRecord): void {
		if (!tab.dirty) (tab as Writable).dirty = true;
	}

	/** The tab's text is what its file holds (saved, taken from disk, or a blank note trashed). */
	markClean(tab: TabRecord): void {
		(tab as Writable).dirty = false;
	}

	/** The tab's file changed under it: saving asks first. A file that is back is not gone any more. */
	markConflict(tab: TabRecord): void {
		const t = tab as Writable;
		t.conflict = true;
		if (t.gone) t.gone = false;
	}

	/** The tab's file is no longer at its path: saving asks whether to put it back there. */
	markGone(tab: TabRecord): void {
		const t = tab as Writable;
		t.conflict = true;
		t.gone = true;
	}

	/** The tab and its file agree again, or the user keeps the tab's text over the file's. */
	clearConflict(tab: TabRecord): void {
		const t = tab as Writable;
		t.conflict = false;
		if (t.gone) t.gone = false;
	}
}

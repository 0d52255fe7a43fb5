// The open tabs in their order and which one is active. Every part of the tabs adds, takes out
// and activates through these verbs, so the list changes in one place and the page only reads it.
import type { TabRecord } from '../projects/types';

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

	/** A tab took a new id (saved under a path, its file renamed or moved): the active place follows it. */
	idChanged(oldId: string, newId: string): void {
		if (this.#activeId === oldId) this.#activeId = newId;
	}
}

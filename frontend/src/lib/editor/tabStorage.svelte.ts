// What the tabs keep in local storage: "kivo:tabs", the open paths and the active one for a start
// without a session, stored only once start-up allows it; and "kivo:tabSeen", when each file was
// last looked at, which tells the tabs nobody looked at for a week.
import { PREF_KEYS, readRaw, writeRaw, type PrefStore } from '../prefs/prefs';
import type { TabRecord } from '../projects/types';
import { agedTabs, loadTabSeen, parseStoredTabs, pruneTabSeen, tabAged, type TabSeen } from './tabMemory';
import type { TabList } from './tabList.svelte';

export class TabStorage {
	#store: PrefStore | null;
	#tabs: TabList;
	#seen: TabSeen;
	/** Allows storing "kivo:tabs"; on once start-up has settled the tabs (never after a blocked restore). */
	#persisted = $state(false);

	constructor(store: PrefStore | null, tabs: TabList) {
		this.#store = store;
		this.#tabs = tabs;
		this.#seen = loadTabSeen(readRaw(store, PREF_KEYS.tabSeen));
	}

	get persisted(): boolean {
		return this.#persisted;
	}

	/** Start-up has settled the tabs: "kivo:tabs" is stored from now on. */
	allow(): void {
		this.#persisted = true;
	}

	/** "kivo:tabs": the paths of the tabs and the active one, once start-up allows it. */
	saveList(): void {
		if (!this.#persisted) return;
		const paths = this.#openPaths();
		writeRaw(this.#store, PREF_KEYS.tabs, JSON.stringify({ paths, active: this.#tabs.active?.path ?? null }));
	}

	/** The paths and the active one that "kivo:tabs" holds; none when it is unreadable. */
	stored(): { paths: string[]; active: string | null } {
		return parseStoredTabs(readRaw(this.#store, PREF_KEYS.tabs));
	}

	/** Whether nobody looked at `path` for a week. */
	aged(path: string, now: number): boolean {
		return tabAged(this.#seen[path], now);
	}

	/** The open tabs nobody looked at for a week (clean, not active, not in conflict). */
	agedTabs(now: number): TabRecord[] {
		return agedTabs(this.#tabs.list, this.#seen, this.#tabs.activeId, now);
	}

	/** `path` was looked at now. */
	markSeen(path: string): void {
		this.#seen[path] = Date.now();
		this.saveSeen();
	}

	saveSeen(): void {
		this.#seen = pruneTabSeen(this.#seen, this.#openPaths(), Date.now());
		writeRaw(this.#store, PREF_KEYS.tabSeen, JSON.stringify(this.#seen));
	}

	#openPaths(): string[] {
		return this.#tabs.list.flatMap((t) => (t.path === null ? [] : [t.path]));
	}
}

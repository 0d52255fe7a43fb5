// Open tabs follow a rename or move on disk: the tab of the path itself and, for a folder, the
// tabs of every file inside it take the new path as their id, path and name, and the active
// place follows. Without this a tab would keep writing to a path that no longer exists.
import type { TabRecord } from '../projects/types';

export interface MovableTabs {
	readonly list: readonly TabRecord[];
	/** A tab took a new id: the active place follows it. */
	idChanged(oldId: string, newId: string): void;
	readonly docs: { renameDoc(oldId: string, newId: string): void };
	/** Stores "kivo:tabs" again, with the new paths. */
	saveList(): void;
}

/** The new path of `path` after `from` became `to`; null when it is not `from` or inside it. */
export function movedPath(path: string, from: string, to: string): string | null {
	if (path === from) return to;
	return path.startsWith(from + '/') ? to + path.slice(from.length) : null;
}

/** Moves the tabs of `from` (and of files inside it) to `to`; answers the [old, new] pairs. */
export function moveTabPaths(tabs: MovableTabs, from: string, to: string): [string, string][] {
	const moved: [string, string][] = [];
	for (const tab of tabs.list) {
		if (tab.path === null) continue;
		const next = movedPath(tab.path, from, to);
		// A tab already open at the target keeps its place; two tabs on one document would clash.
		if (next === null || tabs.list.some((t) => t.id === next)) continue;
		const old = tab.id;
		tabs.docs.renameDoc(old, next);
		tab.id = next;
		tab.path = next;
		tab.name = next.slice(next.lastIndexOf('/') + 1);
		tabs.idChanged(old, next);
		moved.push([old, next]);
	}
	if (moved.length > 0) tabs.saveList();
	return moved;
}

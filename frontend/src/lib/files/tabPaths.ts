// Open tabs follow a rename or move on disk: the tab of the path itself and, for a folder, the
// tabs of every file inside it take the new path as their id, path and name, through the tab
// list's one verb for it (their documents, disk texts and stored drafts follow). Without this a
// tab would keep writing to a path that no longer exists.
import type { TabRecord } from '../projects/types';

export interface MovableTabs {
	readonly list: readonly TabRecord[];
	/** The tab list's one way to a new path and name (`TabList.move`). */
	move(tab: TabRecord, path: string, name: string): void;
}

/** The new path of `path` after `from` became `to`; null when it is not `from` or inside it. */
export function movedPath(path: string, from: string, to: string): string | null {
	if (path === from) return to;
	return path.startsWith(from + '/') ? to + path.slice(from.length) : null;
}

/** Moves the tabs of `from` (and of files inside it) to `to`; answers the [old, new] pairs. */
export function moveTabPaths(tabs: MovableTabs, from: string, to: string): [string, string][] {
	const moved: [string, string][] = [];
	for (const tab of [...tabs.list]) {
		if (tab.path === null) continue;
		const next = movedPath(tab.path, from, to);
		// A tab already open at the target keeps its place; two tabs on one document would clash.
		if (next === null || tabs.list.some((t) => t.id === next)) continue;
		const old = tab.id;
		tabs.move(tab, next, next.slice(next.lastIndexOf('/') + 1));
		moved.push([old, next]);
	}
	return moved;
}

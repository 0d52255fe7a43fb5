// The order of tabs and the memory of when each file was last looked at: which tab follows a
// closed one, cycling, which tabs nobody looked at for a week, and reading the stored tab list.

export const AGE_MS = 10080 * 60_000;
export const SEEN_LIMIT = 200;

export type TabSeen = Record<string, number>;

/** The position `step` away from `at` among `count` tabs; without an active tab `at` is −1. */
export function cycleIndex(at: number, step: 1 | -1, count: number): number {
	return (at + step + count) % count;
}

/** The position to activate after closing the tab at `at`, among the `left` tabs that stay; −1 for none. */
export function afterClose(at: number, left: number): number {
	if (left === 0) return -1;
	return Math.min(at, left - 1);
}

/** The tab-seen map of stored text; anything unreadable gives an empty map. */
export function loadTabSeen(text: string | null): TabSeen {
	if (!text) return {};
	let value: unknown;
	try {
		value = JSON.parse(text);
	} catch {
		return {};
	}
	if (typeof value !== 'object' || value === null || Array.isArray(value)) return {};
	const seen: TabSeen = {};
	for (const [path, time] of Object.entries(value)) {
		if (path.startsWith('/') && typeof time === 'number' && Number.isFinite(time) && time > 0) seen[path] = time;
	}
	return seen;
}

export function tabAged(time: number | undefined, now: number): boolean {
	return typeof time === 'number' && Number.isFinite(time) && now - time > AGE_MS;
}

/** Keeps the open paths and those not aged, newest first, at most 200. */
export function pruneTabSeen(seen: TabSeen, openPaths: readonly string[], now: number): TabSeen {
	const open = new Set(openPaths);
	const kept = Object.entries(seen)
		.filter(([path, time]) => open.has(path) || !tabAged(time, now))
		.sort((a, b) => b[1] - a[1])
		.slice(0, SEEN_LIMIT);
	return Object.fromEntries(kept);
}

export interface AgeingTab {
	id: string;
	path: string | null;
	dirty: boolean;
	conflict: boolean;
}

/** Tabs with a path, not active, clean, not in conflict, and not looked at for a week. */
export function agedTabs<T extends AgeingTab>(tabs: readonly T[], seen: TabSeen, activeId: string | null, now: number): T[] {
	return tabs.filter((t) => t.path !== null && t.id !== activeId && !t.dirty && !t.conflict && tabAged(seen[t.path], now));
}

/** The paths and the active one of stored "kivo:tabs" text; anything unreadable gives none. */
export function parseStoredTabs(text: string | null): { paths: string[]; active: string | null } {
	try {
		const value = JSON.parse(text ?? '');
		const paths = Array.isArray(value?.paths) ? value.paths.filter((p: unknown) => typeof p === 'string') : [];
		return { paths, active: typeof value?.active === 'string' ? value.active : null };
	} catch {
		return { paths: [], active: null };
	}
}

// Each project's work page is kept in "kivo:work-panel", one JSON object from project root to
// `page` and `context` (the context list's own entries, kept here untouched).
import { isRecord, parseJson, readRaw, writeRaw, type PrefStore } from './prefs';

export const WORK_PANEL_KEY = 'kivo:work-panel';

function readPanel(store: PrefStore | null): Record<string, unknown> {
	const value = parseJson(readRaw(store, WORK_PANEL_KEY));
	return isRecord(value) ? value : {};
}

/** The stored work page of a project; 0 when none is stored or the value is no page number. */
export function storedWorkPage(store: PrefStore | null, root: string): number {
	const entry = readPanel(store)[root];
	const page = isRecord(entry) ? entry.page : undefined;
	return typeof page === 'number' && Number.isInteger(page) && page >= 0 && page <= 2 ? page : 0;
}

/** Stores a project's work page, keeping its context entries and every other project's. */
export function storeWorkPage(store: PrefStore | null, root: string, page: number): void {
	const panel = readPanel(store);
	const entry = isRecord(panel[root]) ? (panel[root] as Record<string, unknown>) : {};
	panel[root] = { ...entry, page, context: Array.isArray(entry.context) ? entry.context : [] };
	writeRaw(store, WORK_PANEL_KEY, JSON.stringify(panel));
}

// One batch of change events from the watched project roots, taken apart for what the page
// refreshes: which roots moved, which folders to list again, which paths changed or vanished,
// and what each open tab and context list has to do about it.

export type FsKind = 'create' | 'modify' | 'remove';

export interface WatchEvent {
	root: string;
	kind: FsKind;
	paths: string[];
	/** For the create that ends a rename within the root: the path it had, whose remove came first. */
	from?: string;
}

export interface BatchSummary {
	roots: Set<string>;
	/** The parent folders of every path of the batch. */
	dirs: Set<string>;
	/** Paths created or modified. */
	changed: Set<string>;
	/** Paths removed and not created again within the batch. */
	removed: Set<string>;
	/** Created paths, by root. */
	created: Map<string, string[]>;
	/** Renames within a root, [old, new], in the order they came. */
	moves: [string, string][];
}

/** A change event as it comes over a channel, or null for anything else. */
export function parseFsEvent(root: string, message: unknown): WatchEvent | null {
	const m = message as { kind?: unknown; paths?: unknown; movedFrom?: unknown } | null;
	if (!m || !Array.isArray(m.paths)) return null;
	// Every kind but "remove" counts as a change.
	const kind: FsKind = m.kind === 'remove' ? 'remove' : m.kind === 'create' ? 'create' : 'modify';
	const paths = m.paths.filter((p): p is string => typeof p === 'string' && p !== '');
	if (paths.length === 0) return null;
	const from = m.movedFrom;
	return kind === 'create' && paths.length === 1 && typeof from === 'string' && from !== ''
		? { root, kind, paths, from }
		: { root, kind, paths };
}

export function parentDir(path: string): string | null {
	const at = path.lastIndexOf('/');
	return at > 0 ? path.slice(0, at) : null;
}

/**
 * A batch's summary gathered event by event as the events arrive, so that applying a burst of
 * thousands of paths does not walk them all in one task.
 */
export class BatchBuilder {
	#s: BatchSummary = emptySummary();
	#gone = new Set<string>();
	#events = 0;

	/** How many events were added since the last `take`. */
	get size(): number {
		return this.#events;
	}

	add(e: WatchEvent): void {
		const s = this.#s;
		this.#events++;
		s.roots.add(e.root);
		let created: string[] | undefined;
		if (e.kind === 'create') {
			created = s.created.get(e.root);
			if (!created) s.created.set(e.root, (created = []));
		}
		if (e.from !== undefined) s.moves.push([e.from, e.paths[0]]);
		for (const path of e.paths) {
			const dir = parentDir(path);
			if (dir !== null) s.dirs.add(dir);
			if (e.kind === 'remove') this.#gone.add(path);
			else s.changed.add(path);
			created?.push(path);
		}
	}

	/** The summary of everything added; the builder starts empty again. */
	take(): BatchSummary {
		const s = this.#s;
		for (const path of this.#gone) if (!s.changed.has(path)) s.removed.add(path);
		this.#s = emptySummary();
		this.#gone = new Set();
		this.#events = 0;
		return s;
	}
}

function emptySummary(): BatchSummary {
	return { roots: new Set(), dirs: new Set(), changed: new Set(), removed: new Set(), created: new Map(), moves: [] };
}

export function summarize(batch: readonly WatchEvent[]): BatchSummary {
	const builder = new BatchBuilder();
	for (const e of batch) builder.add(e);
	return builder.take();
}

const CONTEXT_DIR = '.kivo-context';

/** The created paths that lie directly inside the root's context folder with a usable name. */
export function contextCreations(root: string, created: readonly string[]): string[] {
	const prefix = `${root}/${CONTEXT_DIR}/`;
	return created.filter((path) => {
		if (!path.startsWith(prefix)) return false;
		const name = path.slice(prefix.length);
		return name !== '' && name !== '.' && name !== '..' && !name.includes('/') && !name.includes('\0');
	});
}

/** What a batch means for one project's context list. */
export interface ContextChange {
	/** New files in the context folder that are not items yet. */
	add: string[];
	/** Items whose file was removed. */
	remove: string[];
	/** Some item's file changed: thumbnails and sizes are read again. */
	touched: boolean;
	/** Note items whose file changed. */
	notes: string[];
}

export function contextChange(root: string, items: readonly { path: string; kind: string }[], s: BatchSummary): ContextChange {
	const known = new Set(items.map((i) => i.path));
	const add = contextCreations(root, s.created.get(root) ?? []).filter((p) => !known.has(p));
	const remove = items.filter((i) => s.removed.has(i.path)).map((i) => i.path);
	const kept = items.filter((i) => !s.removed.has(i.path));
	return {
		add,
		remove,
		touched: kept.some((i) => s.changed.has(i.path)),
		notes: kept.filter((i) => i.kind === 'note' && s.changed.has(i.path)).map((i) => i.path)
	};
}

/** What a batch asks of an open tab before anything is read: `gone` when its file went. */
export type TabStep = 'none' | 'gone' | 'preview' | 'read';

export function tabStep(tab: { path: string | null; preview: unknown }, s: BatchSummary): TabStep {
	if (tab.path === null) return 'none';
	if (s.removed.has(tab.path)) return 'gone';
	if (!s.changed.has(tab.path)) return 'none';
	return tab.preview ? 'preview' : 'read';
}

/**
 * What a text tab does with the file's text as read after a change. `known` is what the file held
 * when the page last read it whole or wrote it: a file that still holds exactly that has not
 * changed under the tab, whatever the event (its own creation reported late, a touch, the page's
 * own save). `own` is whether the page itself wrote, renamed or moved the path moments ago.
 */
export function textOutcome(args: {
	own: boolean;
	known: string | undefined;
	/** The file's text, or null when it could not be read. */
	disk: string | null;
	dirty: boolean;
	/** The tab's text changed while the file was read. */
	editedMeanwhile: boolean;
	current: string | null;
}): 'none' | 'conflict' | 'replace' {
	const { own, known, disk, dirty, editedMeanwhile, current } = args;
	if (disk !== null && (disk === known || (own && known === undefined))) return 'none';
	if (disk === null || dirty || editedMeanwhile) return disk !== null && disk === current ? 'none' : 'conflict';
	return disk === current ? 'none' : 'replace';
}

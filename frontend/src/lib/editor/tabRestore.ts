// Reopening the tabs of a stored session with their drafts. Every file is read at once and the
// tabs then open in their stored order, each without an editor document yet: only the tab shown
// at the end gets one (and its view), so forty drafts cost forty reads in parallel rather than
// forty editor states, views and paints. A draft comes back in conflict when it left so, or when
// its file no longer holds the text the draft was made over: saving it then asks first, as it
// would have before the restart.
import { invoke } from '../ipc/invoke';
import type { StoredTab } from '../projects/types';
import { utf8Length } from '../text/utf8';
import { diskText, sameDiskText, type DiskText, type DiskTexts } from './diskTexts';
import { fileKind, fileName, isPreviewKind } from './fileKinds';
import type { FileWriter } from './fileSave';
import { makePreviewUrl, type PreviewBytes } from './previewUrls';
import type { TabDocuments } from './tabDocuments';
import type { TabList } from './tabList.svelte';
import { openFailed } from './tabOpening';
import type { TabNotes } from './tabsDeps';
import type { TabStorage } from './tabStorage.svelte';

/** How many tabs of "kivo:tabs" a start without a session reopens at most. */
const REOPEN_LIMIT = 30;

/**
 * A restore's tabs read while their projects are still opening: `rootFor` answers a file's root
 * among the projects to be, and the tabs are made once `opened` settles.
 */
export interface TabsOpening {
	rootFor: (path: string) => string;
	opened: Promise<unknown>;
	/** The draft of the stored tab at `index` when the store kept it back (its `draft` is then null). */
	laterDraft?: (index: number) => LaterDraft | null;
	/** The files are read once this settles (the code of the terminal shown first has loaded). */
	readAfter?: Promise<unknown>;
	/** Whether a path is a context note, by the projects to be (some may not be open yet). */
	isNote?: (path: string) => boolean;
}

/** A restored tab's draft left in the session's store: its UTF-8 length, and how to fetch it. */
export interface LaterDraft {
	bytes: number;
	text: () => Promise<string>;
}

/** What a restore read of a tab's file gave. */
type RestoreRead = DiskText | { bytes: PreviewBytes | null } | { failed: unknown };

export interface TabRestoreDeps {
	tabs: TabList;
	docs: TabDocuments;
	onDisk: DiskTexts;
	writer: FileWriter;
	storage: TabStorage;
	notes: TabNotes | null;
	openFile: (path: string) => Promise<void>;
	activateTab: (id: string) => void;
	/** A new untitled tab holding `text` (the draft of a file that no longer opened at `origin`), activated; answers its id. */
	newUntitled: (name: string, text: string, origin: string) => string;
	/** The tab was looked at now, even while start-up restores. */
	markSeen: (id: string) => void;
}

export class TabRestore {
	#deps: TabRestoreDeps;

	constructor(deps: TabRestoreDeps) {
		this.#deps = deps;
	}

	/**
	 * Reopens the tabs of a stored session with their drafts; answers how many drafts were put
	 * back. A draft whose file no longer opens comes back in an untitled tab named after it.
	 */
	async restore(tabs: readonly StoredTab[], active: string | null, opening?: TabsOpening): Promise<number> {
		const restored = await restoreTabs(this.#deps, tabs, active, opening);
		if (restored.shown !== null) this.#deps.activateTab(restored.shown);
		if (active && this.#deps.tabs.byId(active)) this.#deps.markSeen(active);
		return restored.drafts;
	}

	/** Reopens the tabs of "kivo:tabs" (the start without a session) and allows storing them. */
	async reopenStored(): Promise<void> {
		const { storage, docs, tabs } = this.#deps;
		const stored = storage.stored();
		const now = Date.now();
		// The first thirty that reopen: stale ones and those of other applications do not count.
		const reopened = stored.paths.filter((path) => fileKind(path) !== 'external' && !storage.aged(path, now)).slice(0, REOPEN_LIMIT);
		if (reopened.some((path) => fileKind(path) === 'text')) docs.prepare();
		for (const path of reopened) await this.#deps.openFile(path);
		if (stored.active && tabs.byId(stored.active)) {
			this.#deps.activateTab(stored.active);
			this.#deps.markSeen(stored.active);
		}
		storage.allow();
		storage.saveList();
	}
}

/**
 * Opens the stored tabs that are still wanted (not a stale one without a draft) behind
 * the open ones; answers how many drafts were put back and which tab to show (the stored active
 * one when it opened, else the last opened). A draft whose file no longer opens comes back in an
 * untitled tab named after it.
 */
async function restoreTabs(
	deps: TabRestoreDeps,
	tabs: readonly StoredTab[],
	active: string | null,
	opening?: TabsOpening
): Promise<{ drafts: number; shown: string | null }> {
	const now = Date.now();
	const wanted = tabs
		.map((s, index) => ({ ...s, later: s.draft === null ? (opening?.laterDraft?.(index) ?? null) : null }))
		.filter(
			(s) =>
				typeof s.path === 'string' &&
				fileKind(s.path) !== 'external' &&
				(s.draft !== null || s.later !== null || !deps.storage.aged(s.path, now))
		);
	// The tab shown at the end needs the editor: its chunk loads while the files are read.
	if (wanted.some((s) => fileKind(s.path) === 'text')) deps.docs.prepare();
	// Drafts the store kept back stay there until their tab is shown; the shown one's is
	// fetched at once. The reads of a large session answered meanwhile held back the terminal
	// pane's code on its way to the page: they wait for it when the restore shows a terminal. A
	// fetch that fails here is asked again below.
	const shownDraft = wanted
		.find((s) => s.path === active)
		?.later?.text()
		.catch(() => null);
	await opening?.readAfter;
	const rootFor = opening?.rootFor ?? ((p: string) => deps.writer.rootFor(p));
	const reading = Promise.all(wanted.map((s) => readForRestore(s.path, rootFor)));
	await opening?.opened;
	const reads = await reading;
	// A second stored tab of one path is an untitled tab that held the draft of a file gone from
	// there while a tab of the file itself was open again: it comes back as that untitled tab.
	const again = wanted.map((s, i) => wanted.findIndex((o) => o.path === s.path) < i);
	const drafts = await Promise.all(
		wanted.map(async (s, i) => {
			const read = reads[i];
			if (s.later === null) return s.draft;
			// One whose file did not open goes to an untitled tab, and one as long as its file
			// may be the same text (a clean tab): either needs the draft now.
			const needed = s.path === active || again[i] || !('text' in read) || utf8Length(read.text) === s.later.bytes;
			// Failed again: a tab whose file opened keeps the draft in the store and asks for it
			// once more when it is shown.
			return needed ? ((s.path === active ? await shownDraft : null) ?? (await s.later.text().catch(() => null))) : null;
		})
	);
	const isNote = opening?.isNote ?? ((p: string) => deps.notes?.isNotePath(p) ?? false);
	let restoredDrafts = 0;
	let last: string | null = null;
	wanted.forEach((stored, i) => {
		const draft = drafts[i];
		const taken = deps.tabs.byId(stored.path) !== undefined;
		if (taken && draft === null) return;
		const read = taken ? { failed: 'taken' } : reads[i];
		let opened: string | null;
		if (draft !== null) opened = restoreDraft(deps, stored, draft, read);
		else if (stored.later !== null && 'text' in read) opened = restoreStoredDraft(deps, stored, read, stored.later);
		else opened = reopen(deps, stored.path, read, isNote);
		if (opened === null) return;
		last = opened;
		if (draft !== null || stored.later !== null) restoredDrafts++;
	});
	return { drafts: restoredDrafts, shown: active && deps.tabs.byId(active) ? active : last };
}

/** A restored tab's file: its text, or a preview's bytes; `failed` holds why it did not open. */
async function readForRestore(path: string, rootFor: (path: string) => string): Promise<RestoreRead> {
	const kind = fileKind(path);
	const root = rootFor(path);
	try {
		if (isPreviewKind(kind)) return { bytes: await invoke<PreviewBytes>('read_preview', { path, root }) };
		return diskText(await invoke<unknown>('read_file', { path, root, fingerprint: true }));
	} catch (error) {
		return { failed: error };
	}
}

/** A tab without a draft, as opening the file would make it; answers its id, or null. */
function reopen(deps: TabRestoreDeps, path: string, read: RestoreRead, isNote: (path: string) => boolean): string | null {
	if ('failed' in read) {
		openFailed(path, read.failed);
		return null;
	}
	const name = fileName(path);
	if ('bytes' in read) {
		const kind = fileKind(path);
		if (!read.bytes || !isPreviewKind(kind)) return null;
		deps.tabs.add({ id: path, path, name, dirty: false, conflict: false, preview: { kind, url: makePreviewUrl(read.bytes) } });
		return path;
	}
	deps.tabs.add({ id: path, path, name, dirty: false, conflict: false, preview: null });
	const note = isNote(path);
	deps.docs.openLater(path, read.text, path, note, null);
	deps.onDisk.set(path, read.text, read.base);
	if (note) deps.notes?.noteTabName(deps.tabs.byId(path)!, read.text);
	return path;
}

/**
 * Whether a stored draft comes back in conflict with its file as read now: it left in conflict,
 * or the file no longer holds the text the draft was based on. A draft stored without a base
 * (by an earlier version), or a read without a fingerprint, cannot tell: it comes back as it
 * always did.
 */
export function restoredInConflict(stored: StoredTab, read: DiskText): boolean {
	if (stored.conflict === true) return true;
	return stored.base !== undefined && read.base !== null && !sameDiskText(stored.base, read.base);
}

/** A tab whose draft stays in the store until it is shown: it holds edits, so it is dirty. */
function restoreStoredDraft(deps: TabRestoreDeps, stored: StoredTab, read: DiskText, later: LaterDraft): string {
	const path = stored.path;
	deps.tabs.add({ id: path, path, name: fileName(path), dirty: true, conflict: restoredInConflict(stored, read), preview: null });
	deps.docs.openLater(path, read.text, path, false, null, later.text);
	deps.onDisk.set(path, read.text, read.base);
	return path;
}

/**
 * A tab with its draft; one whose file no longer opens keeps the draft in an untitled tab named
 * after the file, which keeps the path it came from (the session stores its draft under it until
 * it is saved or closed) and says its file is gone.
 */
function restoreDraft(deps: TabRestoreDeps, stored: StoredTab, draft: string, read: RestoreRead): string | null {
	const path = stored.path;
	if (!('text' in read)) {
		const id = deps.newUntitled(fileName(path), draft, path);
		const tab = deps.tabs.byId(id)!;
		deps.tabs.markDirty(tab);
		deps.tabs.markGone(tab);
		return id;
	}
	deps.tabs.add({ id: path, path, name: fileName(path), dirty: false, conflict: false, preview: null });
	deps.docs.openLater(path, read.text, path, false, draft);
	// The file now holds what it holds: later change events are told apart from it, and the next
	// save stores it as the base. A draft the same as the file has nothing to be in conflict with.
	deps.onDisk.set(path, read.text, read.base);
	const tab = deps.tabs.byId(path)!;
	if (deps.docs.textOf(tab.id) !== read.text) {
		deps.tabs.markDirty(tab);
		if (restoredInConflict(stored, read)) deps.tabs.markConflict(tab);
	}
	return path;
}
